// How the command speaks to its user: failures carrying their message and exit code, and lines
// said on the standard error with the control characters of names shown.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace engine {

// Words about one file, kept apart from its path until they are said, so that whoever says them
// names the file as its user knows it (the standard input as "-", not the file that holds it).
struct AboutFile {
  std::string path, text;
  // "path: text", or the text alone when no file is named.
  std::string Line() const;
};

// A failure to report to the user: the message, and the file it is about when there is one.
// Each line is said on its own, beginning "bandkey: ", with control characters of names escaped.
struct CommandError {
  std::string message;
  int exitCode = 1;
  std::vector<std::string> more{};  // further lines
  std::string path{};               // when set, `message` says what went wrong with this file
  // The first line: "path: message", or the message.
  std::string Line() const { return path.empty() ? message : path + ": " + message; }
};

// The failure of one file.
[[noreturn]] void FailWith(const std::string& path, const std::string& problem);

// Exit codes: a usage mistake (an option, a missing argument) and an interrupt.
constexpr int kUsageExit = 2;

// The text as one line of a message: control characters (a newline in a file name) and DEL
// escaped as C writes them (\n, \r, \t, \xHH).
std::string Printable(std::string_view text);

// Why the system refused a look at a file or a change to one, in plain words with its own after
// them: "the name is too long (File name too long)"; its own alone where it has no plainer.
std::string PlainReason(const std::error_code& error);

// What an exception from a library or the standard library says, in the command's words: a file
// system error as its path and its PlainReason, a lack of memory as such, any other as its
// what(). The path is empty where the exception names no file.
AboutFile Plainly(const std::exception& error);

}  // namespace engine
