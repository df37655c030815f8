// The histograms a batch counted, written as a table: to a file, whole or not at all, or to
// the standard output.
#pragma once

#include <string>

#include "batch/batch.h"
#include "batch/histogram_table.h"

namespace cli {

// A row for each image counted, in the batch's order; nothing at all for one image that
// failed. "-" is the standard output.
void WriteHistograms(const std::string& path, const BatchEnd& end, cli::TableFormat format,
                     const std::string& channel);

// CLI11's check of a --format naming a table format.
CLI::Validator TableFormatCheck();

}  // namespace cli
