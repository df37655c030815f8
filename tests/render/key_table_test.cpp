// Key curve tables: worked curves at both depths, and the promise that every entry, and nothing
// outside the table, is written for any input values.
#include "render/key_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "host/parameters.h"

namespace bandkey {
namespace {

// Builds key tables with FillKeyTable and compares them with worked entries, then with themselves
// for a thousand arbitrary curves. A table has one entry for each channel value, 0-255 or 0-32768,
// holding the key for that value. The worked cases go through one parameterised test that checks
// flat stretches as runs and ramps as single points. A further test starts from the host's
// parameter records, so that KeyCurveOf and the fill are checked together.
struct EntryRun {
  int first, last, value;
};
struct Point {
  int index, value;
};
// Runs include both ends. An entry that is in neither `runs` nor `points` is not checked, so a
// case lists the corners of its curve. `depth` is 8 or 16 and picks the table, while the curve's
// own numbers stay on the 0-255 slider scale.
struct CurveCase {
  const char* name;
  KeyCurve curve;
  int depth;
  std::vector<EntryRun> runs;
  std::vector<Point> points;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CurveCase& c, std::ostream* os) {
  *os << c.name;
}

// The ramp values as a run of points starting at `first`.
std::vector<Point> PointsFrom(int first, std::vector<int> values) {
  std::vector<Point> points;
  for (int v : values) points.push_back({first++, v});
  return points;
}

// Widened to int so that one set of cases serves both depths. The tables are built on the heap
// because the 16-bit one has 32769 entries.
std::vector<int> Table(const CurveCase& c) {
  if (c.depth == 8) {
    auto table = std::make_unique<KeyTable8>();
    FillKeyTable<Pixel8>(c.curve, *table);
    return {table->begin(), table->end()};
  }
  auto table = std::make_unique<KeyTable16>();
  FillKeyTable<Pixel16>(c.curve, *table);
  return {table->begin(), table->end()};
}

class KeyCurves : public ::testing::TestWithParam<CurveCase> {};

TEST_P(KeyCurves, HaveTheirShape) {
  const CurveCase& c = GetParam();
  const std::vector<int> table = Table(c);
  // A run can cover thousands of entries, so its first wrong one ends the test; wrong points are
  // all reported.
  for (const EntryRun& run : c.runs)
    for (int i = run.first; i <= run.last; ++i) ASSERT_EQ(table[i], run.value) << "entry " << i;
  for (const Point& p : c.points) EXPECT_EQ(table[p.index], p.value) << "entry " << p.index;
}

// Curve: {black point, white point, black softness, white softness}, invert.
INSTANTIATE_TEST_SUITE_P(
    Worked, KeyCurves,
    ::testing::Values(
        CurveCase{"Defaults8", {{0, 255, 0, 0}, false}, 8, {{0, 255, 255}}, {}},
        CurveCase{"Defaults16", {{0, 255, 0, 0}, false}, 16, {{0, 32768, 32768}}, {}},
        CurveCase{"AllZero", {{0, 0, 0, 0}, false}, 8, {{1, 255, 0}}, {{0, 255}}},
        CurveCase{"AllZeroInverted", {{0, 0, 0, 0}, true}, 8, {{1, 255, 255}}, {{0, 0}}},
        CurveCase{
            "OnePoint8", {{128, 128, 0, 0}, false}, 8, {{0, 127, 0}, {129, 255, 0}}, {{128, 255}}},
        CurveCase{"OnePoint16",
                  {{128, 128, 0, 0}, false},
                  16,
                  {{0, 16447, 0}, {16449, 32768, 0}},
                  {{16448, 32768}}},
        CurveCase{"SoftBand8",
                  {{100, 200, 10, 10}, false},
                  8,
                  {{0, 90, 0}, {100, 200, 255}, {210, 255, 0}},
                  [] {
                    // The black ramp starts at 100 - 10 = 90 and climbs by 255 / 10 a step, cut to
                    // whole numbers: entry 91 is 25.5, so 25, and entry 93 is 76.5, so 76.
                    auto p = PointsFrom(91, {25, 51, 76, 102, 127, 153, 178, 204, 229});
                    // The same ramp falling from the white point: entry 201 is 9 x 25.5 = 229.5,
                    // so 229.
                    auto w = PointsFrom(201, {229, 204, 178, 153, 127, 102, 76, 51, 25});
                    p.insert(p.end(), w.begin(), w.end());
                    return p;
                  }()},
        CurveCase{"SoftBand16",
                  {{100, 200, 10, 10}, false},
                  16,
                  {{0, 11565, 0}, {12850, 25700, 32768}, {26985, 32768, 0}},
                  {{11566, 25}, {26984, 25}}},
        CurveCase{"BlackAboveWhiteHard", {{200, 100, 0, 0}, false}, 8, {{0, 255, 0}}, {}},
        CurveCase{"BlackAboveWhiteSoft",
                  {{200, 100, 50, 50}, false},
                  8,
                  {{0, 99, 0}, {150, 255, 0}},
                  {{100, 255}, {101, 249}, {149, 5}}},
        CurveCase{"BlackRampUpToWhite",
                  {{150, 100, 60, 0}, false},
                  8,
                  {{0, 89, 0}, {101, 255, 0}},
                  PointsFrom(90, {0, 4, 8, 12, 17, 21, 25, 29, 34, 38, 42})},
        CurveCase{"BlackRampCutByWhiteRamp",
                  {{150, 100, 60, 10}, false},
                  8,
                  {{0, 89, 0}, {110, 255, 0}},
                  [] {
                    // The black ramp climbs from 90 by 255 / 60 = 4.25 a step, but the white ramp
                    // takes over at the white point: entry 100 is 255, not the 42 that the case
                    // before has there, and entry 101 is 229.
                    auto p = PointsFrom(90, {0, 4, 8, 12, 17, 21, 25, 29, 34, 38, 255, 229});
                    // The white ramp's last step above zero, 25.5 cut to 25; the run from 110 on
                    // is clear.
                    p.push_back({109, 25});
                    return p;
                  }()},
        CurveCase{"BlackRampCutAtZero",
                  {{10, 20, 50, 50}, false},
                  8,
                  {{10, 20, 255}, {70, 255, 0}},
                  {{0, 204}, {9, 249}, {21, 249}}},
        CurveCase{"WhiteRampCutAtTop",
                  {{250, 253, 5, 5}, false},
                  8,
                  {{250, 253, 255}},
                  {{254, 204}, {255, 153}}},
        CurveCase{"InvertedSoftBand",
                  {{100, 200, 3, 3}, true},
                  8,
                  {{0, 97, 255}, {100, 200, 0}, {203, 255, 255}},
                  {{98, 170}, {99, 85}, {201, 85}, {202, 170}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyTable, TheCurveComesFromTheSliderAndCheckboxRecords) {
  std::vector<ParamRecord> records(ParamTotal);
  // The host hands over an array of pointers to records, not the records in a row.
  std::vector<ParamRecord*> params;
  for (auto& r : records) params.push_back(&r);
  records[ParamBlackPoint].u.slider.Value = 100;
  records[ParamWhitePoint].u.slider.Value = 200;
  records[ParamBlackSoftness].u.slider.Value = 10;
  records[ParamWhiteSoftness].u.slider.Value = 10;
  records[ParamInvert].u.checkbox.Value = 7;  // any non-zero value is on

  const KeyCurve curve = KeyCurveOf(params.data());
  EXPECT_TRUE(curve.invert);
  KeyTable8 table8{};
  KeyTable16 table16{};
  FillKeyTable<Pixel8>(curve, table8);
  FillKeyTable<Pixel16>(curve, table16);
  // The soft band of the worked cases, inverted: full value minus key. At 16 bits the black ramp
  // is 1285 wide and starts at 11565, so entry 11566 is 32768 / 1285 = 25.5, cut to 25, before
  // inverting.
  EXPECT_EQ(table8[91], 255 - 25);
  EXPECT_EQ(table8[150], 0);
  EXPECT_EQ(table16[11566], 32768 - 25);
  EXPECT_EQ(table16[20000], 0);
}

// Whatever the values, two builds over differently filled buffers agree (so every entry was
// written), every entry is within 0-M, and (under the sanitizers) nothing outside was touched.
template <class Pixel>
void ExpectEveryEntryWritten(const KeyCurve& curve, int full) {
  using Table = typename PixelTraits<Pixel>::KeyTable;
  // Each on the heap by itself, where the address sanitizer notices a write past either end.
  auto a = std::make_unique<Table>();
  auto b = std::make_unique<Table>();
  a->fill(0);
  b->fill(static_cast<typename Table::value_type>(~0u));
  FillKeyTable<Pixel>(curve, *a);
  FillKeyTable<Pixel>(curve, *b);
  ASSERT_EQ(*a, *b) << curve.key.blackPoint << " " << curve.key.whitePoint << " "
                    << curve.key.blackSoftness << " " << curve.key.whiteSoftness;
  for (auto e : *a) ASSERT_LE(int(e), full);
}

TEST(KeyTable, EveryEntryIsWrittenForAnyValues) {
  // A fixed seed: the same curves come on each run, so a failure can be repeated.
  std::mt19937 random(20261222);
  // The ends of int make sums and differences of points and softness overflow if they are taken in
  // 32 bits; the others sit on and beside the edges of the slider range.
  const std::vector<i32> extremes = {INT_MIN, -1000000, -300, -1,    0,      1,
                                     254,     255,      256,  40000, INT_MAX};
  std::uniform_int_distribution<i32> wide(-600, 600);
  std::uniform_int_distribution<std::size_t> pick(0, extremes.size() - 1);
  for (int n = 0; n < 1000; ++n) {
    // Every third curve draws from the extremes, the others from -600 to 600, where ramps often
    // cross 0 or 255. Inversion alternates with n, so both kinds of curve meet it on and off.
    const auto value = [&] { return n % 3 == 0 ? extremes[pick(random)] : wide(random); };
    const KeyCurve curve{{value(), value(), value(), value()}, n % 2 == 1};
    ExpectEveryEntryWritten<Pixel8>(curve, 255);
    ExpectEveryEntryWritten<Pixel16>(curve, 32768);
    // A failed ASSERT leaves only the helper it stands in, so the loop has to ask and stop itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace bandkey
