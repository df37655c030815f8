/*
 * Gathers the histograms of a finished batch into one CSV or JSON table and writes it through
 * WriteOutput. The format is settled first, by name or by the path's extension, and is then handed
 * to the functions that make and write the text.
 */
#include "batch/histogram_output.h"

#include <stdexcept>

#include "batch/inputs.h"
#include "files/output_file.h"

namespace engine {

// A format asked for by name wins over the extension; without one, whatever is not .json becomes
// CSV.
TableFormat HistogramFormatFor(const std::string& path, const std::string& asked) {
  if (!asked.empty()) {
    const std::optional<TableFormat> format = TableFormatByName(asked);
    if (!format) throw std::invalid_argument(asked + " is not a table format: csv or json");
    return *format;
  }
  return LowerExtension(path) == ".json" ? TableFormat::Json : TableFormat::Csv;
}

std::optional<std::string> HistogramText(const BatchEnd& end, TableFormat format,
                                         const std::string& channel) {
  std::vector<HistogramRow> rows;
  for (std::size_t i = 0; i < end.jobs.size() && i < end.outcomes.size(); ++i)
    if (end.outcomes[i].histogram)
      rows.push_back({end.jobs[i].Shown(end.jobs[i].input), end.jobs[i].frame,
                      end.outcomes[i].histogram->bins});
  // A single image without a histogram gives no text, so WriteHistograms writes nothing; a batch
  // of several still gets its table, even with no rows.
  if (end.oneImage && rows.empty()) return std::nullopt;
  return format == TableFormat::Json ? HistogramJson(rows, channel)
                                     : HistogramCsv(rows, end.oneImage);
}

void WriteHistograms(Run& run, const std::string& path, const BatchEnd& end, TableFormat format,
                     const std::string& channel) {
  if (const std::optional<std::string> text = HistogramText(end, format, channel))
    WriteOutput(run, path, *text);
}

}  // namespace engine
