/*
 * Turns the workers' reports into one line of text: a report changes the shared state under the
 * mutex, then Draw works out the fraction and hands the line to ShowBar. Each worker has its own
 * slot in inHand_, so its index must be below the worker count given at construction. Finish
 * belongs after the last report, as a later one could put the bar back.
 */
#include "process/progress_bar.h"

#include "process/quiet_libraries.h"
#include "process/say.h"

namespace cli {

using namespace engine;

namespace {

constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

ProgressBar::ProgressBar(std::size_t total, std::size_t workers, std::string noun, bool shown)
    : shown_(shown && QuietLibraries::ToTerminal()), noun_(std::move(noun)), inHand_(workers, 0) {
  state_.total = total;
}

double ProgressBar::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::Started(std::size_t worker, const std::string& file) {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  state_.current = file;
  inHand_[worker] = 0;
  Draw(false);
}

void ProgressBar::Rows(std::size_t worker, double fraction) {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  inHand_[worker] = fraction;
  Draw(false);
}

void ProgressBar::Finished(std::size_t worker, bool skipped) {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  // Emptied as the item is counted, or it would count twice in the fraction.
  inHand_[worker] = 0;
  ++state_.finished;
  if (skipped) ++state_.skipped;
  Draw(state_.finished == state_.total);
}

void ProgressBar::Draw(bool always) {
  const auto now = std::chrono::steady_clock::now();
  // A report that comes too soon is kept in the state and shows at a later drawing.
  if (!always && anyDrawn_ && now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  anyDrawn_ = true;
  double inHand = 0;
  for (const double fraction : inHand_) inHand += fraction;
  // With 3 of 10 finished and two workers at 0.5, this is 4 / 10 = 0.4.
  state_.fraction = state_.total == 0 ? 1.0
                                      : (static_cast<double>(state_.finished) + inHand) /
                                            static_cast<double>(state_.total);
  state_.seconds = Seconds();
  const int columns = QuietLibraries::TerminalColumns();
  const std::string line =
      cli::ProgressLine(state_, noun_, static_cast<std::size_t>(columns > 0 ? columns : 80));
  ShowBar(line);
}

void ProgressBar::Finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_ || !anyDrawn_) return;
  HideBar();
}

}  // namespace cli
