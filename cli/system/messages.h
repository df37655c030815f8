// How the command speaks to its user: failures carrying their message and exit code, and lines
// said on the standard error with the control characters of names shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A failure to report to the user: the message names the file and the problem. Each line is
// said on its own, beginning "bandkey: ", with the control characters of names shown as '?'.
struct CommandError {
  std::string message;
  int exitCode = 1;
  std::vector<std::string> more{};  // further lines
};

// Exit codes: a usage mistake (an option, a missing argument) and an interrupt.
constexpr int kUsageExit = 2;

// The text as one line of a message: control characters (a newline in a file name) as '?', as
// the progress bar shows them.
std::string Printable(std::string_view text);

// One line, "bandkey: " and the text made printable, on the standard error.
void Say(std::string_view text);

}  // namespace cli
