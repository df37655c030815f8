// The histograms a batch counted, as text for other programs: CSV and JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyer/histogram.h"

namespace engine {

struct HistogramRow {
  std::string file;          // as the user named it
  std::optional<int> frame;  // for a frame of a pattern
  std::array<std::int32_t, keyer::kBins> bins{};
};

enum class TableFormat { Csv, Json };

// "csv" or "json".
std::optional<TableFormat> TableFormatByName(std::string_view name);

// For one image that is not a frame of a pattern (`oneImage`): the line "bin,count", then a
// line "bin,count" for each of the 256 bins. Otherwise the line "frame,file,0,1,...,255", then
// a row for each image: its frame number (empty for an image that is not a frame), its file
// and its 256 counts. The file's control characters are escaped as messages escape them (\n,
// \xHH); it is quoted as CSV quotes where it holds a comma or a quote, and quoted after a ' where
// it begins as a spreadsheet's formula would (=, +, -, @, tab, carriage return).
std::string HistogramCsv(const std::vector<HistogramRow>& rows, bool oneImage);

// One object, whatever the number of images:
//   {"channel": "luminance", "images": [{"file": "...", "frame": 1001, "bins": [256 counts]}]}
// with "frame": null for an image that is not a frame. Control characters and DEL are written
// as \u00XX; bytes of a file name that are not UTF-8 become U+FFFD.
std::string HistogramJson(const std::vector<HistogramRow>& rows, std::string_view channel);

}  // namespace engine
