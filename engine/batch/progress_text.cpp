/*
 * Words a batch's durations, its live progress line and its closing summary. ProgressLine works
 * out the speed and the time left from the current state, then fits a bar, those figures and the
 * current file's name into the terminal's width. SummaryLine shares its wording of rates and
 * durations.
 */
#include "batch/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace engine {

namespace {

// One decimal below 100, none from there on: 12.34 gives "12.3" and 250.4 gives "250".
std::string Rate(double perSecond) {
  char text[32];
  std::snprintf(text, sizeof text, perSecond < 100 ? "%.1f" : "%.0f", perSecond);
  return text;
}

// The name as a terminal may show it, at most `width` characters, its end kept.
std::string Shown(std::string_view name, std::size_t width) {
  // Control bytes are replaced one for one, so the length measured below still holds.
  std::string shown(name);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (shown.size() <= width) return shown;
  if (width < 4) return "";
  // Three places go to the dots: a width of 10 keeps the last 7 bytes, or fewer when the cut has
  // to move past a split character.
  std::size_t from = shown.size() - (width - 3);
  // Never from the middle of a UTF-8 sequence.
  while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) ++from;
  return "..." + shown.substr(from);
}

std::string Plural(std::string_view noun) {
  return std::string(noun) + "s";
}

}  // namespace

std::string DurationText(double seconds) {
  char text[32];
  // Written as a negation so that NaN becomes 0 along with negative values.
  if (!(seconds >= 0)) seconds = 0;
  // From 59.95 on, "%.1f" could round up to "60.0 s"; 59.96 goes on to read "1:00" instead.
  if (seconds < 59.95) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  // Rounded before the form is chosen, so 3599.6 reads "1:00:00" and not "60:00". The cap keeps a
  // huge or infinite value within what llround can return.
  const auto whole = static_cast<long long>(std::llround(std::min(seconds, 1e9)));
  if (whole < 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  return text;
}

std::string ProgressLine(const BatchState& state, std::string_view noun, std::size_t columns) {
  // Skipped images would inflate the speed. With 30 of 50 finished, 10 of them skipped, in 40
  // seconds, the rate is 20 / 40 = 0.5 and the 20 left take "40.0 s". The min keeps the unsigned
  // subtraction from wrapping.
  const std::size_t worked = state.finished - std::min(state.skipped, state.finished);
  const bool known = worked > 0 && state.seconds > 0;
  const double perSecond = known ? static_cast<double>(worked) / state.seconds : 0;
  const std::size_t left = state.total - std::min(state.finished, state.total);
  // Appended piece by piece: GCC 12 warns falsely of a literal put before a string.
  std::string figures(1, ' ');
  figures += std::to_string(state.finished);
  figures += '/';
  figures += std::to_string(state.total);
  figures += ' ';
  figures += Plural(noun);
  figures += "  ";
  figures += known ? Rate(perSecond) : std::string("-");
  figures += ' ';
  figures += Plural(noun);
  figures += "/s  ";
  figures += known ? DurationText(static_cast<double>(left) / perSecond) : "--:--";
  figures += " left";
  // Must come before the subtraction below, which would wrap at 0.
  if (columns == 0) return "";
  // One column stays free, since filling the last can make a terminal wrap. At 80 columns with 40
  // of figures, the bar gets 79 - 40 - 2 - 20 = 17 and the name 18.
  const std::size_t room = columns - 1;
  // The bar takes what the figures leave, up to 30 and down to 10, before the name gets any.
  const std::size_t barWidth = std::clamp<std::size_t>(
      room > figures.size() + 2 + 20 ? room - figures.size() - 2 - 20 : 10, 10, 30);
  const double fraction = std::clamp(state.fraction, 0.0, 1.0);
  // Rounded down, and never above barWidth because the fraction is clamped, so the count of dots
  // cannot wrap.
  const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(barWidth));
  std::string line(1, '[');
  line.append(filled, '#').append(barWidth - filled, '.').append(1, ']').append(figures);
  if (line.size() + 2 < room) {
    const std::size_t width = room - line.size() - 2;
    line.append("  ").append(Shown(state.current, width));
  }
  // Cuts only where even the shortest bar and the figures do not fit.
  if (line.size() > room) line.resize(room);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string SummaryLine(const BatchCounts& counts, std::string_view noun, std::string_view verb) {
  std::string line =
      std::to_string(counts.total) + " " + (counts.total == 1 ? std::string(noun) : Plural(noun)) +
      ": " + std::to_string(counts.done) + " " + std::string(verb) + ", " +
      std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.failed) + " failed";
  // The missing are already within the failed: "10 frames: 7 keyed, 0 skipped, 3 failed (2
  // missing)".
  if (counts.missing > 0) line += " (" + std::to_string(counts.missing) + " missing)";
  line += " in " + DurationText(counts.seconds);
  // The rate counts only finished work, and is left out when there was none or no time was
  // measured.
  if (counts.done > 0 && counts.seconds > 0)
    line +=
        " (" + Rate(static_cast<double>(counts.done) / counts.seconds) + " " + Plural(noun) + "/s)";
  return line;
}

}  // namespace engine
