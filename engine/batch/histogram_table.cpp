#include "batch/histogram_table.h"

#include <cstdio>

#include "system/json_text.h"
#include "system/messages.h"

namespace engine {

namespace {

// A file name as one field: its control characters escaped as messages escape them, so that
// neither a terminal nor a reader of lines meets them; quoted where it holds a comma or a quote;
// and, where it begins as a formula would (=, +, -, @, a tab or a carriage return), quoted with
// a leading ' so that a spreadsheet shows it as text rather than running it.
std::string CsvField(std::string_view name) {
  const std::string text = Printable(name);
  const bool formula =
      !name.empty() && std::string_view("=+-@\t\r").find(name.front()) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted(1, '"');
  if (formula) quoted += '\'';
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::optional<TableFormat> TableFormatByName(std::string_view name) {
  if (name == "csv") return TableFormat::Csv;
  if (name == "json") return TableFormat::Json;
  return std::nullopt;
}

std::string HistogramCsv(const std::vector<HistogramRow>& rows, bool oneImage) {
  std::string csv;
  if (oneImage) {
    csv = "bin,count\n";
    for (const HistogramRow& row : rows)
      for (std::size_t bin = 0; bin < row.bins.size(); ++bin)
        csv += std::to_string(bin) + "," + std::to_string(row.bins[bin]) + "\n";
    return csv;
  }
  // Appended piece by piece: GCC 12 warns falsely of a literal put before a string.
  const auto field = [&csv](const std::string& text) {
    csv += ',';
    csv += text;
  };
  csv = "frame,file";
  for (int bin = 0; bin < keyer::kBins; ++bin) field(std::to_string(bin));
  csv += '\n';
  for (const HistogramRow& row : rows) {
    if (row.frame) csv += std::to_string(*row.frame);
    field(CsvField(row.file));
    for (const std::int32_t count : row.bins) field(std::to_string(count));
    csv += '\n';
  }
  return csv;
}

std::string HistogramJson(const std::vector<HistogramRow>& rows, std::string_view channel) {
  std::string json = "{\"channel\": " + JsonString(channel) + ", \"images\": [";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HistogramRow& row = rows[i];
    json += i == 0 ? "\n  " : ",\n  ";
    json += "{\"file\": " + JsonString(row.file) +
            ", \"frame\": " + (row.frame ? std::to_string(*row.frame) : "null") + ", \"bins\": [";
    for (std::size_t bin = 0; bin < row.bins.size(); ++bin)
      json += (bin == 0 ? "" : ", ") + std::to_string(row.bins[bin]);
    json += "]}";
  }
  return json + (rows.empty() ? "]}\n" : "\n]}\n");
}

}  // namespace engine
