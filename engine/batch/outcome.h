// A batch's outcome for a program that gathers many (a farm's tasks of one shot): a small JSON
// object of what it keyed, left and failed, and where it ran.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/batch.h"

namespace engine {

struct OutcomeFacts {
  std::optional<Shard> shard;
  double seconds = 0;
  std::vector<int> cpus;  // the affinity mask it ran under
  std::string host;
};

// {"shard": "3/8" or null, "jobs": n, "keyed": n, "skipped": n,
//  "failed": [{"file": ..., "frame": 1013 or null, "reason": ...}], "missing": [frames],
//  "seconds": s, "cpus": [...], "host": ...}
std::string OutcomeJson(const BatchEnd& end, const OutcomeFacts& facts);

}  // namespace engine
