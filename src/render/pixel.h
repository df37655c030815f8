// The two pixel formats and their channel arithmetic, under the same names for both depths so
// that the key tables and the render pass are written once.
#pragma once

#include <array>
#include <cmath>

#include "bandkey/abi/records.h"

namespace bandkey {

// Alpha first, in memory order A, R, G, B.
struct Pixel8 {
  u8 A, R, G, B;
};
static_assert(sizeof(Pixel8) == 4);

// The host's 16-bit format: channels run from 0 to 32768, not 65535.
struct Pixel16 {
  u16 A, R, G, B;
};
static_assert(sizeof(Pixel16) == 8);

// Halves go up, also below zero.
inline double RoundHalfUp(double x) {
  return std::floor(x + 0.5);
}

// BT.601 luma weights in units of 1/2^15; they sum to 2^15, so white gives the full value. The
// weighted sum stays below 2^32 for any 16-bit inputs.
inline constexpr u32 LuminanceShift = 15;
inline constexpr u32 LuminanceWeightRed = 9798;
inline constexpr u32 LuminanceWeightGreen = 19235;
inline constexpr u32 LuminanceWeightBlue = 3735;
inline constexpr u32 LuminanceRounding = 1u << (LuminanceShift - 1);
static_assert(LuminanceWeightRed + LuminanceWeightGreen + LuminanceWeightBlue ==
              1u << LuminanceShift);

constexpr u32 Luminance(u32 r, u32 g, u32 b) {
  return (LuminanceWeightRed * r + LuminanceWeightGreen * g + LuminanceWeightBlue * b +
          LuminanceRounding) >>
         LuminanceShift;
}

template <class Pixel>
struct PixelTraits;

template <>
struct PixelTraits<Pixel8> {
  using Pixel = Pixel8;
  static constexpr u32 ChannelMax = 255;
  // One entry per channel value.
  using KeyTable = std::array<u8, ChannelMax + 1>;

  // Takes any i32 slider value, in range or not, as the 16-bit form does.
  static i64 FromEightBit(i64 v) { return v; }
  static constexpr u32 ToEightBit(u32 v) { return v; }
  static constexpr u32 InvertChannel(u32 v) { return static_cast<u8>(~v); }
  // a × b / 255 rounded to nearest, exactly.
  static constexpr u32 MultiplyChannel(u32 a, u32 b) {
    const u32 p = a * b + 128;
    return (p + (p >> 8)) >> 8;
  }
  static constexpr u32 Luminance(const Pixel8& p) { return bandkey::Luminance(p.R, p.G, p.B); }
  static void CopyPixel(const Pixel8& source, Pixel8& destination) { destination = source; }
};

template <>
struct PixelTraits<Pixel16> {
  using Pixel = Pixel16;
  static constexpr u32 ChannelShift = 15;
  static constexpr u32 ChannelMax = 1u << ChannelShift;
  using KeyTable = std::array<u16, ChannelMax + 1>;

  // Division first, in double precision; exact for every slider value and safe for any i32.
  static i64 FromEightBit(i64 v) {
    return static_cast<i64>(RoundHalfUp(static_cast<double>(v) / kEightBitMax * ChannelMax));
  }
  // The integer form of v / 32768 × 255 rounded half up; 16384 goes to 128.
  static constexpr u32 ToEightBit(u32 v) {
    return (v * kEightBitMax + ChannelMax / 2) >> ChannelShift;
  }
  static constexpr u32 InvertChannel(u32 v) { return ChannelMax - v; }
  // a × b / 32768 rounded to nearest, exact halves going down.
  static constexpr u32 MultiplyChannel(u32 a, u32 b) {
    return (a * b + ChannelMax / 2 - 1) >> ChannelShift;
  }
  static constexpr u32 Luminance(const Pixel16& p) { return bandkey::Luminance(p.R, p.G, p.B); }
  static void CopyPixel(const Pixel16& source, Pixel16& destination) { destination = source; }

 private:
  static constexpr u32 kEightBitMax = PixelTraits<Pixel8>::ChannelMax;
};

}  // namespace bandkey
