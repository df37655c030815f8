// The check of one module file: loaded by name as the host loads it, its resource compared with
// the bytes it must carry, its whole life run, and what it did written to a results folder.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "samples.h"

namespace wincheck {

// A fault of the module, with the message for the user.
class CheckFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CheckOptions {
  std::string module;   // the module file
  std::string inputs;   // a folder of PAM images; every *.pam in it is rendered
  std::string results;  // the folder the results go to; made if missing
};

// Throws CheckFailure (or hostsim::ModuleError) on the first fault found.
void RunCheck(const CheckOptions& options, std::ostream& progress);

// The folder of input images the check renders: the generated samples and `extra`.
void WriteInputs(const std::string& folder, const std::vector<Sample>& extra = {});

}  // namespace wincheck
