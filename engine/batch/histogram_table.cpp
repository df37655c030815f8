#include "batch/histogram_table.h"

#include <cstdio>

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

// The length of the UTF-8 sequence at text[at], or 0 where the bytes are not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, code = lead & 0x1Fu;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, code = lead & 0x0Fu;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, code = lead & 0x07u;
  else
    return 0;
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      json += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // DEL too, as messages show it: valid JSON either way, and kept off a terminal.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json.append(text.substr(i, length));
    }
    i += length;
  }
  return json + "\"";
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
