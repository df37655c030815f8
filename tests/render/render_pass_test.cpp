// The render through the module's entry point, as the host issues it, against a small
// computation of the expected keying written here from the curve's shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "keyer/histogram.h"
#include "keyer/parameters.h"
#include "keyer/render.h"

namespace {

using hostsim::Image;
using keyer::BinTotal;
using keyer::KeyValues;
using keyer::Render;
using keyer::RenderResult;
using ::testing::Each;
using ::testing::IsEmpty;

// Renders small images through the loaded module with a simulated host and checks pixels,
// histogram, flags and progress calls. The Render helper sets the values, issues the command and
// gathers what came back; tests that need an odd world set the parameters and call the effect
// themselves. Expected results come from Key, Value, Multiply and Bin below, which use floating
// point or their own weights and share no arithmetic with the module. Images are filled with a
// marker byte before use, so a write outside the intended pixels shows. The fixture opens the
// effect before each test, and after closing it demands that the host saw no problem and no leak.
constexpr std::uint32_t kRefresh = bandkey::FlagRefreshControl;
// Fills gutters and outputs before a render. At 16 bits two of them make 0xC3C3 = 50115, above the
// full value of 32768, so no value drawn by RandomImage can be mistaken for it.
constexpr unsigned char kUntouched = 0xC3;

// The curve for B ≤ W, evaluated piece by piece on the depth's scale.
double Key(const KeyValues& p, std::uint32_t v, double full) {
  // Sliders are 0-255 at both depths: 60 stays 60 at 8 bits and becomes 7710 at 16.
  const auto scale = [full](int slider) { return std::floor(slider / 255.0 * full + 0.5); };
  const double b = scale(p.blackPoint), w = scale(p.whitePoint);
  const double bs = scale(p.blackSoftness), ws = scale(p.whiteSoftness);
  // Values outside band and ramps keep 0. With B = 60 and a softness of 30, value 45 gives (45 -
  // 30) x 255 / 30 = 127.5, cut to 127. A softness of 0 makes its ramp's condition impossible, so
  // nothing is divided by zero.
  double key = 0;
  if (v >= b && v <= w)
    key = full;
  else if (v < b && v >= b - bs)
    key = std::trunc((v - (b - bs)) * full / bs);
  else if (v > w && v <= w + ws)
    key = std::trunc((ws - (v - w)) * full / ws);
  // Inverted last, after the cut to whole numbers: 127 becomes 128.
  return p.invert ? full - key : key;
}

std::uint32_t Value(const Image& image, int x, int y, int channel) {
  using namespace hostsim;
  switch (channel) {
    case keyer::ChannelLuminance:
      // BT.601 luma in 1/32768ths, rounded to nearest; written out rather than taken from the
      // module, so that a wrong weight there shows here.
      return (9798u * image.At(x, y, kRed) + 19235u * image.At(x, y, kGreen) +
              3735u * image.At(x, y, kBlue) + 16384u) >>
             15;
    case keyer::ChannelRed:
      return image.At(x, y, kRed);
    case keyer::ChannelGreen:
      return image.At(x, y, kGreen);
    case keyer::ChannelBlue:
      return image.At(x, y, kBlue);
    // Stands for alpha, choice 5. Choices outside 1-5 have their own test and do not come here.
    default:
      return image.At(x, y, kAlpha);
  }
}

// Rounded to nearest: at 8 bits no ties occur; at 16 bits exact halves go down.
std::uint32_t Multiply(double key, std::uint32_t alpha, double full) {
  // The product fits a double exactly, and dividing by 32768 loses nothing, so the halves at 16
  // bits are true ones: 1.5 - 0.5 rounds up to 1.
  const double exact = key * alpha / full;
  return static_cast<std::uint32_t>(full == 255 ? std::floor(exact + 0.5) : std::ceil(exact - 0.5));
}

// At 8 bits the value is its own bin. At 16 bits halves go up, unlike in Multiply.
std::uint32_t Bin(std::uint32_t v, double full) {
  return static_cast<std::uint32_t>(std::floor(v * 255.0 / full + 0.5));
}

Image RandomImage(int width, int height, int depth, int gutter, std::uint32_t seed) {
  Image image(width, height, depth, gutter);
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> value(0, image.FullValue());
  // Before the pixels are set, so that the marker stays in the gutters alone.
  std::fill(image.Bytes().begin(), image.Bytes().end(), kUntouched);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) image.Set(x, y, c, value(random));
  return image;
}

// The input's size and depth with a gutter of its own, so that the two images can have rows of
// different lengths in memory.
Image BlankLike(const Image& input, int gutter = 0) {
  Image image(input.Width(), input.Height(), input.Depth(), gutter);
  std::fill(image.Bytes().begin(), image.Bytes().end(), kUntouched);
  return image;
}

// Every byte at or after `fromRow` (and every gutter byte) still holds the fill.
bool UntouchedFrom(const Image& image, int fromRow) {
  // Rows before `fromRow` are checked from the end of their pixels, later rows from their first
  // byte. The image's height therefore checks the gutters alone, and 0 the whole image.
  for (int y = 0; y < image.Height(); ++y)
    for (int b = (y >= fromRow ? 0 : image.Width() * image.PixelSize()); b < image.RowBytes(); ++b)
      if (image.Bytes()[static_cast<std::size_t>(y * image.RowBytes() + b)] != kUntouched)
        return false;
  return true;
}

class RenderPass : public ::testing::Test {
 protected:
  void SetUp() override { effect.Open(); }
  // Runs after a failed ASSERT too. Leaks are asked for after Close, since what the effect holds
  // while open is not yet a leak.
  void TearDown() override {
    effect.Close();
    EXPECT_THAT(effect.Problems(), IsEmpty());
    EXPECT_THAT(effect.Leaks(), IsEmpty());
  }

  // Declared before the effect that refers to it, and so destroyed after it.
  hostsim::Module module{BANDKEY_MODULE_PATH};
  hostsim::Effect effect{module};
};

struct KeyingCase {
  const char* name;
  int depth;
  KeyValues values;
};
void PrintTo(const KeyingCase& c, std::ostream* os) {
  *os << c.name;
}

class Keying : public RenderPass, public ::testing::WithParamInterface<KeyingCase> {};

// Every channel at both depths, with gutters of different widths on input and output, odd sizes
// and a soft band, against the computation above.
TEST_P(Keying, MatchesTheCurveAndCountsEveryPixel) {
  // 35 rows pass the progress step at row 32, and the different gutters show a walk that uses one
  // image's row length for the other.
  const KeyingCase& c = GetParam();
  const double full = c.depth == 16 ? 32768 : 255;
  Image input = RandomImage(37, 35, c.depth, 3, 1234);
  // A full copy, gutters included, to show that the render only reads its input.
  const Image original = input;
  Image output = BlankLike(input, 5);

  const RenderResult r = Render(effect, input, output, c.values);
  ASSERT_EQ(r.code, 0);
  // ASSERT, because the histogram is read through the optional from here on.
  ASSERT_TRUE(r.histogram.has_value());
  EXPECT_TRUE(r.histogram->valid);
  EXPECT_EQ(r.flags & kRefresh, kRefresh);
  EXPECT_EQ(input.Bytes(), original.Bytes()) << "the input was written";
  EXPECT_TRUE(UntouchedFrom(output, output.Height())) << "a gutter was written";

  std::array<std::int32_t, 256> bins{};
  for (int y = 0; y < input.Height(); ++y) {
    for (int x = 0; x < input.Width(); ++x) {
      const std::uint32_t v = Value(input, x, y, c.values.channel);
      ++bins[Bin(v, full)];
      for (int ch : {hostsim::kRed, hostsim::kGreen, hostsim::kBlue})
        ASSERT_EQ(output.At(x, y, ch), input.At(x, y, ch)) << x << "," << y;
      // The key scales the alpha the pixel already had and does not replace it: at 8 bits a key of
      // 127 on alpha 200 gives 99.6, so 100. When alpha is the chosen channel, the same value is
      // both looked up and scaled.
      const double key = Key(c.values, v, full);
      ASSERT_EQ(output.At(x, y, hostsim::kAlpha),
                Multiply(key, input.At(x, y, hostsim::kAlpha), full))
          << "pixel " << x << "," << y << ", value " << v << ", key " << key;
    }
  }
  // Compared bin by bin, not just in total, so a pixel counted in a neighbouring bin shows.
  EXPECT_EQ(r.histogram->bins, bins);
}

// Full key from 60 to 200 with ramps down to 30 and up to 230, so random pixels meet each part of
// the curve.
KeyValues Band(int channel, int invert = 0) {
  return {channel, 60, 200, 30, 30, invert};
}

// Choices 1-5 are luminance, red, green, blue and alpha. AllZero8 keeps just the pixels whose
// luminance is 0, where band and ramps have shrunk to one value.
INSTANTIATE_TEST_SUITE_P(
    EachChannel, Keying,
    ::testing::Values(KeyingCase{"Luminance8", 8, Band(1)}, KeyingCase{"Red8", 8, Band(2)},
                      KeyingCase{"Green8", 8, Band(3)}, KeyingCase{"Blue8", 8, Band(4)},
                      KeyingCase{"Alpha8", 8, Band(5)}, KeyingCase{"Inverted8", 8, Band(2, 1)},
                      KeyingCase{"Defaults8", 8, KeyValues{}},
                      KeyingCase{"AllZero8", 8, KeyValues{1, 0, 0, 0, 0, 0}},
                      KeyingCase{"Luminance16", 16, Band(1)}, KeyingCase{"Red16", 16, Band(2)},
                      KeyingCase{"Green16", 16, Band(3)}, KeyingCase{"Blue16", 16, Band(4)},
                      KeyingCase{"Alpha16", 16, Band(5)}, KeyingCase{"Inverted16", 16, Band(4, 1)},
                      KeyingCase{"Defaults16", 16, KeyValues{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderPass, DefaultsLeaveEveryPixelAsItWas) {
  for (int depth : {8, 16}) {
    Image input = RandomImage(19, 9, depth, 1, 5);
    Image output = BlankLike(input);
    ASSERT_EQ(Render(effect, input, output, KeyValues{}).code, 0);
    // The default band is the whole range, and a full key gives alpha back exactly. Pixel bytes
    // are compared because the input has a gutter and the output has none.
    EXPECT_EQ(output.PixelBytes(), input.PixelBytes()) << depth;
  }
}

// Two ways to a key of 0 everywhere: a black point of 200 above a white point of 100 with no
// softness leaves no band, and inverting the full range turns full into 0. Blue is checked to show
// that clearing alpha leaves colour alone.
TEST_F(RenderPass, BlackAboveWhiteOrInvertClearsEveryAlpha) {
  for (int depth : {8, 16}) {
    for (const KeyValues& values :
         {KeyValues{2, 200, 100, 0, 0, 0}, KeyValues{1, 0, 255, 0, 0, 1}}) {
      Image input = RandomImage(13, 3, depth, 0, 9);
      Image output = BlankLike(input);
      ASSERT_EQ(Render(effect, input, output, values).code, 0);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 13; ++x) {
          ASSERT_EQ(output.At(x, y, hostsim::kAlpha), 0u);
          ASSERT_EQ(output.At(x, y, hostsim::kBlue), input.At(x, y, hostsim::kBlue));
        }
    }
  }
}

// `progressRows` lists the rows at which the host must be called, in order.
struct SizeCase {
  int width, height;
  std::vector<std::int32_t> progressRows;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.width << " x " << c.height;
}

class Sizes : public RenderPass, public ::testing::WithParamInterface<SizeCase> {};

// Calls come at row 0 and each 32nd row after it, so 65 rows give 0, 32 and 64. Rows without
// pixels still count: 0 x 40 reports twice, while 5 x 0 has no row and reports nothing. An empty
// render still succeeds with a valid histogram.
TEST_P(Sizes, ReportProgressEveryThirtyTwoRows) {
  const SizeCase& c = GetParam();
  for (int depth : {8, 16}) {
    Image input = RandomImage(c.width, c.height, depth, 2, 3);
    Image output = BlankLike(input, 1);
    const RenderResult r = Render(effect, input, output, Band(1));
    ASSERT_EQ(r.code, 0);
    ASSERT_TRUE(r.histogram.has_value());
    EXPECT_TRUE(r.histogram->valid);
    EXPECT_EQ(r.flags & kRefresh, kRefresh);
    EXPECT_EQ(BinTotal(r), std::int64_t{c.width} * c.height);
    std::vector<std::int32_t> rows;
    for (const auto& call : r.progress) {
      rows.push_back(call.row);
      EXPECT_EQ(call.height, c.height);
    }
    EXPECT_EQ(rows, c.progressRows) << depth << "-bit";
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, Sizes,
                         ::testing::Values(SizeCase{0, 0, {}}, SizeCase{5, 0, {}},
                                           SizeCase{0, 40, {0, 32}}, SizeCase{1, 1, {0}},
                                           SizeCase{1, 33, {0, 32}}, SizeCase{9, 65, {0, 32, 64}},
                                           SizeCase{3, 1, {0}}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST_F(RenderPass, AStopAtRowThirtyTwoLeavesThePartialCounts) {
  for (int depth : {8, 16}) {
    Image input = RandomImage(11, 70, depth, 1, 8);
    Image output = BlankLike(input, 2);
    // The host's progress call answers -7 at row 32, and the render must hand that same code back.
    effect.StopAtRow(32, -7);
    const RenderResult r = Render(effect, input, output, KeyValues{});
    EXPECT_EQ(r.code, -7);
    ASSERT_TRUE(r.histogram.has_value());
    // The counts so far stay readable but are marked not valid, and no refresh of the control is
    // asked for.
    EXPECT_FALSE(r.histogram->valid);
    EXPECT_EQ(r.flags & kRefresh, 0u);
    // Row 32 is keyed and counted before the host is asked, so rows 0-32 are in: 33 rows of 11
    // pixels.
    EXPECT_EQ(BinTotal(r), 11 * 33);
    ASSERT_EQ(r.progress.size(), 2u);
    for (int y = 0; y <= 32; ++y)
      for (int x = 0; x < 11; ++x)
        ASSERT_EQ(output.At(x, y, hostsim::kRed), input.At(x, y, hostsim::kRed));
    EXPECT_TRUE(UntouchedFrom(output, 33)) << "rows after the stop were written";
    // The effect is shared by both depths, so the stop is moved out of reach before the next one.
    effect.StopAtRow(INT32_MAX, 0);
  }
}

TEST_F(RenderPass, AChannelOutsideTheChoicesWritesNothingAndSucceeds) {
  // The nearest numbers on either side of the choices 1-5. No row is walked, so there is no
  // progress call and each bin is 0, yet the result counts as valid and the control is refreshed.
  for (int channel : {0, 6}) {
    Image input = RandomImage(8, 4, 8, 0, 2);
    Image output = BlankLike(input);
    const RenderResult r = Render(effect, input, output, Band(channel));
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(r.histogram.has_value());
    EXPECT_TRUE(r.histogram->valid);
    EXPECT_EQ(r.flags & kRefresh, kRefresh);
    EXPECT_THAT(r.histogram->bins, Each(0));
    EXPECT_TRUE(UntouchedFrom(output, 0));
    EXPECT_THAT(r.progress, IsEmpty());
  }
}

TEST_F(RenderPass, MakesTheStoreWhenThereIsNone) {
  // Flattening leaves the effect without its store, as the null handle confirms, so the render has
  // to make a new one to put the histogram in.
  ASSERT_EQ(effect.SequenceFlatten(), 0);
  ASSERT_EQ(effect.SequenceHandle(), nullptr);
  Image input = RandomImage(6, 6, 8, 0, 4);
  Image output = BlankLike(input);
  const RenderResult r = Render(effect, input, output, KeyValues{});
  EXPECT_EQ(r.code, 0);
  ASSERT_TRUE(r.histogram.has_value()) << "no store of the tag and size";
  EXPECT_TRUE(r.histogram->valid);
  EXPECT_EQ(BinTotal(r), 36);
}

TEST_F(RenderPass, AFailedStoreWritesNothingElse) {
  ASSERT_EQ(effect.SequenceFlatten(), 0);
  // The count so far plus one aims at the next NewHandle call, the one for the store that
  // flattening removed.
  effect.FaultPlan().FailAt("NewHandle", effect.FaultPlan().Count("NewHandle") + 1, 0);
  Image input = RandomImage(6, 6, 8, 0, 4);
  Image output = BlankLike(input);
  const RenderResult r = Render(effect, input, output, KeyValues{});
  EXPECT_EQ(r.code, bandkey::ErrMemoryFull);
  EXPECT_FALSE(r.histogram.has_value());
  EXPECT_EQ(r.flags & kRefresh, 0u);
  EXPECT_EQ(r.flags & bandkey::FlagShowMessage, bandkey::FlagShowMessage);
  EXPECT_EQ(effect.ReturnMessage(), "Not enough memory to execute Bandkey");
  // The store comes before the pixels: when it cannot be made, the output keeps its marker and the
  // host gets no progress call.
  EXPECT_TRUE(UntouchedFrom(output, 0));
  EXPECT_THAT(r.progress, IsEmpty());
}

// Bit 0 of the output world's flags alone says the depth: an input world that claims otherwise
// is read at the output's depth, and the output's other bits do not count.
TEST_F(RenderPass, OnlyTheOutputFlagChoosesTheDepth) {
  Image input = RandomImage(4, 2, 16, 0, 6);
  Image output = BlankLike(input);
  // The steps are written out here because the worlds' flags have to be changed between setting
  // the values and the call.
  keyer::SetValues(effect, Band(2));
  bandkey::PixelWorld inputWorld = input.World();
  inputWorld.WorldFlags = 0;
  effect.Param(keyer::ParamInput).u.World = inputWorld;
  bandkey::PixelWorld outputWorld = output.World();
  // Every bit is set, the depth bit among them, so the render is 16-bit although the input's flags
  // say 8.
  outputWorld.WorldFlags = ~0u;
  ASSERT_EQ(effect.Call(bandkey::HostCommand::Render, nullptr, &outputWorld), 0);
  std::array<std::int32_t, 256> bins{};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) ++bins[Bin(input.At(x, y, hostsim::kRed), 32768)];
  ASSERT_TRUE(keyer::ReadHistogram(effect).has_value());
  EXPECT_EQ(keyer::ReadHistogram(effect)->bins, bins);

  // The reverse: the input claims 16 bits, and the output has every bit but that one, so both are
  // read at 8. Bins are then the red values themselves.
  Image input8 = RandomImage(4, 2, 8, 0, 6);
  Image output8 = BlankLike(input8);
  inputWorld = input8.World();
  inputWorld.WorldFlags = bandkey::WorldFlagDeep;
  effect.Param(keyer::ParamInput).u.World = inputWorld;
  outputWorld = output8.World();
  outputWorld.WorldFlags = ~bandkey::WorldFlagDeep;
  ASSERT_EQ(effect.Call(bandkey::HostCommand::Render, nullptr, &outputWorld), 0);
  bins.fill(0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) ++bins[input8.At(x, y, hostsim::kRed)];
  EXPECT_EQ(keyer::ReadHistogram(effect)->bins, bins);
}

// Sizes the host should not pass: the walk keeps to what both worlds have.
TEST_F(RenderPass, WalksOnlyWhatInputAndOutputShare) {
  for (int depth : {8, 16}) {
    // 5 x 4 against 9 x 7 share 20 pixels. Output pixels beyond them must keep the marker, which
    // reads as 0xC3 x 257 at 16 bits.
    Image input = RandomImage(5, 4, depth, 0, 10);
    Image output = BlankLike(Image(9, 7, depth));
    const RenderResult r = Render(effect, input, output, KeyValues{});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(BinTotal(r), 20);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        ASSERT_EQ(output.At(x, y, hostsim::kGreen), x < 5 && y < 4
                                                        ? input.At(x, y, hostsim::kGreen)
                                                        : kUntouched * (depth == 16 ? 257u : 1u))
            << x << "," << y;

    // The other way round, the output is the smaller one and sets the limit.
    Image wide = RandomImage(9, 7, depth, 0, 11);
    Image narrow = BlankLike(Image(5, 4, depth));
    EXPECT_EQ(BinTotal(Render(effect, wide, narrow, KeyValues{})), 20);
  }
}

TEST_F(RenderPass, NegativeSizesCountAsZero) {
  Image input = RandomImage(4, 4, 8, 0, 12);
  Image output = BlankLike(input);
  keyer::SetValues(effect, KeyValues{});
  effect.Param(keyer::ParamInput).u.World = input.World();
  // One side negative at a time, and in the output world alone; the input stays a good 4 x 4.
  for (const auto& [width, height] : {std::pair{-4, 4}, std::pair{4, -4}}) {
    bandkey::PixelWorld world = output.World();
    world.Width = width;
    world.Height = height;
    // The effect collects calls over all its renders, so each case counts from here.
    const std::size_t before = effect.ProgressCalls().size();
    ASSERT_EQ(effect.Call(bandkey::HostCommand::Render, nullptr, &world), 0);
    const std::optional<keyer::Histogram> histogram = keyer::ReadHistogram(effect);
    ASSERT_TRUE(histogram.has_value());
    EXPECT_THAT(histogram->bins, Each(0));
    EXPECT_TRUE(histogram->valid);
    // With the width at zero the 4 rows are still gone through, with a call at row 0; with the
    // height at zero there is no row to report.
    EXPECT_EQ(effect.ProgressCalls().size() - before, height > 0 ? 1u : 0u);
  }
  EXPECT_TRUE(UntouchedFrom(output, 0));
}

TEST_F(RenderPass, AWorldWithoutPixelsIsNotWalked) {
  Image input = RandomImage(4, 4, 16, 0, 13);
  Image output = BlankLike(input);
  keyer::SetValues(effect, KeyValues{});
  bandkey::PixelWorld inputWorld = input.World();
  // The sizes still say 4 x 4, so the null pointer alone must stop the walk. The call succeeds
  // with empty counts.
  inputWorld.Data = nullptr;
  effect.Param(keyer::ParamInput).u.World = inputWorld;
  bandkey::PixelWorld world = output.World();
  ASSERT_EQ(effect.Call(bandkey::HostCommand::Render, nullptr, &world), 0);
  ASSERT_TRUE(keyer::ReadHistogram(effect).has_value());
  EXPECT_THAT(keyer::ReadHistogram(effect)->bins, Each(0));
  EXPECT_TRUE(UntouchedFrom(output, 0));
}

// Bottom-up worlds: Data is the first row, at the highest address, and each next row lies
// RowBytes (negative) further on. Rows a whole number of pixels apart are keyed row for row; rows
// that are not are still walked only within the memory the worlds span, which the sanitizers
// watch on the input and the guard bytes around the output show.
TEST_F(RenderPass, BottomUpWorldsStayWithinTheirRows) {
  constexpr int kWidth = 5, kHeight = 6;
  constexpr std::size_t kGuard = 64;
  struct Case {
    int depth, extraBytes;
  };
  // Extra bytes of 0 or 4 at 8 bits, and 0 at 16, keep rows a whole number of pixels apart; 2 and
  // 6 do not.
  for (const Case& c : {Case{8, 0}, Case{8, 2}, Case{8, 4}, Case{16, 0}, Case{16, 6}}) {
    const int pixelSize = c.depth == 16 ? 8 : 4;
    const int rowBytes = kWidth * pixelSize + c.extraBytes;
    // From the lowest row's first byte to the end of the highest row's pixels, without padding
    // after it: rows of 22 bytes give 22 x 5 + 20 = 130.
    const std::size_t span = std::size_t(rowBytes) * (kHeight - 1) + kWidth * pixelSize;
    // The input has exactly the span, so a read outside it leaves the allocation. The output lies
    // between two guards of 64 marker bytes.
    std::vector<unsigned char> input(span), output(kGuard + span + kGuard, kUntouched);
    std::mt19937 random(static_cast<std::uint32_t>(rowBytes));
    for (unsigned char& b : input) b = static_cast<unsigned char>(random());

    const auto world = [&](unsigned char* lowest) {
      bandkey::PixelWorld w{};
      w.WorldFlags = c.depth == 16 ? bandkey::WorldFlagDeep : 0;
      // The first row is the highest in memory, and the negative RowBytes leads down from it to
      // `lowest` at the last row.
      w.Data = lowest + std::size_t(rowBytes) * (kHeight - 1);
      w.RowBytes = -rowBytes;
      w.Width = kWidth;
      w.Height = kHeight;
      return w;
    };
    keyer::SetValues(effect, KeyValues{});
    effect.Param(keyer::ParamInput).u.World = world(input.data());
    bandkey::PixelWorld outputWorld = world(output.data() + kGuard);
    ASSERT_EQ(effect.Call(bandkey::HostCommand::Render, nullptr, &outputWorld), 0);

    const std::string what =
        std::to_string(c.depth) + "-bit, rows " + std::to_string(rowBytes) + " bytes apart";
    const std::optional<keyer::Histogram> histogram = keyer::ReadHistogram(effect);
    ASSERT_TRUE(histogram.has_value()) << what;
    // All 30 pixels are counted even when the rows do not lie whole pixels apart.
    EXPECT_EQ(histogram->Total(), kWidth * kHeight) << what;
    EXPECT_TRUE(std::all_of(output.begin(), output.begin() + kGuard,
                            [](unsigned char b) { return b == kUntouched; }) &&
                std::all_of(output.end() - kGuard, output.end(),
                            [](unsigned char b) { return b == kUntouched; }))
        << "written outside the output, " << what;
    if (c.extraBytes % pixelSize == 0) {
      // The defaults keep every pixel, so each output row is its input row.
      for (int y = 0; y < kHeight; ++y) {
        // Row y counts from the top, so its offset from the lowest address is that of row 5 - y.
        const std::size_t row = std::size_t(rowBytes) * (kHeight - 1 - y);
        EXPECT_TRUE(std::equal(input.begin() + row, input.begin() + row + kWidth * pixelSize,
                               output.begin() + kGuard + row))
            << "row " << y << ", " << what;
      }
    }
  }
}

// Values above the host's 16-bit full scale are keyed and counted as the full value.
TEST_F(RenderPass, SixteenBitValuesAboveFullCountAsFull) {
  Image input(3, 1, 16);
  // Alpha comes first, then red, the channel keyed here. The three reds are above full, the
  // largest a 16-bit field holds, and exactly full.
  input.SetPixel(0, 0, 32768, 40000, 0, 0);
  input.SetPixel(1, 0, 65535, 65535, 0, 0);
  input.SetPixel(2, 0, 32768, 32768, 0, 0);
  Image output = BlankLike(input);
  // The key is full only at the top value, so a clamp shows as alpha kept.
  const RenderResult r = Render(effect, input, output, KeyValues{2, 255, 255, 0, 0, 0});
  ASSERT_EQ(r.code, 0);
  ASSERT_TRUE(r.histogram.has_value());
  EXPECT_EQ(r.histogram->bins[255], 3);
  EXPECT_EQ(output.At(0, 0, hostsim::kAlpha), 32768u);
  // The limit holds for the value looked up and counted, not for what is written: a full key
  // leaves an alpha of 65535 as it was, and red is copied unchanged.
  EXPECT_EQ(output.At(1, 0, hostsim::kAlpha), 65535u);
  EXPECT_EQ(output.At(1, 0, hostsim::kRed), 65535u);
  EXPECT_EQ(output.At(2, 0, hostsim::kAlpha), 32768u);
}

// 16384 x 255 / 32768 is exactly 127.5; cutting it or rounding halves down would count it in bin
// 127.
TEST_F(RenderPass, SixteenBitHalfGoesToBinOneTwentyEight) {
  Image input(1, 1, 16);
  input.SetPixel(0, 0, 32768, 16384, 0, 0);
  Image output = BlankLike(input);
  const RenderResult r = Render(effect, input, output, Band(2));
  ASSERT_TRUE(r.histogram.has_value());
  EXPECT_EQ(r.histogram->bins[128], 1);
}

}  // namespace
