// Image libraries that print their own lines to the standard error (libpng's "libpng error:")
// would break the rule of one line per failing file: while a QuietLibraries lives, the standard
// error passes through a filter that drops their lines and keeps everything else.
#pragma once

#include <atomic>
#include <thread>

namespace cli {

class QuietLibraries {
 public:
  QuietLibraries();
  ~QuietLibraries();
  QuietLibraries(const QuietLibraries&) = delete;
  QuietLibraries& operator=(const QuietLibraries&) = delete;

  // Whether the standard error went to a terminal before it went through the filter.
  static bool ToTerminal() { return toTerminal_; }
  // That terminal's width in columns now (80 when it does not say); 0 without a terminal.
  static int TerminalColumns();
  // Waits, a second at the most, until what was written to the standard error has passed the
  // filter, so that what follows on the standard output comes after it on the terminal.
  static void Settle();
  // The standard error as it was before the filter, for a last line when the process must end
  // at once.
  static int RealStandardError() { return terminalFd_; }

 private:
  static bool toTerminal_;
  static int terminalFd_;
  static std::atomic<unsigned> marksWritten_, marksPassed_;  // Settle's
  int terminal_ = -1;                                        // the real standard error
  int reader_ = -1;
  std::thread forwarder_;
};

}  // namespace cli
