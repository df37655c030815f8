/*
 * Takes a batch from its options to a BatchEnd: inputs are listed, given result paths, planned for
 * one shard and keyed by several workers through one module, and the outcomes become a report. The
 * plan ties the steps together, so its jobs and missing frames are moved into the result only
 * after the report has read them. Outcomes match jobs by index.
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

namespace engine {

namespace {

namespace fs = std::filesystem;

}  // namespace

BatchEnd RunBatch(Run& run, const Globals& globals, const BatchOptions& given,
                  const BatchRequest& request, BatchWatch& watch) {
  const auto start = std::chrono::steady_clock::now();
  // Copied because maxPixels may be filled in below, once the number of workers is known.
  BatchOptions options = given;
  const InputList list = ListInputs(options.inputs, options.frames);
  if (request.imageToStandardOutput && list.many)
    throw CommandError{"-: the standard output takes one image; name a folder for several"};
  std::vector<Job> placed = PlaceResults(list, request.results);
  // The standard streams are "-" to the user, not the files that hold them. (Assigned so, since
  // GCC 12 warns falsely of an overlapping copy when "-" is assigned here.)
  for (Job& job : placed) {
    if (request.inputFromStandardInput) job.inputName.assign(1, '-');
    if (request.imageToStandardOutput) job.outputName.assign(1, '-');
  }
  // The error_code form of exists answers false, instead of throwing, for a path that cannot be
  // examined.
  BatchPlan plan = PlanBatch(std::move(placed), list, request.shard, [](const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
  });
  for (const std::string& line : plan.missing) watch.Missing(line);
  MakeFolders(plan.jobs, request.results.histogram);

  const std::unique_ptr<hostsim::Module> module = globals.LoadModule();
  // No more workers than jobs, yet at least one: 3 jobs with 8 asked for give 3, and an empty plan
  // gives 1. A jobs option of 0 or less takes UsableCpus().
  const std::size_t workers = std::max<std::size_t>(
      1, std::min<std::size_t>(plan.jobs.size(), options.jobs > 0
                                                     ? static_cast<std::size_t>(options.jobs)
                                                     : std::size_t{UsableCpus()}));
  if (options.maxPixels == 0) options.maxPixels = DefaultMaxPixels(workers);
  run.ShareThreads(workers);
  watch.Begun(plan.jobs.size(), workers, plan.noun);
  std::vector<std::string> misbehaviour;
  BatchEnd end;
  {
    // Scoped to the keying alone, so it has ended before the stop reason is read and the report
    // made.
    const Run::Stoppable stoppable(run);
    end.outcomes = KeyJobs(run, *module, plan.jobs, options, request, workers, watch, misbehaviour);
  }
  watch.Ended();
  end.stopped = run.StopReason();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  end.report =
      ReportBatch(plan, end.outcomes, misbehaviour, request, options.quiet, end.stopped, seconds);
  end.jobs = std::move(plan.jobs);
  end.absent = std::move(plan.absent);
  end.missing = std::move(plan.missing);
  end.oneImage = plan.oneImage;
  return end;
}

std::vector<std::string> WrittenResults(const BatchEnd& end) {
  std::vector<std::string> written;
  for (std::size_t i = 0; i < end.jobs.size() && i < end.outcomes.size(); ++i)
    if (end.outcomes[i].state == JobState::Done && !end.jobs[i].output.empty())
      written.push_back(end.jobs[i].output);
  return written;
}

}  // namespace engine
