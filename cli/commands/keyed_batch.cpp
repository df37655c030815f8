/*
 * Runs the engine's batch for the command line and turns its reports into terminal output and exit
 * codes. KeyFiles spools the standard input when asked to, then hands RunBatch a BarWatch, which
 * prints each image's lines and moves the progress bar as the engine calls it. The closing lines
 * follow once the batch ends, and a stop by a signal is thrown from there. Ordinary failures stay
 * in the returned BatchEnd, so that a caller can write its histograms first and call ThrowFailures
 * last.
 */
#include "commands/keyed_batch.h"

#include <algorithm>
#include <memory>
#include <mutex>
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

// Needs at least one line: of a, b and c, a becomes the message and b and c the lines that follow
// it.
CommandError Lines(const std::vector<std::string>& lines, int exitCode = 1) {
  return CommandError{lines.front(), exitCode, {lines.begin() + 1, lines.end()}};
}

void SayLine(const BatchLine& line) {
  if (line.toStandardError)
    Say(line.text);
  else
    SayOnOutput(line.text);
}

// The engine's news as it comes: its warnings, each image's lines when it finishes, in the order
// images finish, and the bar on the terminal while it keys.
class BarWatch : public BatchWatch {
 public:
  // The request is kept by reference and must outlive the watch.
  BarWatch(bool quiet, const BatchRequest& request) : quiet_(quiet), request_(request) {}

  // Makes the bar, so it has to come before Started, Rows and Finished, which use the bar
  // unchecked. Ended does check, so it may come without a Begun.
  void Begun(std::size_t jobs, std::size_t workers, const char* noun) override {
    bar_.emplace(jobs, workers, noun, !quiet_);
  }
  void Missing(const std::string& line) override { Say(line); }
  void Warned(const std::string& line) override { Say(line); }
  void Started(std::size_t worker, const Job& job) override {
    bar_->Started(worker, job.Shown(job.input));
  }
  void Rows(std::size_t worker, double fraction) override { bar_->Rows(worker, fraction); }
  void Finished(std::size_t worker, const Job& job, const JobOutcome& outcome) override {
    {
      // An image's lines together, not among another's.
      const std::lock_guard<std::mutex> lock(linesMutex_);
      for (const BatchLine& line : JobLines(job, outcome, request_, quiet_)) SayLine(line);
    }
    bar_->Finished(worker, outcome.state == JobState::Skipped);
  }
  void Ended() override {
    if (bar_) bar_->Finish();
  }

 private:
  const bool quiet_;
  const BatchRequest& request_;
  std::mutex linesMutex_;
  std::optional<ProgressBar> bar_;
};

}  // namespace

BatchEnd KeyFiles(Run& run, const Globals& globals, const BatchOptions& given,
                  BatchRequest request) {
  BatchOptions options = given;
  // Declared outside the if, so that the owner of the spooled input lives until RunBatch has
  // finished with its path.
  std::unique_ptr<StandardInput> standardInput;
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 0) {
    // A second "-" is refused as well, since the list must hold exactly one name.
    if (options.inputs.size() != 1)
      throw CommandError{"-: the standard input is one image; name no other inputs with it",
                         kUsageExit};
    // One image, so one worker's share of the memory.
    const std::uint64_t maxPixels =
        options.maxPixels == 0 ? DefaultMaxPixels(1) : options.maxPixels;
    standardInput = std::make_unique<StandardInput>(run, StandardInputBound(maxPixels), maxPixels);
    options.inputs = {standardInput->Path()};
    options.maxPixels = maxPixels;
    request.inputFromStandardInput = true;
  }
  BarWatch watch(options.quiet, request);
  BatchEnd end = RunBatch(run, globals, options, request, watch);
  // Each image's lines were said as it finished.
  for (const BatchLine& line : end.report.closing) SayLine(line);
  // The shell's convention of 128 plus the signal: SIGINT, 2, gives 130. A negative value counts
  // as 0 and gives 128.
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
