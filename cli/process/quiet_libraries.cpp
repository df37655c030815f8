#include "process/quiet_libraries.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "process/interrupts.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace cli {

namespace {

bool LibraryNoise(std::string_view line) {
  if (line.substr(0, 7) == "FAILURE") line.remove_prefix(7);
  return line.substr(0, 15) == "libpng warning:" || line.substr(0, 13) == "libpng error:";
}

// What Settle writes to learn that the forwarder has come to it; never passed on.
constexpr std::string_view kSettleMark = "\x1e\n";

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool QuietLibraries::toTerminal_ = false;
int QuietLibraries::terminalFd_ = STDERR_FILENO;
std::atomic<unsigned> QuietLibraries::marksWritten_{0};
std::atomic<unsigned> QuietLibraries::marksPassed_{0};

int QuietLibraries::TerminalColumns() {
  if (!toTerminal_) return 0;
  winsize size{};
  return ioctl(terminalFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void QuietLibraries::Settle() {
  std::fflush(stderr);
  if (terminalFd_ == STDERR_FILENO) return;  // no filter
  // A mark after what was written: once the forwarder has come to it, all of that has passed.
  // (An empty pipe alone does not say so: the forwarder may have read the last line and not
  // yet written it.) A later mark passed is as good, as it was written later.
  const unsigned mark = ++marksWritten_;
  WriteAll(STDERR_FILENO, kSettleMark);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (marksPassed_.load() < mark && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QuietLibraries::QuietLibraries() {
  toTerminal_ = isatty(STDERR_FILENO) == 1;
  int ends[2];
  std::fflush(stderr);
  if (pipe(ends) != 0) return;
  terminal_ = dup(STDERR_FILENO);
  if (terminal_ < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  close(ends[1]);
  reader_ = ends[0];
  terminalFd_ = terminal_;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's report comes as the process dies: straight to the terminal, not the filter.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(terminal_)));
#endif
  // Interrupts are for the threads that watch for them, never for the forwarder.
  const sigset_t interrupts = InterruptSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  try {
    forwarder_ = std::thread([this] {
      std::string pending;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = read(reader_, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(n));
        // A progress bar's line ends at its carriage return.
        for (std::size_t end; (end = pending.find_first_of("\n\r")) != std::string::npos;) {
          const std::string_view line(pending.data(), end + 1);
          if (line.ends_with(kSettleMark)) {
            // Whatever came before it on its line waits for the rest of that line.
            ++marksPassed_;
            pending.erase(end + 1 - kSettleMark.size(), kSettleMark.size());
            continue;
          }
          if (!LibraryNoise(line)) WriteAll(terminal_, line);
          pending.erase(0, end + 1);
        }
      }
      if (!LibraryNoise(pending)) WriteAll(terminal_, pending);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the libraries' lines pass, the rest works as before.
    dup2(terminal_, STDERR_FILENO);
    terminalFd_ = STDERR_FILENO;
    close(terminal_);
    close(reader_);
    reader_ = terminal_ = -1;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

QuietLibraries::~QuietLibraries() {
  if (reader_ < 0) return;
  std::fflush(stderr);
  dup2(terminal_, STDERR_FILENO);  // closes the pipe's last writing end: the forwarder ends
  terminalFd_ = STDERR_FILENO;
  forwarder_.join();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
  close(reader_);
  close(terminal_);
}

}  // namespace cli
