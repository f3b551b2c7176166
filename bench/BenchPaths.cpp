/*
 * Resolves default paths against the folder of the running executable, not the current directory,
 * and reads whole files.
 */
#include "BenchPaths.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mrv::bench {

std::string BenchPaths::self() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string BenchPaths::beside(const std::string& relative) {
  const std::filesystem::path folder = std::filesystem::path(self()).parent_path();
  // Normalizing works on the text alone: from /b/bin, "../lib/x.so" becomes /b/lib/x.so.
  return (folder / relative).lexically_normal().string();
}

std::string BenchPaths::orBeside(const std::string& path, const std::string& relative) {
  return path.empty() ? beside(relative) : path;
}

std::string BenchPaths::fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace mrv::bench
