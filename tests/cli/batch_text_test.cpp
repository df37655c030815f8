// What a batch says: its progress line fitted to a terminal, its summary, and the histograms as
// CSV and JSON, whatever the file names hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/histogram_table.h"
#include "batch/progress_text.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProgressText, DurationsReadAsPeopleWriteThem) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 59.96 is under a minute, but to one decimal it would read 60.0 s, so it must already turn over
  // to 1:00. A negative time counts as zero, and hours appear only once there is one: 3723 s is 1
  // h, 2 min and 3 s.
  for (const Case& c : {Case{0, "0.0 s"}, Case{12.34, "12.3 s"}, Case{59.96, "1:00"},
                        Case{123, "2:03"}, Case{3723, "1:02:03"}, Case{-5, "0.0 s"}})
    EXPECT_EQ(engine::DurationText(c.seconds), c.text) << c.seconds;
}

TEST(ProgressText, TheLineCountsOnlyTheWorkedItemsForItsRate) {
  engine::BatchState state;
  state.total = 100;
  state.current = "plate.1051.exr";
  // With nothing finished there is no rate to divide by, so both the rate and the time left are
  // dashes rather than zero or infinity.
  EXPECT_THAT(engine::ProgressLine(state, "frame", 120),
              HasSubstr("0/100 frames  - frames/s  --:-- left"));
  state.finished = 50;
  state.skipped = 10;
  state.seconds = 20;
  state.fraction = 0.5;
  const std::string line = engine::ProgressLine(state, "frame", 120);
  // 40 worked in 20 s: 2 a second, and 50 left.
  EXPECT_THAT(line, HasSubstr("] 50/100 frames  2.0 frames/s  25.0 s left  plate.1051.exr"));
  // The fraction fills the bar, here 15 of 30 cells, but does not set the time left: half done in
  // 20 s would leave 20 s, where the 50 remaining at 2 a second give the 25.0 s expected above.
  EXPECT_THAT(line, HasSubstr("[###############...............]"));
}

TEST(ProgressText, TheLineFitsTheTerminalAndShowsNoControlCharacters) {
  engine::BatchState state;
  state.total = 1000;
  state.finished = 999;
  state.seconds = 3000;
  // So nearly full a bar has at most one empty cell, drawn as a dot, so the search for "..." below
  // finds the mark of a cut name and not the bar.
  state.fraction = 0.999;
  for (const std::string& name : {std::string("a.png"), std::string(300, 'n') + ".exr",
                                  std::string("evil\x1b]0;title\x07\r\n.png"),
                                  std::string("caf\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.png")}) {
    state.current = "shots/" + name;
    for (std::size_t columns = 0; columns <= 200; ++columns) {
      const std::string line = engine::ProgressLine(state, "frame", columns);
      // The line stays at least one byte short of the width, and is empty at widths 0 and 1. The
      // size is in bytes, so a name with two-byte characters is held to the same limit.
      EXPECT_LT(line.size(), std::max<std::size_t>(columns, 1)) << columns;
      // The cast matters where char is signed: the bytes of the accented name would be negative
      // and fail the comparison.
      for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << columns;
      // A cut name never starts inside a character.
      const std::size_t dots = line.find("...");
      if (dots != std::string::npos && dots + 3 < line.size()) {
        // In UTF-8 a byte of the form 10xxxxxx continues a character. A cut between the c3 and a9
        // of an accented letter would leave a9 first after the dots.
        EXPECT_NE(static_cast<unsigned char>(line[dots + 3]) & 0xC0, 0x80) << line;
      }
    }
    EXPECT_THAT(engine::ProgressLine(state, "frame", 80), HasSubstr("999/1000 frames"));
  }
  state.current = std::string(300, 'n') + "-the-end.exr";
  const std::string cut = engine::ProgressLine(state, "frame", 100);
  // A long name loses its beginning and keeps its end, where the frame number and extension
  // usually are, and what is kept fills the line to its limit of 99.
  EXPECT_THAT(cut, HasSubstr(" left  ...nnn"));
  EXPECT_THAT(cut, ::testing::EndsWith("nnn-the-end.exr"));
  EXPECT_EQ(cut.size(), 99u);
}

TEST(ProgressText, TheSummarySaysEveryCount) {
  engine::BatchCounts counts{100, 95, 2, 3, 2, 12.5};
  // The rate counts only the keyed frames: 95 / 12.5 = 7.6. The 2 missing are among the 3 failed,
  // so 95 + 2 + 3 makes the 100.
  EXPECT_EQ(engine::SummaryLine(counts, "frame", "keyed"),
            "100 frames: 95 keyed, 2 skipped, 3 failed (2 missing) in 12.5 s (7.6 frames/s)");
  // With nothing counted the rate is left out, as is the missing count when it is zero. A single
  // item takes the singular, and 0.25 prints as 0.2 because the exact half rounds to the even
  // digit.
  EXPECT_EQ(engine::SummaryLine({1, 0, 0, 1, 0, 0.25}, "image", "counted"),
            "1 image: 0 counted, 0 skipped, 1 failed in 0.2 s");
}

engine::HistogramRow Row(const std::string& file, std::optional<int> frame, int seed) {
  engine::HistogramRow row{file, frame, {}};
  // Counts repeat every 97 bins and differ with the seed, so a shifted bin or a swapped row shows
  // up, and a test can work out any value itself.
  for (int bin = 0; bin < keyer::kBins; ++bin) row.bins[bin] = (bin * seed) % 97;
  return row;
}

TEST(HistogramTables, OneImageIsABinAndACountALine) {
  // The flag picks this layout, not the number of rows: the file name test below passes one row
  // with false and gets the wide table.
  const std::string csv = engine::HistogramCsv({Row("a.png", std::nullopt, 3)}, true);
  std::string expected = "bin,count\n";
  for (int bin = 0; bin < keyer::kBins; ++bin)
    expected += std::to_string(bin) + "," + std::to_string(bin * 3 % 97) + "\n";
  EXPECT_EQ(csv, expected);
}

TEST(HistogramTables, SeveralAreARowAnImage) {
  const std::string csv = engine::HistogramCsv(
      {Row("plate.1001.exr", 1001, 1), Row("still.png", std::nullopt, 2)}, false);
  std::string header = "frame,file";
  for (int bin = 0; bin < keyer::kBins; ++bin) (header += ',') += std::to_string(bin);
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> all;
    // Only text ended by a newline becomes a line, so the count of 3 below also requires the last
    // row to end in one.
    for (std::size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
      all.push_back(csv.substr(at, end - at));
    return all;
  }();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], header);
  EXPECT_THAT(lines[1], ::testing::StartsWith("1001,plate.1001.exr,0,1,2,"));
  // A row without a frame keeps the column empty, so its line starts with a comma and the later
  // columns stay aligned.
  EXPECT_THAT(lines[2], ::testing::StartsWith(",still.png,0,2,4,"));
  // The last bin is 255 * 2 % 97 = 25.
  EXPECT_THAT(lines[2], ::testing::EndsWith(std::string(",").append(std::to_string(255 * 2 % 97))));
  for (const std::string& line : lines)
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 1 + keyer::kBins);
}

// A file name is data: whatever it holds, it stays one field of the format, one line of the
// CSV, no control character reaches a terminal, and no spreadsheet takes it for a formula.
TEST(HistogramTables, FileNamesAreQuotedAndEscaped) {
  struct Case {
    // The csv text includes the commas on both sides of the field, so a match proves where the
    // field starts and ends; the json text includes its quotes.
    std::string file, csv, json;
  };
  for (const Case& c : {
           Case{"a.png", ",a.png,", "\"a.png\""},
           Case{"a,b.png", ",\"a,b.png\",", "\"a,b.png\""},
           Case{"say \"hi\".png", ",\"say \"\"hi\"\".png\",", "\"say \\\"hi\\\".png\""},
           Case{"two\nlines.png", ",two\\nlines.png,", "\"two\\u000alines.png\""},
           Case{"=HYPERLINK(\"http://x\",\"y\").png",
                ",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\").png\",",
                "\"=HYPERLINK(\\\"http://x\\\",\\\"y\\\").png\""},
           Case{"+1.png", ",\"'+1.png\",", "\"+1.png\""},
           Case{"-2+3.png", ",\"'-2+3.png\",", "\"-2+3.png\""},
           Case{"@SUM(A1).png", ",\"'@SUM(A1).png\",", "\"@SUM(A1).png\""},
           Case{"\tx.png", ",\"'\\tx.png\",", "\"\\u0009x.png\""},
           Case{"\r=1.png", ",\"'\\r=1.png\",", "\"\\u000d=1.png\""},
           Case{"a=b-c.png", ",a=b-c.png,", "\"a=b-c.png\""},
           Case{"evil\x1b]0;title\x07.png", ",evil\\x1b]0;title\\x07.png,",
                "\"evil\\u001b]0;title\\u0007.png\""},
           Case{"del\x7f.png", ",del\\x7f.png,", "\"del\\u007f.png\""},
           Case{"back\\slash.png", ",back\\slash.png,", "\"back\\\\slash.png\""},
           Case{"caf\xc3\xa9.png", ",caf\xc3\xa9.png,", "\"caf\xc3\xa9.png\""},
           Case{"bad\xff.png", ",bad\xff.png,", "\"bad\\ufffd.png\""},
           Case{"cut\xc3", ",cut\xc3,", "\"cut\\ufffd\""},
           Case{"long\xc0\xaf.png", ",long\xc0\xaf.png,", "\"long\\ufffd\\ufffd.png\""},
           Case{"surrogate\xed\xa0\x80", ",surrogate\xed\xa0\x80,",
                "\"surrogate\\ufffd\\ufffd\\ufffd\""},
       }) {
    const std::vector<engine::HistogramRow> rows = {Row(c.file, 7, 1)};
    const std::string csv = engine::HistogramCsv(rows, false),
                      json = engine::HistogramJson(rows, "red");
    EXPECT_THAT(csv, HasSubstr("\n7" + c.csv + "0,1,2,")) << c.file;
    EXPECT_THAT(json, HasSubstr("{\"file\": " + c.json + ", \"frame\": 7")) << c.file;
    for (const std::string* text : {&csv, &json})
      for (const unsigned char b : *text) {
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << c.file << ": " << int{b};
      }
    // One newline ends the header and one the single row, so a newline from the name would make a
    // third.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << c.file;
  }
}

TEST(HistogramTables, JsonIsOneObjectWhateverTheNumberOfImages) {
  EXPECT_EQ(engine::HistogramJson({}, "luminance"),
            "{\"channel\": \"luminance\", \"images\": []}\n");
  const std::string json =
      engine::HistogramJson({Row("a.png", std::nullopt, 1), Row("b.png", 12, 1)}, "alpha");
  // A missing frame is written as null, not left out, so every image has the same keys.
  EXPECT_THAT(json, ::testing::StartsWith("{\"channel\": \"alpha\", \"images\": [\n  {\"file\": "
                                          "\"a.png\", \"frame\": null, \"bins\": [0, 1, 2, "));
  EXPECT_THAT(json, HasSubstr("\"frame\": 12, \"bins\": [0, 1, 2,"));
  // With seed 1 the last bin is 255 % 97 = 61.
  EXPECT_THAT(json, ::testing::EndsWith(", 61]}\n]}\n"));
  EXPECT_THAT(json, Not(HasSubstr("\t")));
}

}  // namespace
