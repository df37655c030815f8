// Image libraries that print their own lines to the standard error (libpng's "libpng error:")
// would break the rule of one line per failing file: while a QuietLibraries lives, the standard
// error passes through a filter that drops their lines and keeps everything else.
#pragma once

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

 private:
  static bool toTerminal_;
  int terminal_ = -1;  // the real standard error
  int reader_ = -1;
  std::thread forwarder_;
};

}  // namespace cli
