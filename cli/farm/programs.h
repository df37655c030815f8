// Another program run as the command runs its own work: by its arguments, never through a shell,
// with what it wrote kept.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Ran {
  int status = -1;  // its exit code; -1 when it could not be started or was killed
  std::string out, err;
};

// Runs `argv` (found on the PATH) with no input, and waits for it.
Ran RunProgram(const std::vector<std::string>& argv);

}  // namespace cli
