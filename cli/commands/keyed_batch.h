// A batch as the command runs it: the standard input spooled to a file, the bar on the
// terminal, the lines and warnings said as the engine reports them.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/histogram_table.h"
#include "batch/jobs.h"
#include "options/globals.h"
#include "system/run.h"

namespace cli {

// RunBatch, with `-` among the inputs read from the standard input first. Says the batch's
// warnings as they come, each image's lines as it finishes and the closing lines at the end; throws
// CommandError with the exit code of a signal when one stopped it. The failures are left to
// ThrowFailures, after what the command writes of the outcomes (the histograms).
engine::BatchEnd KeyFiles(engine::Run& run, const engine::Globals& globals,
                          const engine::BatchOptions& options, engine::BatchRequest request);

// The batch's histograms into the file at `path`, or the standard output for "-".
void SayHistograms(engine::Run& run, const std::string& path, const engine::BatchEnd& end,
                   engine::TableFormat format, const std::string& channel);

// CLI11's check of a --format naming a table format.
CLI::Validator TableFormatCheck();

// A CommandError of the failures (the first line said by main, the others with the command's
// name), when there are any.
void ThrowFailures(const std::vector<std::string>& failures);

}  // namespace cli
