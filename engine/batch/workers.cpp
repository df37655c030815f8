/*
 * Keys the jobs of a batch on several threads, the calling thread among them. Workers draw job
 * indices from one atomic counter, and each runs its jobs through KeyOne with an effect instance
 * of its own. Key does the work of one job: it reads, renders and writes, or leaves existing
 * results alone. Failures are caught for each job and stored in its outcome, so the others go on;
 * a stop request leaves the remaining jobs as they were.
 */
#include "batch/workers.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "batch/notes.h"
#include "batch/plan.h"
#include "files/image_io.h"
#include "files/key_input.h"
#include "hostsim/effect.h"
#include "keyer/render.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// What the host answers a progress report with when the user interrupts: the host's cancel.
constexpr std::int32_t kInterruptedCode = -1;

// An empty path is a result nobody asked for, so it counts as there and does not keep a job from
// being skipped.
bool Exists(const std::string& path) {
  std::error_code error;
  return path.empty() || fs::exists(path, error);
}

// `doing` says what the job was doing when it stopped, for a lack of memory said in its words.
JobOutcome Key(Run& run, hostsim::Effect& effect, const Job& job, const BatchOptions& options,
               const BatchRequest& request, const char*& doing) {
  JobOutcome outcome;
  const bool leave =
      request.skipExisting && Exists(job.output) && Exists(job.matte) && Exists(job.preview);
  if (leave) {
    outcome.state = JobState::Skipped;
    outcome.report = LeftAlone(1);
    // When counts are wanted, a skipped job is still read and rendered for its histogram, but
    // returns before anything is written.
    if (!request.counts) return outcome;
  }
  KeyInput in =
      ReadForKey(run, job.input, options.reading.Files(options.maxPixels), options.reading.depth);
  if (request.verbose) outcome.notes.push_back(ReadNote(in.plate, in.depth));
  // Set ahead of the step it names, so that KeyOne's message for a lack of memory tells which step
  // failed.
  doing = "key it";
  hostsim::Image output(in.world.Width(), in.world.Height(), in.world.Depth());
  const keyer::RenderResult result =
      RenderOrFail(run, effect, in.world, output, options.keys.Values(), job.input, request.counts);
  outcome.histogram = result.histogram;
  if (leave) return outcome;
  doing = "write its results";
  // Copied now because the layer is moved into WriteKeyed, while the report below still needs
  // this. The verbose notes use the plate before its move for the same reason.
  const bool premultiplied = in.layer.premultiplied;
  if (request.verbose) {
    const auto note = [&](const std::string& path, const char* what, bool keepsInput) {
      if (!path.empty())
        outcome.notes.push_back(
            WrittenNote(ResultTargetFor(path), what, in.plate, request.compression, keepsInput));
    };
    note(job.output, "", true);
    note(job.matte, "matte", false);
    note(job.preview, "preview", false);
  }
  std::optional<AboutFile> note =
      WriteKeyed(run, std::move(in.plate), std::move(in.layer), in.world, output, job.output,
                 job.matte, request.compression);
  if (!job.preview.empty()) WriteOverCheckerboard(run, job.preview, output, request.compression);
  outcome.state = JobState::Done;
  outcome.report = std::to_string(output.Width()) + " x " + std::to_string(output.Height()) +
                   ", keyed by " + options.keys.channel + " in the " + std::to_string(in.depth) +
                   "-bit pass" + (premultiplied ? ", premultiplied" : "");
  if (note) outcome.warnings.push_back(std::move(*note));
  for (AboutFile& warning : in.warnings) outcome.warnings.push_back(std::move(warning));
  return outcome;
}

JobOutcome KeyOne(Run& run, hostsim::Effect& effect, const Job& job, const BatchOptions& options,
                  const BatchRequest& request) {
  // Key changes this through a reference. It points at string literals, so it is still valid once
  // Key's locals are gone.
  const char* doing = "read it";
  try {
    return Key(run, effect, job, options, request, doing);
  } catch (const std::bad_alloc&) {
    FailWith(job.input, std::string("not enough memory to ") + doing);
  }
}

// A failure that is not the command's own, said of the file in its words.
AboutFile FailureOf(const std::exception& error, const std::string& input) {
  AboutFile about = Plainly(error);
  if (about.path.empty()) about.path = input;
  return about;
}

}  // namespace

// workers must be at least 1: workers - 1 below would wrap round at zero.
std::vector<JobOutcome> KeyJobs(Run& run, const hostsim::Module& module,
                                const std::vector<Job>& jobs, const BatchOptions& options,
                                const BatchRequest& request, std::size_t workers, BatchWatch& watch,
                                std::vector<std::string>& misbehaviour) {
  // Each index is handed out once, so each outcome has one writer and the vector, sized
  // beforehand, needs no lock.
  std::atomic<std::size_t> next{0};
  std::vector<JobOutcome> outcomes(jobs.size());
  std::mutex misbehaviourMutex;
  const auto failed = [&](std::size_t i, AboutFile error) {
    outcomes[i].state = JobState::Failed;
    outcomes[i].error = std::move(error);
  };
  const auto work = [&](std::size_t worker) {
    // One instance per worker: hostsim finds it through this thread's binding.
    hostsim::Effect effect(module);
    effect.onProgress = [&](std::int32_t row, std::int32_t height) {
      // Rows count from 0: row 49 of 100 reports 0.5. A height of 0 reports the job as complete
      // instead of dividing by it.
      watch.Rows(worker, height > 0 ? (row + 1.0) / height : 1.0);
      // The host's answer to this report stops the render; asked on this thread, before it.
      if (run.StopRequested()) effect.StopAtRow(row, kInterruptedCode);
    };
    try {
      effect.Open();
    } catch (const std::exception& e) {
      // Without an instance, this worker marks all jobs not yet taken as failed, and the watch
      // hears neither Started nor Finished for them.
      for (std::size_t i; (i = next++) < jobs.size();) failed(i, FailureOf(e, jobs[i].input));
      return;
    }
    // The stop is asked about before an index is taken, so a stopped worker claims no further job.
    for (std::size_t i; !run.StopRequested() && (i = next++) < jobs.size();) {
      watch.Started(worker, jobs[i]);
      try {
        outcomes[i] = KeyOne(run, effect, jobs[i], options, request);
      } catch (const Interrupted&) {
        // The interrupted job keeps its initial outcome, and Finished is not called for it.
        break;
      } catch (const CommandError& e) {
        failed(i, {e.path, e.message});
      } catch (const std::exception& e) {
        failed(i, FailureOf(e, jobs[i].input));
      }
      watch.Finished(worker, jobs[i], outcomes[i]);
      effect.ProgressCalls().clear();
    }
    run.WorkerDone();
    effect.Close();
    // Asked after Close, so that closing is covered too. A worker adds one line at most, its first
    // problem, under the lock the workers share.
    std::vector<std::string> problems = effect.Problems();
    for (const std::string& leak : effect.Leaks()) problems.push_back(leak);
    if (!problems.empty()) {
      const std::lock_guard<std::mutex> lock(misbehaviourMutex);
      misbehaviour.push_back("the module misbehaved: " + problems.front());
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work, w);
    } catch (const std::system_error& e) {
      // The system has no more threads to give (a limit on processes): this thread is one more
      // worker, so the batch always has one.
      for (std::size_t unstarted = w; unstarted < workers; ++unstarted) run.WorkerDone();
      // If 8 workers were wanted and w = 3 fails, two threads run beside this one: 3 of 8 started,
      // and WorkerDone was called for the other 5.
      watch.Warned("warning: " + std::to_string(threads.size() + 1) + " of " +
                   std::to_string(workers) + " workers started; no more threads could be (" +
                   e.code().message() + ")");
      break;
    }
  }
  work(0);
  // The threads use this function's locals by reference, so all must end before it returns.
  for (auto& t : threads) t.join();
  return outcomes;
}

}  // namespace engine
