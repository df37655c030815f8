#include "commands/keyed_batch.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "batch/histogram_output.h"
#include "files/image_io.h"
#include "process/progress_bar.h"
#include "process/say.h"
#include "process/standard_streams.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

CommandError Lines(const std::vector<std::string>& lines, int exitCode = 1) {
  return CommandError{lines.front(), exitCode, {lines.begin() + 1, lines.end()}};
}

// The engine's news on the terminal: its warnings at once, the bar while it keys.
class BarWatch : public BatchWatch {
 public:
  explicit BarWatch(bool shown) : shown_(shown) {}

  void Begun(std::size_t jobs, std::size_t workers, const char* noun) override {
    bar_.emplace(jobs, workers, noun, shown_);
  }
  void Missing(const std::string& line) override { Say(line); }
  void Warned(const std::string& line) override { Say(line); }
  void Started(std::size_t worker, const Job& job) override {
    bar_->Started(worker, job.Shown(job.input));
  }
  void Rows(std::size_t worker, double fraction) override { bar_->Rows(worker, fraction); }
  void Finished(std::size_t worker, const Job&, const JobOutcome& outcome) override {
    bar_->Finished(worker, outcome.state == JobState::Skipped);
  }
  void Ended() override {
    if (bar_) bar_->Finish();
  }

 private:
  const bool shown_;
  std::optional<ProgressBar> bar_;
};

}  // namespace

BatchEnd KeyFiles(Run& run, const Globals& globals, const BatchOptions& given,
                  BatchRequest request) {
  BatchOptions options = given;
  std::unique_ptr<StandardInput> standardInput;
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 0) {
    if (options.inputs.size() != 1)
      throw CommandError{"-: the standard input is one image; name no other inputs with it"};
    // One image, so one worker's share of the memory.
    const std::uint64_t maxPixels =
        options.maxPixels == 0 ? DefaultMaxPixels(1) : options.maxPixels;
    standardInput = std::make_unique<StandardInput>(run, StandardInputBound(maxPixels), maxPixels);
    options.inputs = {standardInput->Path()};
    options.maxPixels = maxPixels;
    request.inputFromStandardInput = true;
  }
  BarWatch watch(!options.quiet);
  BatchEnd end = RunBatch(run, globals, options, request, watch);
  for (const BatchLine& line : end.report.lines)
    if (line.toStandardError)
      Say(line.text);
    else
      std::printf("%s\n", Printable(line.text).c_str());
  if (end.stopped != 0) throw Lines(end.report.failures, 128 + std::max(end.stopped, 0));
  return end;
}

void SayHistograms(Run& run, const std::string& path, const BatchEnd& end, TableFormat format,
                   const std::string& channel) {
  if (path != "-") return WriteHistograms(run, path, end, format, channel);
  if (const std::optional<std::string> text = HistogramText(end, format, channel))
    WriteToStandardOutput(*text);
}

CLI::Validator TableFormatCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return TableFormatByName(text) ? "" : text + " is not a table format: csv or json";
      },
      "csv|json");
}

void ThrowFailures(const std::vector<std::string>& failures) {
  if (!failures.empty()) throw Lines(failures);
}

}  // namespace cli
