// Frame-numbered file names as compositing tools write them, and lists of frame numbers. Pure
// text: nothing here looks at the disk. Errors are std::invalid_argument with a message fit to
// show the user as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Frame numbers stay within nine digits (and a sign), so that any of them fits an int.
inline constexpr int kFrameLimit = 999'999'999;
// The most frames a list may hold: far beyond a shot, far below what would exhaust memory.
inline constexpr std::size_t kMostFrames = 1'000'000;

// A file name with one frame number in it: `plate.####.exr` (each # one digit of padding),
// `plate.@@@@.exr` (each @ likewise), `plate.%04d.exr` or `plate.%d.exr`. The number is found
// in the file name only; the folders before it are taken as they are.
struct FramePattern {
  std::string folder;  // up to and with the last '/', or empty
  std::string head;    // the file name before the number
  std::string tail;    // and after it
  int padding = 1;     // the fewest characters the number takes, as printf's %0Nd counts them

  // The name of a frame: zero-padded to `padding` characters, a minus sign counted in them.
  std::string Name(int frame) const;
  // The frame whose file name (without the folder) this is; nothing when it is not one of the
  // pattern's, also when its digits are padded otherwise (plate.01.exr is no frame of %d).
  std::optional<int> FrameOf(std::string_view fileName) const;
};

// The pattern in `path`, or nothing when its file name holds no frame token. Throws for a name
// with two tokens, or a printf-style token that would not pad with zeros (%4d).
std::optional<FramePattern> FindPattern(std::string_view path);

// "1001-2000", "1001-2000x2" (every second frame), "-5--1", and comma lists of them
// ("1,5,10-20x5"; spaces around the commas are allowed): the frames in ascending order, each
// once. Throws, naming the item that is wrong, for anything else, for a range that runs
// backwards, a step below 1, a number beyond kFrameLimit, or more than kMostFrames frames.
std::vector<int> ParseFrameList(std::string_view text);

// Ascending frames as ParseFrameList reads them, compactly: "1004, 1010-1012, 1021-1029x4".
std::string DescribeFrames(const std::vector<int>& frames);

}  // namespace engine
