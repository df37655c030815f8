/*
 * Quotes text as a JSON string and parses JSON text into a tree of values. The parser is a
 * recursive descent over one view with a single cursor: what matches moves the cursor on, and a
 * failure travels up as an empty optional, so a half-read value is not returned. The writer steps
 * through its input one UTF-8 sequence at a time, which keeps its output valid UTF-8 whatever the
 * bytes were.
 */
#include "system/json_text.h"

#include <cstdio>
#include <cstdlib>

namespace engine {

namespace {

// The length of the UTF-8 sequence at text[at], or 0 where the bytes are not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above would pass U+10FFFF, so they
  // are refused along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, code = lead & 0x1Fu;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, code = lead & 0x0Fu;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, code = lead & 0x07u;
  else
    return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // `least` is indexed by length: E0 80 80 decodes to 0, below least[3] = 0x800, and is refused.
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Trailing whitespace is allowed, anything else after the value is not: "1 2" gives nothing.
  std::optional<JsonValue> Whole() {
    std::optional<JsonValue> value = Value(0);
    Space();
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void Space() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
      ++at_;
  }
  // Skips whitespace first, so callers need not do so before punctuation. On a mismatch that
  // whitespace stays skipped but the character is left for the next attempt.
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Skips no whitespace itself, as Value has done so already. Near the end `substr` gives a
  // shorter piece, which simply does not match.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return std::nullopt;
          const std::string hex(text_.substr(at_, 4));
          char* end = nullptr;
          const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return std::nullopt;
          at_ += 4;
          // Enough for what the engine writes: code points of one unit, as UTF-8.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            // U+00E9, for one, becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<JsonValue> Value(int depth) {
    // The outermost value has depth 0. The bound limits the recursion, and so the stack that
    // nested input can use.
    if (depth > 64) return std::nullopt;
    Space();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '"') {
      std::optional<std::string> s = String();
      if (!s) return std::nullopt;
      return JsonValue{std::move(*s)};
    }
    if (c == '{') {
      ++at_;
      JsonValue::Object object;
      // The empty object is settled here because the loop demands a member after each comma, which
      // also refuses {"a":1,}.
      if (Take('}')) return JsonValue{std::move(object)};
      do {
        std::optional<std::string> name = String();
        if (!name || !Take(':')) return std::nullopt;
        std::optional<JsonValue> member = Value(depth + 1);
        if (!member) return std::nullopt;
        // A repeated name overwrites the earlier member, so the last one counts.
        object[*name] = std::move(*member);
      } while (Take(','));
      if (!Take('}')) return std::nullopt;
      return JsonValue{std::move(object)};
    }
    if (c == '[') {
      ++at_;
      JsonValue::Array array;
      if (Take(']')) return JsonValue{std::move(array)};
      do {
        std::optional<JsonValue> item = Value(depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      } while (Take(','));
      if (!Take(']')) return std::nullopt;
      return JsonValue{std::move(array)};
    }
    if (Word("null")) return JsonValue{nullptr};
    if (Word("true")) return JsonValue{true};
    if (Word("false")) return JsonValue{false};
    // strtod needs a terminated string, which a view into the text is not, so it parses a short
    // copy. The cursor then moves by as many characters as strtod used.
    const std::string rest(text_.substr(at_, 40));
    char* end = nullptr;
    const double number = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return std::nullopt;
    at_ += static_cast<std::size_t>(end - rest.c_str());
    return JsonValue{number};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      // One bad byte gives one replacement and the scan resumes at the very next byte, so valid
      // text after it is kept.
      json += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // DEL too, as messages show it: valid JSON either way, and kept off a terminal.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json.append(text.substr(i, length));
    }
    i += length;
  }
  return json + "\"";
}

// The pointer leads into this value, so it must not outlive it. Null means either not an object or
// no such name.
const JsonValue* JsonValue::Member(const std::string& name) const {
  const Object* object = std::get_if<Object>(&value);
  if (object == nullptr) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

std::optional<double> JsonValue::Number() const {
  if (const double* n = std::get_if<double>(&value)) return *n;
  return std::nullopt;
}

std::optional<std::string> JsonValue::Text() const {
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  return std::nullopt;
}

const JsonValue::Array* JsonValue::Items() const {
  return std::get_if<Array>(&value);
}

// The result holds its own copies, so `text` need not outlive it.
std::optional<JsonValue> ReadJson(std::string_view text) {
  return Reader(text).Whole();
}

}  // namespace engine
