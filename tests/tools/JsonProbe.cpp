/*
 * Parses a JSON object into a protobuf value tree and looks up values in it by dotted path. The
 * queries share one lookup that walks the path step by step and yields null as soon as a step is
 * missing, and they turn that null, or a value of the wrong kind, into a default. The parsed tree
 * is held through a shared pointer to const, so copies of a probe share it. A probe that was never
 * filled answers like an empty one.
 */
#include "JsonProbe.h"

#include <cmath>
#include <sstream>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

namespace mrv::test::tools {

struct JsonProbe::Root {
  google::protobuf::Value value;  // holds the object
};

namespace {

using google::protobuf::Value;

// Takes one step: a member by name in an object, an element by index in an array, null for other
// kinds. The result points into the tree and lives as long as it does.
const Value* stepInto(const Value& from, const std::string& name) {
  if (from.has_struct_value()) {
    const auto& fields = from.struct_value().fields();
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : &found->second;
  }
  if (!from.has_list_value()) return nullptr;
  char* end = nullptr;
  const long index = std::strtol(name.c_str(), &end, 10);
  const auto& list = from.list_value();
  // The check for an empty name matters, because strtol turns "" into 0 with nothing left over and
  // would select the first element. A name like "1x" is refused by the test on `end`.
  if (name.empty() || *end != '\0' || index < 0 || index >= list.values_size()) return nullptr;
  return &list.values(static_cast<int>(index));
}

// The value at `path`, or null when a step does not exist.
const Value* find(const Value& root, const std::string& path) {
  const Value* current = &root;
  std::istringstream steps(path);
  // "clients.0.ciid" becomes three steps. An empty path takes none and yields the root, and a key
  // that itself contains a dot can't be reached.
  for (std::string name; current != nullptr && std::getline(steps, name, '.');) {
    current = stepInto(*current, name);
  }
  return current;
}

}  // namespace

bool JsonProbe::parse(const std::string& json, JsonProbe& probe, std::string& error) {
  auto root = std::make_shared<Root>();
  // The target is a Struct, so a top-level array or plain value is an error even when it is valid
  // JSON.
  const auto status =
      google::protobuf::util::JsonStringToMessage(json, root->value.mutable_struct_value());
  if (!status.ok()) {
    error = status.ToString();
    return false;
  }
  // Assigned only on success, so after a failure the probe keeps what it held before.
  probe.root_ = std::move(root);
  return true;
}

// True for a key whose value is JSON null as well; isNull() tells that case apart and is false for
// an absent key.
bool JsonProbe::has(const std::string& path) const {
  return root_ && find(root_->value, path) != nullptr;
}

bool JsonProbe::isNull(const std::string& path) const {
  const Value* value = root_ ? find(root_->value, path) : nullptr;
  return value != nullptr && value->kind_case() == Value::kNullValue;
}

std::string JsonProbe::text(const std::string& path) const {
  const Value* value = root_ ? find(root_->value, path) : nullptr;
  return value != nullptr && value->has_string_value() ? value->string_value() : "";
}

// NaN compares unequal to everything, so an equality check on a missing number fails instead of
// matching a default.
double JsonProbe::number(const std::string& path) const {
  const Value* value = root_ ? find(root_->value, path) : nullptr;
  return value != nullptr && value->has_number_value() ? value->number_value() : std::nan("");
}

bool JsonProbe::boolean(const std::string& path) const {
  const Value* value = root_ ? find(root_->value, path) : nullptr;
  return value != nullptr && value->has_bool_value() && value->bool_value();
}

size_t JsonProbe::size(const std::string& path) const {
  const Value* value = root_ ? find(root_->value, path) : nullptr;
  if (value == nullptr) return 0;
  if (value->has_list_value()) return static_cast<size_t>(value->list_value().values_size());
  if (value->has_struct_value()) return value->struct_value().fields().size();
  return 0;
}

}  // namespace mrv::test::tools
