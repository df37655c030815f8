/*
 * Builds the command's failures and prints its lines; Say offers each line to the thread's capture
 * first, so captured text stays unescaped.
 */
#include "system/messages.h"

#include <cstdio>

#include "system/message_capture.h"

namespace cli {

std::string Printable(std::string_view text) {
  // Escaped as C writes them, so the line stays one and the name can still be told.
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names whole.
    if (code >= 0x20 && code != 0x7F) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      constexpr char kDigits[] = "0123456789abcdef";
      shown += "\\x";
      // High four bits first: byte 0x1B ends up as \x1b.
      shown += kDigits[code >> 4];
      shown += kDigits[code & 0xF];
    }
  }
  return shown;
}

std::string AboutFile::Line() const {
  return path + ": " + text;
}

void FailWith(const std::string& path, const std::string& problem) {
  // Exit code 1, no further lines; the path stays out of the message until Line() joins them.
  throw CommandError{problem, 1, {}, path};
}

void Say(std::string_view text) {
  if (Captured(text)) return;
  std::fprintf(stderr, "bandkey: %s\n", Printable(text).c_str());
}

}  // namespace cli
