// One JSON object on standard output, for --json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace partexa::cli {

// A JSON string: quoted, with control characters, quotes and backslashes
// escaped. Bytes that are not UTF-8 (file names may hold any) become
// U+FFFD.
std::string JsonString(std::string_view text);

// Builds one object, member by member, in the order given.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view value) { return Raw(key, JsonString(value)); }
  JsonObject& Add(std::string_view key, const char* value) { return Raw(key, JsonString(value)); }
  JsonObject& Add(std::string_view key, const std::string& value) { return Raw(key, JsonString(value)); }
  JsonObject& Add(std::string_view key, int64_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Add(std::string_view key, int32_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Add(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }
  JsonObject& Raw(std::string_view key, std::string_view json);  // an already encoded value
  JsonObject& Append(const JsonObject& other) {  // the other's members, after these
    if (!other.members_.empty()) members_ += (members_.empty() ? "" : ",") + other.members_;
    return *this;
  }
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

// An array of already encoded values.
std::string JsonArray(const std::vector<std::string>& items);

// Prints the object and a line end on standard output.
void PrintJson(const JsonObject& object);

}  // namespace partexa::cli
