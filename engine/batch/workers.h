// The workers of a batch: each on its own thread with its own effect instance, as a host runs
// them, taking the next job until none is left or the run is asked to stop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "batch/jobs.h"
#include "batch/watch.h"
#include "hostsim/module.h"
#include "system/run.h"

namespace engine {

// One outcome per job, NotRun for those a stop left. Misuse of the host's services, which fails
// the batch whichever image it came with, is added to `misbehaviour`.
std::vector<JobOutcome> KeyJobs(Run& run, const hostsim::Module& module,
                                const std::vector<Job>& jobs, const BatchOptions& options,
                                const BatchRequest& request, std::size_t workers, BatchWatch& watch,
                                std::vector<std::string>& misbehaviour);

}  // namespace engine
