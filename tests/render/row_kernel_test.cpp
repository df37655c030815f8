// The fast row functions against the portable ones: the same output bytes and the same counts
// over random rows, tables, widths and output addresses, with and without streaming stores,
// including 16-bit values above the full scale.
#include "render/row_kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/parameters.h"

namespace bandkey {
namespace {

std::vector<u32> Sums(const HistogramCounts& counts) {
  std::vector<u32> sums(256, 0);
  for (const auto& lane : counts.lanes)
    for (int i = 0; i < 256; ++i) sums[i] += lane[i];
  return sums;
}

template <class Pixel, class Table>
void ExpectSameRows(KeyRowFunction<Pixel> (*portable)(i32),
                    KeyRowFunction<Pixel> (*fast)(i32, bool), void (*fill)(const KeyCurve&, Table&),
                    u32 channelTop) {
  if (fast(ChannelLuminance, false) == nullptr) GTEST_SKIP() << "this CPU has no fast path";
  std::mt19937 random(7);
  std::uniform_int_distribution<u32> channelValue(0, channelTop);
  std::uniform_int_distribution<i32> slider(0, 255);
  std::uniform_int_distribution<i32> widthOf(0, 300);
  auto table = std::make_unique<Table>();

  for (int n = 0; n < 400; ++n) {
    const i32 channel = ChannelLuminance + n % 5;
    fill(KeyCurve{slider(random), slider(random), slider(random) / 4, slider(random) / 4,
                  n % 7 == 0},
         *table);
    const i32 width = n < 20 ? n : widthOf(random);
    // Flat runs as well as noise, as real pictures have both.
    std::vector<Pixel> source(static_cast<std::size_t>(width));
    const bool flat = n % 4 == 0;
    const Pixel first{static_cast<decltype(Pixel::A)>(channelValue(random)),
                      static_cast<decltype(Pixel::A)>(channelValue(random)),
                      static_cast<decltype(Pixel::A)>(channelValue(random)),
                      static_cast<decltype(Pixel::A)>(channelValue(random))};
    for (Pixel& p : source) {
      p = flat ? first
               : Pixel{static_cast<decltype(Pixel::A)>(channelValue(random)),
                       static_cast<decltype(Pixel::A)>(channelValue(random)),
                       static_cast<decltype(Pixel::A)>(channelValue(random)),
                       static_cast<decltype(Pixel::A)>(channelValue(random))};
    }
    // Outputs at every offset from a cache line, as far as the pixel's alignment allows.
    const std::size_t offset = alignof(Pixel) * static_cast<std::size_t>(n % 32);
    const std::size_t bytes = source.size() * sizeof(Pixel);
    std::vector<unsigned char> expected(bytes + 64, 0x5A), actual(bytes + 64, 0x5A);
    const bool stream = n % 2 == 1;
    HistogramCounts expectedCounts{}, actualCounts{};
    portable(channel)(source.data(), reinterpret_cast<Pixel*>(expected.data() + offset), width,
                      *table, expectedCounts);
    fast(channel, stream)(source.data(), reinterpret_cast<Pixel*>(actual.data() + offset), width,
                          *table, actualCounts);
    ASSERT_EQ(expected, actual) << "channel " << channel << ", width " << width << ", offset "
                                << offset << (stream ? ", streaming" : "");
    ASSERT_EQ(Sums(expectedCounts), Sums(actualCounts))
        << "channel " << channel << ", width " << width;
  }
}

TEST(RowKernel, FastEqualsPortableAtEightBits) {
  ExpectSameRows<Pixel8, KeyTable8>(&PortableKeyRow8, &Avx2KeyRow8, &FillKeyTable8, 255);
}

TEST(RowKernel, FastEqualsPortableAtSixteenBits) {
  // Above 32768 too: such values must be clamped alike on both paths.
  ExpectSameRows<Pixel16, KeyTable16>(&PortableKeyRow16, &Avx2KeyRow16, &FillKeyTable16, 65535);
}

TEST(RowKernel, NoRowFunctionForAChannelOutsideTheChoices) {
  for (i32 channel : {0, 6, -1}) {
    EXPECT_EQ(PortableKeyRow8(channel), nullptr);
    EXPECT_EQ(Avx2KeyRow16(channel, true), nullptr);
    EXPECT_EQ(ChooseKeyRow<Pixel8>(channel, false), nullptr);
  }
}

}  // namespace
}  // namespace bandkey
