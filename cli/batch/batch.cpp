/*
 * Turns parsed command options into one run over a batch of images and the report on it. The
 * options fill a BatchOptions; RunBatch then lists the inputs, places the results, plans this
 * shard's jobs, keys them on several workers and prints what happened. A standard input named "-"
 * is swapped for a path before listing, so the later steps handle it like other inputs. Failures
 * of single images come back in BatchEnd, and ThrowFailures turns them into an error when the
 * caller chooses.
 */
#include "batch/batch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "batch/frames.h"
#include "batch/inputs.h"
#include "batch/plan.h"
#include "batch/progress.h"
#include "batch/progress_text.h"
#include "batch/standard_streams.h"
#include "batch/workers.h"
#include "files/image_io.h"
#include "hostsim/module.h"
#include "system/cores.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The caller owns the StandardInput behind the returned path and must keep it while that path is
// in use; it stays null when no input is "-".
std::vector<std::string> ReadOrRemoved(const std::vector<std::string>& inputs,
                                       std::uint64_t maxPixels,
                                       std::unique_ptr<StandardInput>& standardInput) {
  if (std::count(inputs.begin(), inputs.end(), "-") == 0) return inputs;
  // A repeated "-" is refused here too, since the list then has two entries.
  if (inputs.size() != 1)
    throw CommandError{"-: the standard input is one image; name no other inputs with it"};
  // One image, so one worker's share of the memory.
  if (maxPixels == 0) maxPixels = DefaultMaxPixels(1);
  standardInput = std::make_unique<StandardInput>(StandardInputBound(maxPixels), maxPixels);
  return {standardInput->Path()};
}

// The first line becomes the message and the rest its further lines, so the list must not be
// empty.
CommandError Lines(const std::vector<std::string>& lines, int exitCode = 1) {
  return CommandError{lines.front(), exitCode, {lines.begin() + 1, lines.end()}};
}

}  // namespace

void BatchOptions::AddInputsTo(CLI::App& command, const std::string& inputsHelp) {
  command.add_option("inputs", inputs, inputsHelp)->required();
  command
      .add_option_function<std::string>(
          "--frames", [this](const std::string& text) { frames = cli::ParseFrameList(text); },
          "The frames of the inputs' frame patterns: 1001-2000, 1001-2000x2 (every second), or "
          "a list such as 1,5,10-20x5. Without it, a pattern's frames are its files on disk, "
          "in order")
      ->check(ReadableBy(cli::ParseFrameList, "FRAMES"));
}

void BatchOptions::AddKeyingTo(CLI::App& command) {
  keys.AddTo(command);
  reading.AddTo(command, "the inputs'");
  reading.AddLayerTo(command);
  command
      .add_option("-j,--jobs", jobs,
                  "Images keyed at once (default: " + std::to_string(UsableCpus()) +
                      ", the CPUs this process may use)")
      ->check(WholeNumber(1, 4096));
  // 0 passes the check and means the default, which RunBatch works out once it knows the number of
  // workers.
  command
      .add_option("--max-pixels", maxPixels,
                  "Refuse images larger than this (default: what fits in half of this "
                  "machine's memory for the images keyed at once)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Nineteen digits stay below 2^64 (about 1.8e19), so an accepted number fits 64
            // unsigned bits; a sign or a space is refused.
            const bool digits = !text.empty() && text.size() <= 19 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? "" : text + " is not a whole number of pixels";
          },
          "PIXELS"));
  command.add_flag("-q,--quiet", quiet,
                   "No progress bar, no line for each image and no summary; warnings and errors "
                   "are still said");
}

BatchEnd RunBatch(const Globals& globals, const BatchOptions& given, const BatchRequest& request) {
  BatchOptions options = given;
  std::unique_ptr<StandardInput> standardInput;
  options.inputs = ReadOrRemoved(given.inputs, given.maxPixels, standardInput);
  const InputList list = ListInputs(options.inputs, options.frames);
  if (request.imageToStandardOutput && list.many)
    throw CommandError{"-: the standard output takes one image; name a folder for several"};
  std::vector<Job> placed = PlaceResults(list, request.results);
  // The standard streams are "-" to the user, not the files that hold them.
  for (Job& job : placed) {
    // Changed only after PlaceResults has seen the real path.
    if (standardInput) job.inputName = "-";
    if (request.imageToStandardOutput) job.outputName = "-";
  }
  BatchPlan plan = PlanBatch(std::move(placed), list, request.shard, [](const std::string& path) {
    // With an error code, exists returns false instead of throwing when a path cannot be examined.
    std::error_code error;
    return fs::exists(path, error);
  });
  for (const std::string& line : plan.missing) Say(line);
  MakeFolders(plan.jobs, request.results.histogram);

  const std::unique_ptr<hostsim::Module> module = globals.LoadModule();
  // No more workers than jobs, and at least one for an empty shard: 3 jobs with -j 8 give 3
  // workers, 0 jobs give 1.
  const std::size_t workers = std::max<std::size_t>(
      1, std::min<std::size_t>(plan.jobs.size(), options.jobs > 0
                                                     ? static_cast<std::size_t>(options.jobs)
                                                     : std::size_t{UsableCpus()}));
  // Has to follow the worker count, as the memory is shared among the workers.
  if (options.maxPixels == 0) options.maxPixels = DefaultMaxPixels(workers);
  BalanceCodecThreads(workers);
  ProgressBar bar(plan.jobs.size(), workers, plan.noun, !options.quiet);
  std::vector<std::string> misbehaviour;
  BatchEnd end;
  {
    // Lives only for this block, so it is gone before the report is made.
    const StopBetweenRows stopping;
    end.outcomes = KeyJobs(*module, plan.jobs, options, request, workers, bar, misbehaviour);
    bar.Finish();
  }

  const int signal = InterruptSignal();
  BatchReport report =
      ReportBatch(plan, end.outcomes, misbehaviour, request, options.quiet, signal, bar.Seconds());
  for (const BatchLine& line : report.lines)
    if (line.toStandardError)
      Say(line.text);
    else
      std::printf("%s\n", Printable(line.text).c_str());
  // Thrown after the report is printed; an interrupt by SIGINT (2) exits with 130.
  if (signal != 0) throw Lines(report.failures, 128 + signal);
  // Moved only now, because ReportBatch still reads the plan's jobs.
  end.jobs = std::move(plan.jobs);
  end.oneImage = plan.oneImage;
  end.failures = std::move(report.failures);
  return end;
}

void ThrowFailures(const std::vector<std::string>& failures) {
  if (!failures.empty()) throw Lines(failures);
}

}  // namespace cli
