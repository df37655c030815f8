// The histograms a batch counted, as a table: its format, its text and its file, written whole
// or not at all.
#pragma once

#include <optional>
#include <string>

#include "batch/batch.h"
#include "batch/histogram_table.h"
#include "system/run.h"

namespace engine {

// The format `asked` ("csv" or "json") when given, else by the file's extension:
// JSON for a .json file (any case), CSV for every other. Throws std::invalid_argument naming
// what was asked when it is neither.
TableFormat HistogramFormatFor(const std::string& path, const std::string& asked);

// A row for each image counted, in the batch's order; nothing at all for one image that failed.
std::optional<std::string> HistogramText(const BatchEnd& end, TableFormat format,
                                         const std::string& channel);

// HistogramText into the file at `path`, when there is any.
void WriteHistograms(Run& run, const std::string& path, const BatchEnd& end, TableFormat format,
                     const std::string& channel);

}  // namespace engine
