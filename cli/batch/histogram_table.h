// The histograms a batch counted, as text for other programs: CSV and JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyer/histogram.h"

namespace cli {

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
// (quoted as CSV quotes) and its 256 counts.
std::string HistogramCsv(const std::vector<HistogramRow>& rows, bool oneImage);

// One object, whatever the number of images:
//   {"channel": "luminance", "images": [{"file": "...", "frame": 1001, "bins": [256 counts]}]}
// with "frame": null for an image that is not a frame. Bytes of a file name that are not UTF-8
// become U+FFFD.
std::string HistogramJson(const std::vector<HistogramRow>& rows, std::string_view channel);

}  // namespace cli
