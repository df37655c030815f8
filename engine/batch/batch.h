// A batch of images keyed through the module, shared by every front end that keys files: the
// run from the options to what came of each image.
#pragma once

#include <string>
#include <vector>

#include "batch/jobs.h"
#include "batch/plan.h"
#include "batch/results.h"
#include "batch/watch.h"
#include "options/globals.h"
#include "system/messages.h"
#include "system/run.h"

namespace engine {

struct BatchEnd {
  std::vector<Job> jobs;  // of this shard, the missing frames not among them
  std::vector<JobOutcome> outcomes;
  std::vector<Job> absent;           // the missing frames'
  std::vector<std::string> missing;  // and what is said of them, a line a pattern
  bool oneImage = false;             // one input file, not a frame of a pattern
  BatchReport report;  // what to say: each image's line and warnings, the summary, failures
  int stopped = 0;     // the run's stop reason, when a stop ended the batch early
};

// Lists and places the inputs, keys this shard's jobs and returns what happened, saying nothing
// itself: `watch` hears of the work as it goes, and the end holds each job's outcome and the
// report. Throws CommandError before any work for a mistake in the request.
BatchEnd RunBatch(Run& run, const Globals& globals, const BatchOptions& options,
                  const BatchRequest& request, BatchWatch& watch);

// The results written (the keyed images, not their mattes or previews), in the jobs' order.
std::vector<std::string> WrittenResults(const BatchEnd& end);

}  // namespace engine
