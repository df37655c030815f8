/*
 * Gathers the histograms a finished batch left in its outcomes into rows, has them made into CSV
 * or JSON text, and sends that text to the standard output or a file.
 */
#include "batch/histogram_output.h"

#include "batch/standard_streams.h"
#include "files/output_file.h"

namespace cli {

void WriteHistograms(const std::string& path, const BatchEnd& end, cli::TableFormat format,
                     const std::string& channel) {
  std::vector<cli::HistogramRow> rows;
  // Jobs and outcomes are paired by index, so there must be an outcome for each job.
  for (std::size_t i = 0; i < end.jobs.size(); ++i)
    if (end.outcomes[i].histogram)
      rows.push_back({end.jobs[i].Shown(end.jobs[i].input), end.jobs[i].frame,
                      end.outcomes[i].histogram->bins});
  if (end.oneImage && rows.empty()) return;
  const std::string text = format == cli::TableFormat::Json ? cli::HistogramJson(rows, channel)
                                                            : cli::HistogramCsv(rows, end.oneImage);
  if (path == "-") return WriteToStandardOutput(text);
  WriteOutput(path, text);
}

CLI::Validator TableFormatCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // CLI11 takes an empty string as acceptance and any other as the error to show.
        return cli::TableFormatByName(text) ? "" : text + " is not a table format: csv or json";
      },
      "csv|json");
}

}  // namespace cli
