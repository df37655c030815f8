#include "batch/batch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "batch/frames.h"
#include "batch/inputs.h"
#include "batch/progress.h"
#include "batch/progress_text.h"
#include "batch/standard_streams.h"
#include "batch/workers.h"
#include "files/image_io.h"
#include "hostsim/module.h"
#include "system/cores.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Takes from `jobs` the frames whose files are not there, and says which they are: one line
// for each pattern.
std::vector<std::string> TakeMissing(std::vector<Job>& jobs,
                                     const std::vector<std::string>& patterns,
                                     std::size_t& missing) {
  std::vector<std::vector<int>> frames(patterns.size());
  std::vector<Job> present;
  present.reserve(jobs.size());
  for (Job& job : jobs) {
    std::error_code error;
    if (job.pattern >= 0 && job.frame && !fs::exists(job.input, error))
      frames[static_cast<std::size_t>(job.pattern)].push_back(*job.frame);
    else
      present.push_back(std::move(job));
  }
  missing = jobs.size() - present.size();
  jobs = std::move(present);
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (frames[p].empty()) continue;
    std::sort(frames[p].begin(), frames[p].end());
    const bool one = frames[p].size() == 1;
    lines.push_back(patterns[p] + (one ? ": frame " : ": frames ") +
                    cli::DescribeFrames(frames[p]) + (one ? " is missing" : " are missing"));
  }
  return lines;
}

std::vector<std::string> ReadOrRemoved(const std::vector<std::string>& inputs,
                                       std::uint64_t maxPixels,
                                       std::unique_ptr<StandardInput>& standardInput) {
  if (std::count(inputs.begin(), inputs.end(), "-") == 0) return inputs;
  if (inputs.size() != 1)
    throw CommandError{"-: the standard input is one image; name no other inputs with it"};
  // One image, so one worker's share of the memory.
  if (maxPixels == 0) maxPixels = DefaultMaxPixels(1);
  standardInput = std::make_unique<StandardInput>(StandardInputBound(maxPixels), maxPixels);
  return {standardInput->Path()};
}

// The standard streams are "-" to the user, not the files that hold them.
void SayStandardStream(const std::string& path, std::string& text) {
  std::string said;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(path, from)) != std::string::npos; from = at + path.size()) {
    said.append(text, from, at - from);
    said += '-';
  }
  said.append(text, from);
  text = std::move(said);
}

// Each image's line (on the standard output, unless data goes there) and warning; the failures
// join the batch's in order, and everything is counted.
void Tell(BatchEnd& end, const BatchRequest& request, bool lines, cli::BatchCounts& counts) {
  const bool each = lines && request.reportEach && !request.dataToStandardOutput;
  for (const JobOutcome& outcome : end.outcomes) {
    counts.done += outcome.state == JobState::Done;
    counts.skipped += outcome.state == JobState::Skipped;
    if (outcome.state == JobState::Failed) {
      ++counts.failed;
      end.failures.push_back(outcome.error);
      continue;
    }
    if (outcome.state == JobState::NotRun) continue;
    if (each) std::printf("%s\n", Printable(outcome.report).c_str());
    for (const std::string& warning : outcome.warnings) Say(warning);
  }
}

CommandError Lines(const std::vector<std::string>& lines, int exitCode = 1) {
  return CommandError{lines.front(), exitCode, {lines.begin() + 1, lines.end()}};
}

}  // namespace

void BatchOptions::AddInputsTo(CLI::App& command, const std::string& inputsHelp) {
  command.add_option("inputs", inputs, inputsHelp)->required();
  command
      .add_option_function<std::string>(
          "--frames", [this](const std::string& text) { frames = cli::ParseFrameList(text); },
          "The frames of the inputs' frame patterns: 1001-2000, 1001-2000x2 (every second), or "
          "a list such as 1,5,10-20x5. Without it, a pattern's frames are its files on disk, "
          "in order")
      ->check(ReadableBy(cli::ParseFrameList, "FRAMES"));
}

void BatchOptions::AddKeyingTo(CLI::App& command) {
  keys.AddTo(command);
  reading.AddTo(command, "the inputs'");
  reading.AddLayerTo(command);
  command
      .add_option("-j,--jobs", jobs,
                  "Images keyed at once (default: " + std::to_string(UsableCpus()) +
                      ", the CPUs this process may use)")
      ->check(WholeNumber(1, 4096));
  command
      .add_option("--max-pixels", maxPixels,
                  "Refuse images larger than this (default: what fits in half of this "
                  "machine's memory for the images keyed at once)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.size() <= 19 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? "" : text + " is not a whole number of pixels";
          },
          "PIXELS"));
  command.add_flag("-q,--quiet", quiet,
                   "No progress bar, no line for each image and no summary; warnings and errors "
                   "are still said");
}

BatchEnd RunBatch(const Globals& globals, const BatchOptions& given, const BatchRequest& request) {
  BatchOptions options = given;
  std::unique_ptr<StandardInput> standardInput;
  options.inputs = ReadOrRemoved(given.inputs, given.maxPixels, standardInput);
  const InputList list = ListInputs(options.inputs, options.frames);
  if (request.imageToStandardOutput && list.many)
    throw CommandError{"-: the standard output takes one image; name a folder for several"};
  BatchEnd end;
  end.oneImage = !list.many;
  end.jobs = PlaceResults(list, request.results);
  if (request.shard) {
    const cli::Span span = cli::ShardSpan(end.jobs.size(), *request.shard);
    end.jobs = std::vector<Job>(end.jobs.begin() + static_cast<std::ptrdiff_t>(span.begin),
                                end.jobs.begin() + static_cast<std::ptrdiff_t>(span.end));
  }
  std::size_t missing = 0;
  for (const std::string& line : TakeMissing(end.jobs, list.patterns, missing)) Say(line);
  MakeFolders(end.jobs, request.results.histogram);

  const std::unique_ptr<hostsim::Module> module = globals.LoadModule();
  const std::size_t workers = std::max<std::size_t>(
      1, std::min<std::size_t>(end.jobs.size(), options.jobs > 0 ? options.jobs : UsableCpus()));
  if (options.maxPixels == 0) options.maxPixels = DefaultMaxPixels(workers);
  BalanceCodecThreads(workers);
  const char* const noun = list.patterns.empty() ? "image" : "frame";
  ProgressBar bar(end.jobs.size(), workers, noun, !options.quiet);
  std::vector<std::string> misbehaviour;
  {
    const StopBetweenRows stopping;
    end.outcomes = KeyJobs(*module, end.jobs, options, request, workers, bar, misbehaviour);
    bar.Finish();
  }

  if (standardInput) {
    for (JobOutcome& outcome : end.outcomes) {
      SayStandardStream(standardInput->Path(), outcome.error);
      for (std::string& warning : outcome.warnings)
        SayStandardStream(standardInput->Path(), warning);
    }
    end.jobs.front().input = "-";
  }
  if (request.imageToStandardOutput)
    for (JobOutcome& outcome : end.outcomes) {
      SayStandardStream(request.results.output, outcome.error);
      SayStandardStream(request.results.output, outcome.report);
    }
  end.failures = misbehaviour;
  cli::BatchCounts counts;
  counts.total = end.jobs.size() + missing;
  counts.failed = counts.missing = missing;
  counts.seconds = bar.Seconds();
  Tell(end, request, !options.quiet, counts);
  if (list.many && !options.quiet) {
    const std::string summary = cli::SummaryLine(counts, noun, request.verb);
    if (request.dataToStandardOutput)
      Say(summary);
    else
      std::printf("%s\n", summary.c_str());
  }
  const std::string nouns = std::string(noun) + (counts.total == 1 ? "" : "s");
  if (const int signal = InterruptSignal()) {
    // Results left alone are kept as much as those made.
    end.failures.push_back("interrupted: " + std::to_string(counts.done + counts.skipped) + " of " +
                           std::to_string(counts.total) + " " + nouns + " finished" +
                           (request.results.output.empty() ? "" : " and kept"));
    throw Lines(end.failures, 128 + signal);
  }
  if (counts.total > 1 && counts.failed > 0)
    end.failures.push_back(std::to_string(counts.failed) + " of " + std::to_string(counts.total) +
                           " " + nouns + " failed");
  return end;
}

void ThrowFailures(const std::vector<std::string>& failures) {
  if (!failures.empty()) throw Lines(failures);
}

}  // namespace cli
