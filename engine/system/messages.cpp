/*
 * Turns failures into words for the user. A caught exception goes through Plainly, which sorts it
 * by type and has PlainReason put a system error code into plainer words; the file's path travels
 * beside the words until Line joins them. Printable is a separate step, as none of the others
 * escapes control characters.
 */
#include "system/messages.h"

#include <cerrno>
#include <filesystem>
#include <new>

namespace engine {

std::string Printable(std::string_view text) {
  // Escaped as C writes them, so the line stays one and the name can still be told.
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes of 0x80 and above, as in UTF-8 names, count as printable and pass
    // unchanged.
    const auto code = static_cast<unsigned char>(c);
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
      // High half first: 0x1B becomes \x1b.
      shown += kDigits[code >> 4];
      shown += kDigits[code & 0xF];
    }
  }
  return shown;
}

std::string AboutFile::Line() const {
  return path.empty() ? text : path + ": " + text;
}

void FailWith(const std::string& path, const std::string& problem) {
  throw CommandError{problem, 1, {}, path};
}

std::string PlainReason(const std::error_code& error) {
  struct Plain {
    int code;
    const char* words;
  };
  static constexpr Plain kPlain[] = {
      {ENAMETOOLONG, "the name is too long"},
      {ENOENT, "no such file or folder"},
      {ENOTDIR, "a folder in its path is not a folder"},
      {EACCES, "no permission to reach it"},
      {EPERM, "no permission to reach it"},
      {ELOOP, "too many symbolic links in its path"},
      {ENOMEM, "not enough memory"},
      {ENOSPC, "no space left on its disk"},
      {EROFS, "its file system is read-only"},
      {EMFILE, "too many files are open"},
      {ENFILE, "too many files are open"},
  };
  std::string own = error.message();
  // The table holds errno values, which other categories do not share; the same number there could
  // mean something else, so their own message is kept.
  if (error.category() != std::generic_category() && error.category() != std::system_category())
    return own;
  for (const Plain& plain : kPlain) {
    if (error.value() == plain.code) {
      std::string said = plain.words;
      said.append(" (").append(own).append(")");
      return said;
    }
  }
  return own;
}

AboutFile Plainly(const std::exception& error) {
  // The error may carry an empty path, in which case Line gives the words alone.
  if (const auto* files = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
    return {files->path1().string(), PlainReason(files->code())};
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return {"", "not enough memory"};
  return {"", error.what()};
}

}  // namespace engine
