// bandkey render's options, defined once: the command reads them, and bandkey submit reads a
// render command line with them to plan its tasks.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "batch/jobs.h"
#include "batch/shard.h"
#include "files/compression.h"

namespace cli {

struct RenderOptions {
  engine::BatchOptions batch;
  std::string output;
  std::string matte;
  std::string preview;
  std::optional<engine::Shard> shard;
  bool skipExisting = false;
  bool verbose = false;  // what is read and written and why
  std::string histogram;
  std::string histogramFormat;  // empty: by the file's extension
  std::string format = "png";   // of the standard output
  engine::Compression compression;
  std::string outcome;  // where the batch's outcome goes, as JSON
};

// The render subcommand of `app` with every option, filling `options` when parsed.
CLI::App* AddRenderOptions(CLI::App& app, const std::shared_ptr<RenderOptions>& options);

// -v/--verbose, for the subcommands that key files (render, histogram).
void AddVerboseFlag(CLI::App& command, bool& verbose);

}  // namespace cli
