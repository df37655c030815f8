// What a batch is asked and what each of its jobs comes to: the options every front end gives,
// what it asks beyond them, and a job's outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/results.h"
#include "batch/shard.h"
#include "files/compression.h"
#include "keyer/histogram.h"
#include "options/key_options.h"
#include "system/messages.h"

namespace engine {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::optional<std::vector<int>> frames;  // --frames
  KeyOptions keys;
  ReadingOptions reading;       // the pass and the colour convention
  int jobs = 0;                 // 0: one per CPU this process may use
  std::uint64_t maxPixels = 0;  // 0: what fits in memory
  bool quiet = false;           // no line for each image and no summary
};

// What a command asks of the batch beyond its options.
struct BatchRequest {
  ResultPaths results;
  std::optional<engine::Shard> shard;
  bool skipExisting = false;
  Compression compression;              // of every result written
  bool inputFromStandardInput = false;  // the one input holds what the standard input gave
  bool imageToStandardOutput = false;   // results.output is where that image is made
  bool dataToStandardOutput = false;    // the report goes to the standard error
  bool reportEach = true;               // a line for each image
  // What is read and written and why, a line each, and each result left alone by name.
  bool verbose = false;
  // The histograms are wanted: each render must leave one, and images whose results are left
  // alone are keyed all the same for theirs.
  bool counts = false;
  const char* verb = "keyed";
};

enum class JobState { NotRun, Done, Skipped, Failed };

struct JobOutcome {
  JobState state = JobState::NotRun;
  std::string report;            // what became of the result, said after its name
  AboutFile error;               // when it failed
  std::vector<AboutFile> notes;  // what was read and written, when the request is verbose
  std::vector<AboutFile> warnings;
  std::optional<keyer::Histogram> histogram;
};

}  // namespace engine
