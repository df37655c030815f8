/*
 * Takes a batch from its parsed options to its report. RunBatch lists the inputs, places their
 * results, plans this shard's jobs and makes the folders before it loads the module, so a mistake
 * in the request shows before any image is keyed. The jobs then run on a number of workers, with
 * progress told to the watch, and the outcomes come back in a BatchEnd.
 */
#include "batch/batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "batch/frames.h"
#include "batch/inputs.h"
#include "batch/plan.h"
#include "batch/workers.h"
#include "files/image_io.h"
#include "hostsim/module.h"
#include "system/cores.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

}  // namespace

// The callback captures this, so the object must stay at its address until the parse is over.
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
  command
      .add_option("--max-pixels", maxPixels,
                  "Refuse images larger than this (default: what fits in half of this "
                  "machine's memory for the images keyed at once)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The length limit keeps the number below 10 to the 19th, which fits an unsigned
            // 64-bit integer.
            const bool digits = !text.empty() && text.size() <= 19 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? "" : text + " is not a whole number of pixels";
          },
          "PIXELS"));
  command.add_flag("-q,--quiet", quiet,
                   "No progress bar, no line for each image and no summary; warnings and errors "
                   "are still said");
}

BatchEnd RunBatch(Run& run, const Globals& globals, const BatchOptions& given,
                  const BatchRequest& request, BatchWatch& watch) {
  const auto start = std::chrono::steady_clock::now();
  // A copy, because the pixel limit may be filled in below.
  BatchOptions options = given;
  const InputList list = ListInputs(options.inputs, options.frames);
  if (request.imageToStandardOutput && list.many)
    throw CommandError{"-: the standard output takes one image; name a folder for several"};
  std::vector<Job> placed = PlaceResults(list, request.results);
  // The standard streams are "-" to the user, not the files that hold them.
  for (Job& job : placed) {
    if (request.inputFromStandardInput) job.inputName = "-";
    if (request.imageToStandardOutput) job.outputName = "-";
  }
  // This overload of exists reports failure through error and returns false, so a path that cannot
  // be examined counts as not there instead of ending the batch with an exception.
  BatchPlan plan = PlanBatch(std::move(placed), list, request.shard, [](const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
  });
  for (const std::string& line : plan.missing) watch.Missing(line);
  MakeFolders(plan.jobs, request.results.histogram);

  const std::unique_ptr<hostsim::Module> module = globals.LoadModule();
  // No more workers than jobs, and at least one even for an empty plan: 3 jobs on 8 CPUs give 3
  // workers, 0 jobs give 1.
  const std::size_t workers = std::max<std::size_t>(
      1, std::min<std::size_t>(plan.jobs.size(), options.jobs > 0
                                                     ? static_cast<std::size_t>(options.jobs)
                                                     : std::size_t{UsableCpus()}));
  // Zero means no limit was given. The default depends on how many images are in memory at once,
  // so the workers must be counted first.
  if (options.maxPixels == 0) options.maxPixels = DefaultMaxPixels(workers);
  run.ShareThreads(workers);
  watch.Begun(plan.jobs.size(), workers, plan.noun);
  std::vector<std::string> misbehaviour;
  BatchEnd end;
  {
    // The block ends this object's life as soon as the keying is over, before the stop reason is
    // read and the report made.
    const Run::Stoppable stoppable(run);
    end.outcomes = KeyJobs(run, *module, plan.jobs, options, request, workers, watch, misbehaviour);
  }
  watch.Ended();
  end.stopped = run.StopReason();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  end.report =
      ReportBatch(plan, end.outcomes, misbehaviour, request, options.quiet, end.stopped, seconds);
  // Moved out only now, since ReportBatch above still reads the whole plan.
  end.jobs = std::move(plan.jobs);
  end.absent = std::move(plan.absent);
  end.missing = std::move(plan.missing);
  end.oneImage = plan.oneImage;
  return end;
}

// Outcome i belongs to job i. Jobs that are not Done, or that have no output path, are left out.
std::vector<std::string> WrittenResults(const BatchEnd& end) {
  std::vector<std::string> written;
  for (std::size_t i = 0; i < end.jobs.size() && i < end.outcomes.size(); ++i)
    if (end.outcomes[i].state == JobState::Done && !end.jobs[i].output.empty())
      written.push_back(end.jobs[i].output);
  return written;
}

}  // namespace cli
