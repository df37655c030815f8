// The batch's bar on the terminal, fed by every worker: items done of the total, items per
// second, the time left and the file in hand, redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "batch/progress_text.h"

namespace cli {

class ProgressBar {
 public:
  // Draws only when `shown`; `noun` names one item ("frame").
  ProgressBar(std::size_t total, std::size_t workers, std::string noun, bool shown);

  void Started(std::size_t worker, const std::string& file);
  // How far the worker's item is, from its rows.
  void Rows(std::size_t worker, double fraction);
  void Finished(std::size_t worker, bool skipped);
  // Clears the bar's line.
  void Finish();

  double Seconds() const;

 private:
  void Draw(bool always);

  const bool shown_;
  const std::string noun_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  engine::BatchState state_;
  std::vector<double> inHand_;
  std::chrono::steady_clock::time_point drawn_{};
  bool anyDrawn_ = false;
};

}  // namespace cli
