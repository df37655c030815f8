// Each fast kernel set against the portable one: the same output bytes and the same counts
// over random rows, tables, widths and output addresses, with and without streaming stores,
// including 16-bit values above the full scale; every 8-bit colour's luminance; and the counting
// alone against the pass's.
#include "render/row_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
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

template <class Pixel>
struct FastSet {
  const char* name;
  RowKernel<Pixel> (*keyRow)(i32, bool);
};

const FastSet<Pixel8> kFastSets8[] = {{"AVX2", &Avx2RowKernel8}, {"AVX-512", &Avx512RowKernel8}};
const FastSet<Pixel16> kFastSets16[] = {{"AVX2", &Avx2RowKernel16},
                                        {"AVX-512", &Avx512RowKernel16}};

// Random rows of every width up to a few chunks and some of a few blocks, as flat runs as well as
// noise (real pictures have both), at every offset from a cache line that the pixel's alignment
// allows.
template <class Pixel>
void ExpectSameRows(RowKernel<Pixel> (*portable)(i32), const FastSet<Pixel>& set, u32 channelTop) {
  using Table = typename PixelTraits<Pixel>::KeyTable;
  if (set.keyRow(ChannelLuminance, false) == nullptr)
    GTEST_SKIP() << "this CPU has no " << set.name << " set";
  std::mt19937 random(7);
  std::uniform_int_distribution<u32> channelValue(0, channelTop);
  std::uniform_int_distribution<i32> slider(0, 255);
  std::uniform_int_distribution<i32> widthOf(0, 300);
  // Now and then a row long enough for a set to work it in several blocks.
  std::uniform_int_distribution<i32> longWidthOf(1000, 3000);
  auto table = std::make_unique<Table>();
  using Value = decltype(Pixel::A);
  const auto randomPixel = [&] {
    return Pixel{static_cast<Value>(channelValue(random)), static_cast<Value>(channelValue(random)),
                 static_cast<Value>(channelValue(random)),
                 static_cast<Value>(channelValue(random))};
  };

  for (int n = 0; n < 400; ++n) {
    const i32 channel = ChannelLuminance + n % 5;
    FillKeyTable<Pixel>(
        KeyCurve{{slider(random), slider(random), slider(random) / 4, slider(random) / 4},
                 n % 7 == 0},
        *table);
    const i32 width = n < 20 ? n : n % 10 == 3 ? longWidthOf(random) : widthOf(random);
    std::vector<Pixel> source(static_cast<std::size_t>(width));
    const bool flat = n % 4 == 0;
    const Pixel first = randomPixel();
    for (Pixel& p : source) p = flat ? first : randomPixel();
    constexpr std::size_t kLine = 64;
    const std::size_t offset = alignof(Pixel) * static_cast<std::size_t>(n) % kLine;
    const std::size_t bytes = source.size() * sizeof(Pixel);
    std::vector<unsigned char> expected(bytes + 4 * kLine, 0x5A), actual(bytes + 4 * kLine, 0x5A);
    // The same offset from a cache line in both buffers; what is compared is the row with a
    // line of its surroundings on each side.
    const auto lineOf = [&](std::vector<unsigned char>& buffer) {
      return buffer.data() + kLine +
             (kLine - reinterpret_cast<std::uintptr_t>(buffer.data()) % kLine) % kLine;
    };
    const auto surroundings = [&](std::vector<unsigned char>& buffer) {
      return std::vector<unsigned char>(lineOf(buffer) - kLine,
                                        lineOf(buffer) + offset + bytes + kLine);
    };
    const bool stream = n % 2 == 1;
    HistogramCounts expectedCounts{}, actualCounts{};
    portable(channel)(source.data(), reinterpret_cast<Pixel*>(lineOf(expected) + offset), width,
                      *table, expectedCounts);
    set.keyRow(channel, stream)(source.data(), reinterpret_cast<Pixel*>(lineOf(actual) + offset),
                                width, *table, actualCounts);
    ASSERT_EQ(surroundings(expected), surroundings(actual))
        << set.name << ", channel " << channel << ", width " << width << ", offset " << offset
        << (stream ? ", streaming" : "");
    ASSERT_EQ(Sums(expectedCounts), Sums(actualCounts))
        << set.name << ", channel " << channel << ", width " << width;

    HistogramCounts countedAlone{};
    ChooseCountKernel<Pixel>(channel)(source.data(), width, countedAlone);
    ASSERT_EQ(Sums(expectedCounts), Sums(countedAlone))
        << "counting alone, channel " << channel << ", width " << width;
  }
}

TEST(RowKernel, FastEqualsPortableAtEightBits) {
  for (const FastSet<Pixel8>& set : kFastSets8) {
    SCOPED_TRACE(set.name);
    ExpectSameRows<Pixel8>(&PortableRowKernel8, set, 255);
  }
}

TEST(RowKernel, FastEqualsPortableAtSixteenBits) {
  // The host's range, and above 32768 too: such values must be clamped alike on both paths, and
  // a set may work them another way.
  for (const FastSet<Pixel16>& set : kFastSets16) {
    for (const u32 top : {32768u, 65535u}) {
      SCOPED_TRACE(std::string(set.name) + ", channels up to " + std::to_string(top));
      ExpectSameRows<Pixel16>(&PortableRowKernel16, set, top);
    }
  }
}

// The luminance is exact integer arithmetic that each set forms its own way; a wrong rounding
// shows only at a few colours, so every 8-bit colour goes through: with an opaque alpha and a
// table that gives each value back, the output's alpha is the luminance itself.
TEST(RowKernel, EveryEightBitColourHasThePortableLuminance) {
  auto table = std::make_unique<KeyTable8>();
  for (std::size_t v = 0; v < table->size(); ++v) (*table)[v] = static_cast<u8>(v);
  constexpr i32 kWidth = 256 * 256;
  std::vector<Pixel8> row(kWidth), expected(kWidth), actual(kWidth);
  for (const FastSet<Pixel8>& set : kFastSets8) {
    const RowKernel<Pixel8> keyRow = set.keyRow(ChannelLuminance, false);
    if (keyRow == nullptr) continue;
    for (u32 blue = 0; blue < 256; ++blue) {
      for (u32 i = 0; i < kWidth; ++i)
        row[i] = Pixel8{255, static_cast<u8>(i >> 8), static_cast<u8>(i), static_cast<u8>(blue)};
      HistogramCounts expectedCounts{}, actualCounts{};
      PortableRowKernel8(ChannelLuminance)(row.data(), expected.data(), kWidth, *table,
                                           expectedCounts);
      keyRow(row.data(), actual.data(), kWidth, *table, actualCounts);
      ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), kWidth * sizeof(Pixel8)))
          << set.name << ", blue " << blue;
      ASSERT_EQ(Sums(expectedCounts), Sums(actualCounts)) << set.name << ", blue " << blue;
    }
  }
}

// The expectation comes from the CPU's own flags, each feature a set's instructions need, so that
// a choice that asks the wrong question (or too few) is caught here.
TEST(RowKernel, TheChosenSetIsTheFastestThisCpuRuns) {
  struct Candidate {
    KernelSet set;
    const char* name;
    bool runs;
  };
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni");
  const bool avx2 = __builtin_cpu_supports("avx2");
#else
  // Elsewhere only the portable set is built.
  const bool avx512 = false, avx2 = false;
#endif
  // Fastest first.
  const Candidate candidates[] = {{KernelSet::Avx512, "AVX-512", avx512},
                                  {KernelSet::Avx2, "AVX2", avx2},
                                  {KernelSet::Portable, "portable", true}};
  const Candidate* fastest =
      std::find_if(std::begin(candidates), std::end(candidates), [](auto& c) { return c.runs; });
  const KernelSet chosen = ChosenKernelSet();
  EXPECT_EQ(chosen, fastest->set) << "expected the " << fastest->name << " set";
  EXPECT_STREQ(KernelSetName(), fastest->name);
  EXPECT_EQ(ChosenKernelSet(), chosen);
  // A set this CPU runs gives functions, one it does not gives none.
  EXPECT_EQ(Avx512RowKernel8(ChannelLuminance, false) != nullptr, avx512);
  EXPECT_EQ(Avx512RowKernel16(ChannelLuminance, true) != nullptr, avx512);
  EXPECT_EQ(Avx512CountKernel8(ChannelLuminance) != nullptr, avx512);
  EXPECT_EQ(Avx2RowKernel8(ChannelLuminance, false) != nullptr, avx2);
  EXPECT_EQ(Avx2RowKernel16(ChannelLuminance, true) != nullptr, avx2);
}

TEST(RowKernel, NoRowFunctionForAChannelOutsideTheChoices) {
  for (i32 channel : {0, 6, -1}) {
    EXPECT_EQ(PortableRowKernel8(channel), nullptr);
    EXPECT_EQ(Avx2RowKernel16(channel, true), nullptr);
    EXPECT_EQ(Avx512RowKernel8(channel, true), nullptr);
    EXPECT_EQ(Avx512RowKernel16(channel, false), nullptr);
    EXPECT_EQ(ChooseRowKernel<Pixel8>(channel, false), nullptr);
    EXPECT_EQ(ChooseCountKernel<Pixel16>(channel), nullptr);
  }
}

}  // namespace
}  // namespace bandkey
