// What a batch says of its progress: the bar's line on a terminal and the summary at its end.
// Pure text, so that its fitting and its figures can be checked without a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

struct BatchState {
  std::size_t total = 0;     // items in the batch
  std::size_t finished = 0;  // whichever way: done, skipped or failed
  std::size_t skipped = 0;   // of the finished, those left alone
  double fraction = 0;       // of the batch, with the rows of items in hand counted
  double seconds = 0;        // since the batch began
  std::string current;       // the file in hand
};

// "12.4 s" under a minute, "2:03" under an hour, else "1:02:03".
std::string DurationText(double seconds);

// "[#####.....] 120/1000 frames  8.3 frames/s  1:46 left  plate.1121.exr", in fewer than
// `columns` characters (so that the terminal never wraps it): the bar narrows and the file name
// loses its front first. Items per second and the time left count only the items worked, not
// those skipped; until one is worked, both are unknown. Control characters of the name are
// shown as '?'. `noun` names one item ("frame").
std::string ProgressLine(const BatchState& state, std::string_view noun, std::size_t columns);

struct BatchCounts {
  std::size_t total = 0, done = 0, skipped = 0, failed = 0;
  std::size_t missing = 0;  // of the failed, those whose file was not there
  double seconds = 0;
};

// "100 frames: 95 keyed, 2 skipped, 3 failed (2 missing) in 12.4 s (7.9 frames/s)"; `noun`
// names one item ("frame"), `verb` says what was done to them ("keyed").
std::string SummaryLine(const BatchCounts& counts, std::string_view noun, std::string_view verb);

}  // namespace engine
