// JSON written by the engine for other programs: text as a JSON string, and a small reader of
// what the engine writes (the outcome of a task, for the front end that gathers a shot's).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

// The text quoted as a JSON string: control characters and DEL as \u00XX, bytes that are not
// UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);

// A JSON value as read: null, a bool, a number, a string, an array or an object.
struct JsonValue {
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue>;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

  const JsonValue* Member(const std::string& name) const;  // nothing when not an object's
  std::optional<double> Number() const;
  std::optional<std::string> Text() const;
  const Array* Items() const;
};

// Nothing for text that is not one JSON value (or nests deeper than 64).
std::optional<JsonValue> ReadJson(std::string_view text);

}  // namespace engine
