// A batch of images keyed through the module, shared by the commands that key files: the run
// from the options to what it tells the user.
#pragma once

#include <string>
#include <vector>

#include "batch/jobs.h"
#include "batch/results.h"
#include "options/globals.h"
#include "system/interrupts.h"
#include "system/messages.h"

namespace cli {

struct BatchEnd {
  std::vector<Job> jobs;  // of this shard, the missing frames not among them
  std::vector<JobOutcome> outcomes;
  bool oneImage = false;              // one input file, not a frame of a pattern
  std::vector<std::string> failures;  // the lines to end with, if any
};

// Lists and places the inputs, keys this shard's jobs and tells what happened: each image's
// line, the warnings, missing frames and a summary for a batch of several. Throws CommandError
// before any work for a mistake in the request, and after it when an interrupt stopped it.
BatchEnd RunBatch(const Globals& globals, const BatchOptions& options, const BatchRequest& request);

// A CommandError of the failures (the first line said by main, the others with the command's
// name), when there are any.
void ThrowFailures(const std::vector<std::string>& failures);

}  // namespace cli
