// A batch in three steps: the plan (which jobs this run keys and which frames are missing), the
// run, and the report of what came of each job. The plan and the report are pure, so that
// what a batch says can be checked without keying anything.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/jobs.h"
#include "batch/progress_text.h"
#include "batch/results.h"
#include "batch/shard.h"

namespace engine {

struct BatchPlan {
  std::vector<Job> jobs;             // this shard's, whose inputs are there
  std::vector<std::string> missing;  // a line for each pattern with frames not on disk
  std::size_t missingFrames = 0;     // of this shard
  std::vector<Job> absent;           // their jobs
  bool oneImage = false;             // one input file, not a frame of a pattern
  const char* noun = "image";        // or "frame"
};

// The placed jobs of `list` that this shard takes, less the frames `exists` says are not there.
BatchPlan PlanBatch(std::vector<Job> placed, const InputList& list,
                    const std::optional<Shard>& shard,
                    const std::function<bool(const std::string&)>& exists);

// One line the batch says, on the standard output or the standard error.
struct BatchLine {
  bool toStandardError = false;
  std::string text;
};

// What a batch says of a job as it finishes: under --verbose its notes, then its warnings, then
// its line (unless quiet, or data goes to the standard output; a result left alone only under
// --verbose). A front end that says lines as they come says these when the job finishes.
std::vector<BatchLine> JobLines(const Job& job, const JobOutcome& outcome,
                                const BatchRequest& request, bool quiet);

// What is said of results left alone by --skip-existing: of one, after its name ("already
// there, left as it is"); of several, with their count.
std::string LeftAlone(std::size_t results);

struct BatchReport {
  std::vector<BatchLine> lines;       // each job's JobLines, in the jobs' order
  std::vector<BatchLine> closing;     // after all of them: the results left alone, the summary
  std::vector<std::string> failures;  // the lines to end with, if any
  BatchCounts counts;
};

// What a batch says of the outcomes of the plan's jobs: each job's lines, then (unless quiet)
// one line for the results left alone when they are not said one by one, and a summary for a
// batch of several; and the failures: the module's misbehaviour first, then each job's, then how
// many failed (for a batch of several, or whenever a frame was missing) or, when `signal` stopped
// it, how many finished.
BatchReport ReportBatch(const BatchPlan& plan, const std::vector<JobOutcome>& outcomes,
                        const std::vector<std::string>& misbehaviour, const BatchRequest& request,
                        bool quiet, int signal, double seconds);

}  // namespace engine
