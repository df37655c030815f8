// A batch of images keyed through the module, shared by the commands that key files: their
// common options, the workers (one effect instance each), and the run from the options to what
// it tells the user.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "compression.h"
#include "control_options.h"
#include "keyer/histogram.h"
#include "keyer/shard.h"
#include "results.h"

namespace cli {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::optional<std::vector<int>> frames;  // --frames
  KeyOptions keys;
  ReadingOptions reading;       // the pass and the colour convention
  int jobs = 0;                 // 0: one per CPU this process may use
  std::uint64_t maxPixels = 0;  // 0: what fits in memory
  bool quiet = false;

  // The inputs and --frames.
  void AddInputsTo(CLI::App& command, const std::string& inputsHelp);
  // The key, how files are keyed, --jobs and --quiet.
  void AddKeyingTo(CLI::App& command);
};

// What a command asks of the batch beyond its options.
struct BatchRequest {
  ResultPaths results;
  std::optional<keyer::Shard> shard;
  bool skipExisting = false;
  Compression compression;             // of every result written
  bool imageToStandardOutput = false;  // results.output is where that image is made
  bool dataToStandardOutput = false;   // the report goes to the standard error
  bool reportEach = true;              // a line for each image
  // The histograms are wanted: each render must leave one, and images whose results are left
  // alone are keyed all the same for theirs.
  bool counts = false;
  const char* verb = "keyed";
};

enum class JobState { NotRun, Done, Skipped, Failed };

struct JobOutcome {
  JobState state = JobState::NotRun;
  std::string report, error;
  std::vector<std::string> warnings;
  std::optional<keyer::Histogram> histogram;
};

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
