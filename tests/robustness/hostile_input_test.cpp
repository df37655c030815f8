// A host that sends nonsense: parameter values far outside their ranges, worlds of mismatched
// sizes, events anywhere with arbitrary continuation slots. The module must neither crash nor
// touch memory it was not given (the sanitizers watch the dev build), must write only inside the
// output's pixels, and must give back everything it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>

#include "hostsim/control.h"
#include "hostsim/drawing.h"
#include "hostsim/image.h"
#include "keyer/parameters.h"
#include "keyer/render.h"
#include "support/module.h"

namespace {

using namespace bandkey;
using testing_support::ExpectCleanEnd;
using testing_support::TheModule;

// A fixed seed gives the same sequence on each run of one build, so the round number in a failure
// message is enough to find that round again.
constexpr unsigned kSeed = 20261222;

// One value in three comes from the edge table, where limits and neighbours such as 255 and 256
// sit; the others run from -150 to 449. The remainder is cast to a signed type before 150 is taken
// off, so it can go below zero.
std::int32_t AnyValue(std::mt19937& random) {
  static const std::int32_t kEdges[] = {INT32_MIN, -100000, -256, -1,  0,     1,     127,      128,
                                        254,       255,     256,  300, 32768, 65535, INT32_MAX};
  if (random() % 3 == 0) return kEdges[random() % std::size(kEdges)];
  return static_cast<std::int32_t>(random() % 600) - 150;
}

// The channel runs from -1 to 6, one step past each end of the 1 to 5 that the render test counts
// bins for.
keyer::KeyValues AnyValues(std::mt19937& random) {
  keyer::KeyValues v;
  v.channel = static_cast<std::int32_t>(random() % 8) - 1;
  v.blackPoint = AnyValue(random);
  v.whitePoint = AnyValue(random);
  v.blackSoftness = AnyValue(random);
  v.whiteSoftness = AnyValue(random);
  v.invert = AnyValue(random);
  return v;
}

TEST(HostileHost, RendersWithAnyValuesAndSizesStayInTheirImages) {
  std::mt19937 random(kSeed);
  hostsim::Effect effect(TheModule());
  effect.Open();
  for (int round = 0; round < 300; ++round) {
    const int depth = random() % 2 ? 16 : 8;
    // Each side is drawn separately from 0 to 39, so either image may be empty, or larger than the
    // other in one direction and smaller in the other. Only the depth is common to both.
    hostsim::Image input(static_cast<int>(random() % 40), static_cast<int>(random() % 40), depth,
                         static_cast<int>(random() % 3));
    hostsim::Image output(static_cast<int>(random() % 40), static_cast<int>(random() % 40), depth,
                          static_cast<int>(random() % 3));
    for (auto& b : input.Bytes()) b = static_cast<unsigned char>(random());
    // One repeated byte reads back as 0xEE at 8 bits and 0xEEEE at 16, whatever the byte order.
    std::fill(output.Bytes().begin(), output.Bytes().end(), 0xEE);
    const keyer::KeyValues values = AnyValues(random);

    const keyer::RenderResult result = keyer::Render(effect, input, output, values);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(result.code, 0);
    // Gutters and everything outside the shared rectangle keep what the host put there.
    for (int y = 0; y < output.Height(); ++y) {
      for (int x = 0; x < output.Width(); ++x) {
        // With an input of 10 by 5 and an output of 12 by 8, columns 10 and 11 and rows 5 to 7
        // must still hold the fill.
        if (x < input.Width() && y < input.Height()) continue;
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(output.At(x, y, c), depth == 16 ? 0xEEEEu : 0xEEu) << x << "," << y;
      }
    }
    const std::size_t rowPixels = static_cast<std::size_t>(output.Width()) * output.PixelSize();
    for (int y = 0; y < output.Height(); ++y)
      for (std::size_t at = rowPixels; at < static_cast<std::size_t>(output.RowBytes()); ++at)
        ASSERT_EQ(output.Bytes()[static_cast<std::size_t>(y) * output.RowBytes() + at], 0xEE);
    // On these channels each shared pixel is counted once, so an empty shared rectangle must total
    // 0. Other channel values carry no expectation about the bins.
    if (values.channel >= 1 && values.channel <= 5) {
      const std::int64_t shared = std::int64_t{std::min(input.Width(), output.Width())} *
                                  std::min(input.Height(), output.Height());
      EXPECT_EQ(keyer::BinTotal(result), shared);
    }
  }
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(HostileHost, EventsAnywhereWithAnySlotsAndValues) {
  std::mt19937 random(kSeed + 1);
  hostsim::Effect effect(TheModule());
  effect.Open();
  hostsim::ControlHost control(effect);
  hostsim::Recorder recorder;
  // One effect and one control last through all the rounds, so whatever an event leaves behind
  // meets the next one, and a drag can come without a click before it.
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    keyer::SetValues(effect, AnyValues(random));
    if (random() % 4 == 0) control.SetFrame(AnyValue(random), AnyValue(random));
    ControlEvent& e = control.Record();
    // About half the slots get numbers up to 52 bits wide, the rest small ones from -1 to 5.
    for (auto& slot : e.ContinuationSlots)
      slot = random() % 2 ? static_cast<std::int64_t>(random()) << 20 | random()
                          : static_cast<std::int64_t>(random() % 6) - 1;
    e.ElementIndex = random() % 5 == 0 ? static_cast<std::int32_t>(random() % 4) : 2;
    control.Context().WindowKind = random() % 5 == 0 ? static_cast<std::int32_t>(random() % 4) : 2;
    e.WhereH = AnyValue(random);
    e.WhereV = AnyValue(random);
    switch (random() % 4) {
      case 0:
        control.Click(e.WhereH, e.WhereV);
        break;
      case 1:
        control.Drag(e.WhereH, e.WhereV);
        break;
      case 2:
        control.Draw(recorder);
        recorder.Clear();
        break;
      default:
        // Event kinds from -2 to 7.
        control.Send(static_cast<std::int32_t>(random() % 10) - 2);
    }
    // Checked in each round, so the trace names the first round that went wrong.
    ASSERT_TRUE(effect.Problems().empty()) << testing_support::Join(effect.Problems());
  }
  // Closing comes first: what the module still holds counts as kept only once its life is over.
  effect.Close();
  ExpectCleanEnd(effect);
}

}  // namespace
