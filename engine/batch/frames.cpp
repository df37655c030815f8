/*
 * Turns frame-numbered names and frame lists into numbers and back. A name is scanned for tokens,
 * and the single one allowed splits it into the head, tail and padding of a FramePattern, which
 * then builds names and recognises them by building them again. A list is cut at its commas, each
 * item is checked and counted as a range, and only then are the ranges expanded, sorted and
 * stripped of duplicates.
 */
#include "batch/frames.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace engine {

namespace {

// A sign and nine digits: padding beyond it only makes names longer, and a printf-style width
// from the user must not decide how much memory a name takes.
constexpr int kMostPadding = 10;

// Where a frame token stands, counted from the start of the file name and not of the path, with
// the fewest characters its number takes.
struct Token {
  std::size_t at = 0, length = 0;
  int padding = 1;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A printf-style token at name[at] == '%', or nothing when the % is only a character.
std::optional<Token> PrintfToken(std::string_view name, std::size_t at) {
  std::size_t end = at + 1;
  const bool zero = end < name.size() && name[end] == '0';
  while (end < name.size() && IsDigit(name[end])) ++end;
  if (end >= name.size() || name[end] != 'd') return std::nullopt;
  const std::string_view width = name.substr(at + 1, end - at - 1);
  // A width must begin with 0: %04d passes, %4d throws. Plain %d has no width and goes on with a
  // padding of 1.
  if (!width.empty() && !zero)
    throw std::invalid_argument(std::string(name) + ": %" + std::string(width) +
                                "d would pad frame numbers with spaces; write %0" +
                                std::string(width) + "d");
  int padding = 0;
  // More than nine digits might not fit an int, so such a width is not parsed but set one past the
  // limit, which FindPattern refuses. %0d parses as 0 and is raised to 1 below.
  if (width.size() > 9)
    padding = kMostPadding + 1;
  else if (!width.empty())
    std::from_chars(width.data(), width.data() + width.size(), padding);
  return Token{at, end + 1 - at, std::max(padding, 1)};
}

std::vector<Token> Tokens(std::string_view name) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == '#' || c == '@') {
      std::size_t end = i;
      while (end < name.size() && name[end] == c) ++end;
      // A run of one character is one token, so #### pads to 4 while ##@@ makes two tokens. The
      // cap of 1000 keeps the cast within an int and still lies beyond kMostPadding, so a longer
      // run is refused all the same.
      tokens.push_back({i, end - i, static_cast<int>(std::min<std::size_t>(end - i, 1000))});
      i = end;
    } else if (c == '%') {
      const std::optional<Token> token = PrintfToken(name, i);
      if (token) tokens.push_back(*token);
      // A % that starts no token is passed over alone, so a token right after it is still found.
      i += token ? token->length : 1;
    } else {
      ++i;
    }
  }
  return tokens;
}

// A whole number with an optional minus sign, of few enough digits to fit.
std::optional<std::int64_t> Number(std::string_view text) {
  // The comparison counts as 1 for a leading minus, so "-" has no digits and is refused. Eighteen
  // digits fit 64 bits with room to spare.
  const std::size_t digits = text.size() - (!text.empty() && text[0] == '-');
  if (digits == 0 || digits > 18) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text: "12a" is no number.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Both ends are included, though last is reached only when the step lands on it: 1-10x4 gives 1, 5
// and 9.
struct Range {
  std::int64_t first, last, step;
};

// One item of a frame list: N, A-B or A-BxS.
Range ParseItem(std::string_view item) {
  const std::string said(item);
  const auto invalid = [&] {
    return std::invalid_argument(said +
                                 " is not a frame number, a range (1001-2000) or a stepped range "
                                 "(1001-2000x2)");
  };
  // The range's dash is the first one after a digit: the others are minus signs.
  std::size_t dash = std::string_view::npos;
  // Starting at 1 passes over a leading minus and keeps item[i - 1] valid. In "-5--1" the dash is
  // found at 2, leaving "-5" and "-1".
  for (std::size_t i = 1; i < item.size() && dash == std::string_view::npos; ++i)
    if (item[i] == '-' && IsDigit(item[i - 1])) dash = i;
  const std::size_t x = item.find('x');
  // A step needs a range before it, so "5x2" is refused.
  if (x != std::string_view::npos && (dash == std::string_view::npos || x < dash)) throw invalid();
  const std::optional<std::int64_t> first = Number(item.substr(0, std::min(dash, item.size())));
  std::optional<std::int64_t> last = first, step = 1;
  if (dash != std::string_view::npos) {
    // With no x the count is npos, which takes the rest of the item. In "1001-2000x2" the dash is
    // at 4 and the x at 9, so 4 characters are taken.
    last = Number(item.substr(dash + 1, x == std::string_view::npos ? x : x - dash - 1));
    if (x != std::string_view::npos) step = Number(item.substr(x + 1));
  }
  if (!first || !last || !step) throw invalid();
  // Checked before the ends are subtracted or cast to int. The step is held only to Number's 18
  // digits, which still lets the expansion add it once past the last frame without overflow.
  for (const std::int64_t frame : {*first, *last})
    if (frame < -kFrameLimit || frame > kFrameLimit)
      throw std::invalid_argument(said + ": " + std::to_string(frame) +
                                  " is beyond the frame numbers (" + std::to_string(-kFrameLimit) +
                                  " to " + std::to_string(kFrameLimit) + ")");
  if (*last < *first)
    throw std::invalid_argument(said + " runs backwards; write " + std::to_string(*last) + "-" +
                                std::to_string(*first));
  if (*step < 1) throw std::invalid_argument(said + ": the step must be 1 or more");
  return {*first, *last, *step};
}

}  // namespace

std::string FramePattern::Name(int frame) const {
  const std::int64_t value = frame;
  const std::string digits = std::to_string(value < 0 ? -value : value);
  const std::size_t sign = value < 0 ? 1 : 0;
  const std::size_t width = static_cast<std::size_t>(padding);
  // Compared before subtracting, since these sizes are unsigned. With padding 4, -5 gets two zeros
  // (-005), and 12345 gets none and stays whole.
  const std::size_t zeros = digits.size() + sign < width ? width - digits.size() - sign : 0;
  return folder + head + (sign ? "-" : "") + std::string(zeros, '0') + digits + tail;
}

std::optional<int> FramePattern::FrameOf(std::string_view fileName) const {
  // The name must be longer than head and tail together, so the two cannot overlap and at least
  // one character is left for the number.
  if (fileName.size() <= head.size() + tail.size() || fileName.substr(0, head.size()) != head ||
      fileName.substr(fileName.size() - tail.size()) != tail)
    return std::nullopt;
  const std::string_view number =
      fileName.substr(head.size(), fileName.size() - head.size() - tail.size());
  const std::optional<std::int64_t> value = Number(number);
  if (!value || *value < -kFrameLimit || *value > kFrameLimit) return std::nullopt;
  const int frame = static_cast<int>(*value);
  // Only the frame's own spelling: the padding must be the pattern's.
  FramePattern bare = *this;
  // Cleared because fileName comes without its folder. Building the name again also refuses a
  // negative zero: with padding 4, "-000" reads as 0, which is written "0000".
  bare.folder.clear();
  if (bare.Name(frame) != fileName) return std::nullopt;
  return frame;
}

std::optional<FramePattern> FindPattern(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(nameAt);
  const std::vector<Token> tokens = Tokens(name);
  if (tokens.empty()) return std::nullopt;
  if (tokens.size() > 1)
    throw std::invalid_argument(std::string(path) +
                                ": two frame numbers in one name; a pattern takes one");
  const Token& token = tokens.front();
  // Catches both the oversized widths of PrintfToken and the long runs capped in Tokens.
  if (token.padding > kMostPadding)
    throw std::invalid_argument(std::string(path) + ": frame numbers are padded to at most " +
                                std::to_string(kMostPadding) + " digits");
  FramePattern pattern;
  pattern.folder = std::string(path.substr(0, nameAt));
  pattern.head = std::string(name.substr(0, token.at));
  pattern.tail = std::string(name.substr(token.at + token.length));
  pattern.padding = token.padding;
  return pattern;
}

std::vector<int> ParseFrameList(std::string_view text) {
  if (Trimmed(text).empty())
    throw std::invalid_argument("no frames given; write them as 1001-2000, 1001-2000x2 or 1,5,10");
  std::vector<Range> ranges;
  std::uint64_t total = 0;
  // Runs up to and including text.size(), so a trailing comma leaves an empty last item, which is
  // refused: "1,5," fails.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = Trimmed(text.substr(start, comma - start));
    if (item.empty())
      throw std::invalid_argument(std::string(text) + ": an empty item between commas");
    ranges.push_back(ParseItem(item));
    // Counted without expanding: 1001-2000x2 gives 999 / 2 + 1 = 500. Frames named twice count
    // twice here, as duplicates go only after the expansion.
    total += static_cast<std::uint64_t>((ranges.back().last - ranges.back().first) /
                                        ranges.back().step) +
             1;
    // Tested after each item, so that neither the sum nor the memory reserved below can grow far.
    if (total > kMostFrames)
      throw std::invalid_argument(std::string(text) + " holds more than " +
                                  std::to_string(kMostFrames) + " frames");
    start = comma + 1;
  }
  std::vector<int> frames;
  frames.reserve(static_cast<std::size_t>(total));
  for (const Range& r : ranges)
    for (std::int64_t f = r.first; f <= r.last; f += r.step) frames.push_back(static_cast<int>(f));
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

std::string DescribeFrames(const std::vector<int>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    // The longest run from here with one step; two frames make a run only one apart.
    std::size_t end = i + 1;
    if (end < frames.size()) {
      const std::int64_t step = std::int64_t{frames[end]} - frames[i];
      while (end < frames.size() && std::int64_t{frames[end]} - frames[end - 1] == step) ++end;
      const std::size_t length = end - i;
      // A pair further apart gives up its second frame, which may begin a better run: 1, 3, 4, 5
      // becomes "1, 3-5".
      if (!(length >= 3 || (length == 2 && step == 1))) end = i + 1;
    }
    if (!text.empty()) text += ", ";
    text += std::to_string(frames[i]);
    if (end - i > 1) {
      // Appended piece by piece: GCC 12 warns falsely of a literal put before a string.
      text += '-';
      text += std::to_string(frames[end - 1]);
      const std::int64_t step = std::int64_t{frames[i + 1]} - frames[i];
      if (step != 1) {
        text += 'x';
        text += std::to_string(step);
      }
    }
    i = end;
  }
  return text;
}

}  // namespace engine
