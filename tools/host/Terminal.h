// The standard output and error streams as the host's console uses them. The host's texts are
// bytes as the system takes them: UTF-8 on POSIX, the ANSI code page on Windows (as its command
// line). Main thread only.
#pragma once

#include <cstddef>
#include <string>

namespace mrv::host {

enum class Stream { Out, Error };

// Whether the standard output is a terminal that takes the live line's "\r" and "ESC[K"; on
// Windows a console, which is switched to take them.
bool outputTakesLiveLine();
// The terminal's width in columns; 0 when unknown.
size_t outputColumns();
// The whole text, unbuffered, so the two streams stay in order and a script reads each line as
// soon as it is written. Gives up at the first failed write.
void writeAll(Stream stream, const std::string& text);
// The local time of day, "HH:MM:SS".
std::string clockText();

}  // namespace mrv::host
