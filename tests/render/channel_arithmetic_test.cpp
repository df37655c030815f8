// The channel operations of both depths, against worked values.
#include <gtest/gtest.h>

#include "render/pixel.h"

namespace bandkey {
namespace {

using Traits8 = PixelTraits<Pixel8>;
using Traits16 = PixelTraits<Pixel16>;

// Checks channel multiply, luminance, invert and depth conversion through PixelTraits of the 8-bit
// and 16-bit pixels, whose full values are 255 and 32768. Short tables of worked inputs and
// results pin the rounding where it is easiest to get wrong, and loops over a depth's whole range
// compare the code with a formula written here or with plain identities. The tests share no state,
// so they hold in any order.
struct BinaryCase {
  u32 a, b, expected;
};

TEST(ChannelArithmetic, MultiplyRoundsToNearest) {
  for (const BinaryCase& c : std::initializer_list<BinaryCase>{
           {128, 128, 64}, {100, 200, 78}, {1, 128, 1}, {255, 255, 255}, {0, 255, 0}})
    EXPECT_EQ(Traits8::MultiplyChannel(c.a, c.b), c.expected) << c.a << " x " << c.b;
  // Exact halves go down at 16 bits.
  for (const BinaryCase& c : std::initializer_list<BinaryCase>{
           {16384, 16384, 8192}, {1, 16384, 0}, {3, 16384, 1}, {32768, 32768, 32768}})
    EXPECT_EQ(Traits16::MultiplyChannel(c.a, c.b), c.expected) << c.a << " x " << c.b;
}

TEST(ChannelArithmetic, MultiplyByFullOrZeroKeepsOrClears) {
  for (u32 a = 0; a <= 255; ++a) {
    EXPECT_EQ(Traits8::MultiplyChannel(255, a), a);
    EXPECT_EQ(Traits8::MultiplyChannel(0, a), 0u);
  }
  // ASSERT here, EXPECT above: a broken 16-bit multiply would otherwise report up to 32769
  // failures instead of the first.
  for (u32 a = 0; a <= 32768; ++a) {
    ASSERT_EQ(Traits16::MultiplyChannel(32768, a), a);
    ASSERT_EQ(Traits16::MultiplyChannel(0, a), 0u);
  }
}

// (2ab + 255) / 510 is ab / 255 + 1/2 rounded down, in integers: 1 x 127 gives 509 / 510 = 0, 1 x
// 128 gives 511 / 510 = 1. As 255 is odd, no product lies exactly on a half.
TEST(ChannelArithmetic, EightBitMultiplyIsExactlyRounded) {
  for (u32 a = 0; a <= 255; ++a)
    for (u32 b = 0; b <= 255; ++b)
      ASSERT_EQ(Traits8::MultiplyChannel(a, b), (a * b * 2 + 255) / 510) << a << " x " << b;
}

// Pure colours show one weight at a time: 0.299, 0.587 and 0.114 of 255 are 76.2, 149.7 and 29.1.
TEST(ChannelArithmetic, Luminance) {
  struct Case {
    u32 r, g, b, expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {255, 255, 255, 255}, {255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 29}, {0, 0, 0, 0}})
    EXPECT_EQ(Traits8::Luminance(Pixel8{0, u8(c.r), u8(c.g), u8(c.b)}), c.expected);
  EXPECT_EQ(Traits16::Luminance(Pixel16{0, 32768, 32768, 32768}), 32768u);
  EXPECT_EQ(Traits16::Luminance(Pixel16{0, 0, 0, 0}), 0u);
}

TEST(ChannelArithmetic, Invert) {
  EXPECT_EQ(Traits8::InvertChannel(0), 255u);
  EXPECT_EQ(Traits8::InvertChannel(255), 0u);
  EXPECT_EQ(Traits8::InvertChannel(100), 155u);
  EXPECT_EQ(Traits16::InvertChannel(0), 32768u);
  EXPECT_EQ(Traits16::InvertChannel(32768), 0u);
}

TEST(ChannelArithmetic, SixteenBitScaleConversions) {
  struct Case {
    i64 eight, sixteen;
  };
  for (const Case& c : std::initializer_list<Case>{{0, 0},
                                                   {1, 129},
                                                   {10, 1285},
                                                   {64, 8224},
                                                   {100, 12850},
                                                   {127, 16320},
                                                   {128, 16448},
                                                   {200, 25700},
                                                   {254, 32639},
                                                   {255, 32768}})
    EXPECT_EQ(Traits16::FromEightBit(c.eight), c.sixteen) << c.eight;
  for (i64 v = 0; v <= 255; ++v) {
    EXPECT_EQ(Traits16::FromEightBit(v), (v * 32768 + 127) / 255) << v;
    EXPECT_EQ(Traits8::FromEightBit(v), v);
  }

  // 64 is 0.498 of a bin and 65 is 0.506, so the first step lies between them. 16384 is 127.5, the
  // one exact half in the range, and goes up.
  for (const auto& [v, bin] : std::initializer_list<std::pair<u32, u32>>{
           {64, 0}, {65, 1}, {16384, 128}, {32703, 254}, {32704, 255}, {32768, 255}})
    EXPECT_EQ(Traits16::ToEightBit(v), bin) << v;
  for (u32 v = 0; v <= 32768; ++v)
    ASSERT_EQ(Traits16::ToEightBit(v), u32(RoundHalfUp(v * std::ldexp(1.0, -15) * 255.0))) << v;
}

// Rounding halves away from zero would give -2 and -3 for the first two.
TEST(ChannelArithmetic, RoundHalfUpGoesUpAlsoBelowZero) {
  EXPECT_EQ(RoundHalfUp(-1.5), -1.0);
  EXPECT_EQ(RoundHalfUp(-2.5), -2.0);
  EXPECT_EQ(RoundHalfUp(0.5), 1.0);
  EXPECT_EQ(RoundHalfUp(127.5), 128.0);
  EXPECT_EQ(RoundHalfUp(1.49), 1.0);
}

}  // namespace
}  // namespace bandkey
