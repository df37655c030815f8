#include "process/say.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "process/quiet_libraries.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

// What the command's lines share: one is written whole before the next begins.
std::mutex sayMutex;
std::string bar;  // the bar's line on the terminal, or nothing

constexpr std::string_view kClear = "\033[K";

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;  // a signal the command handles, mid-line
    if (n <= 0) return;  // a standard error that takes nothing loses its lines, not the work
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ToStandardError(std::string_view text) {
  WriteAll(QuietLibraries::RealStandardError(), text);
}

// The line is drawn before the carriage return: the cursor stays at its start, where the next
// line's clearing begins.
std::string Drawn(const std::string& line) {
  return line + std::string(kClear) + "\r";
}

}  // namespace

void Say(std::string_view text) {
  const std::string said = Printable(text);
  const std::lock_guard<std::mutex> lock(sayMutex);
  std::string line = bar.empty() ? "" : std::string(kClear);
  line.append("bandkey: ").append(said).append(1, '\n');
  if (!bar.empty()) line += Drawn(bar);
  std::fflush(stderr);  // what stdio holds of the standard error goes first
  ToStandardError(line);
}

void SayOnOutput(std::string_view text) {
  const std::string line = Printable(text) + "\n";
  const std::lock_guard<std::mutex> lock(sayMutex);
  if (!bar.empty()) ToStandardError(kClear);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (!bar.empty()) ToStandardError(Drawn(bar));
}

void ShowBar(const std::string& line) {
  const std::lock_guard<std::mutex> lock(sayMutex);
  bar = line;
  ToStandardError(Drawn(bar));
}

void HideBar() {
  const std::lock_guard<std::mutex> lock(sayMutex);
  if (bar.empty()) return;
  bar.clear();
  ToStandardError(std::string(kClear) + "\r");
}

}  // namespace cli
