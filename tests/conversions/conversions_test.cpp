// The engine's conversions of half and float samples into the host's world and of the module's
// alpha back, against the same conversions written here plainly, one pixel at a time: every half
// value as colour against a table of alphas and as alpha against a table of colours, and a sweep
// of float bit patterns with the values that sit on a code's rounding boundary, into both worlds,
// straight and premultiplied. Output bits, clipped counts and the samples written back must all
// be the same: the engine's rows are free to be quicker, not to differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "files/keying.h"
#include "files/samples.h"
#include "hostsim/image.h"

namespace {

using engine::Sample;
using engine::SampleLayout;
using Imath::half;

template <class T>
using Pixel = std::array<T, 4>;  // R G B A

template <class T>
auto BitsOf(T v) {
  if constexpr (std::is_same_v<T, half>)
    return v.bits();
  else
    return std::bit_cast<std::uint32_t>(v);
}

half HalfOf(std::uint32_t bits) {
  return half(half::FromBits, static_cast<std::uint16_t>(bits));
}
float FloatOf(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

template <class T>
std::string Hex(T v) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(BitsOf(v)));
  return text;
}

template <class T>
std::string Describe(const Pixel<T>& p) {
  // Appended, not concatenated: GCC 12 warns of an overlap that is not there.
  std::string text = "(";
  for (std::size_t c = 0; c < 4; ++c) text.append(Hex(p[c])).append(c < 3 ? " " : ")");
  return text;
}

template <class H>
constexpr std::uint32_t kHostFull = std::is_same_v<H, std::uint8_t> ? 255 : hostsim::kFull16;

// ---- The oracle: the conversions as they were first written, one sample at a time. ----

// A number within 0-1 as a code: multiplied, truncated, a half or more rounded up.
template <class H>
H OracleCode(float unit) {
  const float scaled = unit * static_cast<float>(kHostFull<H>);
  const auto whole = static_cast<std::int32_t>(scaled);
  const float fraction = scaled - static_cast<float>(whole);
  return static_cast<H>(whole + (fraction >= 0.5f ? 1 : 0));
}

// A pixel into the host's A R G B; whether any of its samples was outside 0-1 or not a number.
template <class T, class H>
bool OracleIntoHost(const Pixel<T>& in, bool premultiplied, std::array<H, 4>& argb) {
  float v[4];
  for (int c = 0; c < 4; ++c) v[c] = static_cast<float>(in[static_cast<std::size_t>(c)]);
  if (premultiplied && v[3] > 0.0f)
    for (int c = 0; c < 3; ++c) v[c] /= v[3];
  bool outside = false;
  for (int c = 0; c < 4; ++c) {
    float unit = v[c];
    if (!(v[c] >= 0.0f && v[c] <= 1.0f)) {
      outside = true;
      unit = v[c] > 1.0f ? 1.0f : 0.0f;
    }
    argb[static_cast<std::size_t>((c + 1) % 4)] = OracleCode<H>(unit);
  }
  return outside;
}

// A host alpha code as a fraction of full, in float.
template <class H>
float OracleFraction(std::uint32_t h) {
  const auto v = static_cast<float>(std::min(h, kHostFull<H>));
  if constexpr (std::is_same_v<H, std::uint8_t>)
    return v / 255.0f;
  else
    return v * (1.0f / 32768.0f);
}

// The module's alpha `keyed` (it was given `given`) into a pixel of the file.
template <class T, class H>
void OracleFromHost(Pixel<T>& p, bool premultiplied, std::uint32_t given, std::uint32_t keyed) {
  if (keyed == given) return;
  const float alpha = OracleFraction<H>(keyed);
  if (!premultiplied) {
    p[3] = static_cast<T>(alpha);
    return;
  }
  const auto old = static_cast<float>(p[3]);
  if (alpha == old) return;
  if (old > 0.0f)
    for (std::size_t c = 0; c < 3; ++c)
      p[c] = static_cast<T>(static_cast<float>(p[c]) / old * alpha);
  p[3] = static_cast<T>(alpha);
}

// ---- The engine's rows, driven a row of pixels at a time. ----

// Odd, so that every row also ends with a pixel worked alone.
constexpr int kRowWidth = 257;

template <class T>
constexpr Sample kSampleOf = engine::SampleTraits<T>::kSample;

template <class H>
H HostSample(const hostsim::Image& image, int x, int channel) {
  H v;
  std::memcpy(&v,
              image.Bytes().data() +
                  (static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(channel)) * sizeof(H),
              sizeof v);
  return v;
}

template <class H>
void SetHostAlpha(hostsim::Image& image, int x, std::uint32_t code) {
  const auto v = static_cast<H>(code);
  std::memcpy(image.Bytes().data() + static_cast<std::size_t>(x) * 4 * sizeof(H), &v, sizeof v);
}

template <class H>
int DepthOf() {
  return std::is_same_v<H, std::uint8_t> ? 8 : 16;
}

struct Mismatches {
  std::size_t count = 0;
  std::string first;
  // Only the first is said, so only its text is made.
  template <class Text>
  void Add(const Text& text) {
    if (count++ == 0) first = text();
  }
};

template <class T, class H>
void CompareInto(const std::vector<Pixel<T>>& pixels, bool premultiplied, const std::string& what) {
  Mismatches codes, counts;
  hostsim::Image world(kRowWidth, 1, DepthOf<H>());
  for (std::size_t first = 0; first < pixels.size(); first += kRowWidth) {
    const int width = static_cast<int>(std::min<std::size_t>(kRowWidth, pixels.size() - first));
    const SampleLayout layout = SampleLayout::Packed(kSampleOf<T>, width, 1, 4, premultiplied);
    hostsim::Image row =
        width == kRowWidth ? std::move(world) : hostsim::Image(width, 1, DepthOf<H>());
    const std::size_t clipped = engine::IntoWorld(
        layout, reinterpret_cast<const unsigned char*>(pixels.data() + first), row, 1);
    std::size_t expected = 0;
    for (int x = 0; x < width; ++x) {
      const Pixel<T>& in = pixels[first + static_cast<std::size_t>(x)];
      std::array<H, 4> argb;
      expected += OracleIntoHost<T, H>(in, premultiplied, argb) ? 1 : 0;
      for (int c = 0; c < 4; ++c)
        if (HostSample<H>(row, x, c) != argb[static_cast<std::size_t>(c)])
          codes.Add([&] {
            return Describe(in) + " channel " + std::to_string(c) + ": " +
                   std::to_string(HostSample<H>(row, x, c)) + ", not " +
                   std::to_string(argb[static_cast<std::size_t>(c)]);
          });
    }
    if (clipped != expected)
      counts.Add([&] {
        return "the row from pixel " + std::to_string(first) + " clipped " +
               std::to_string(clipped) + ", not " + std::to_string(expected);
      });
    if (width == kRowWidth) world = std::move(row);
  }
  const std::string where = what + (premultiplied ? ", premultiplied" : ", straight") + ", " +
                            std::to_string(DepthOf<H>()) + "-bit world";
  EXPECT_EQ(codes.count, 0u) << where << ": first " << codes.first;
  EXPECT_EQ(counts.count, 0u) << where << ": first " << counts.first;
}

template <class T>
void CompareIntoEveryWorld(const std::vector<Pixel<T>>& pixels, const std::string& what) {
  for (const bool premultiplied : {false, true}) {
    CompareInto<T, std::uint8_t>(pixels, premultiplied, what);
    CompareInto<T, std::uint16_t>(pixels, premultiplied, what);
  }
}

// A pixel of the file with the alpha the module was given and the one it gave back.
template <class T>
struct Keyed {
  Pixel<T> pixel;
  std::uint32_t given, keyed;
};

template <class T, class H>
void CompareFromHost(const std::vector<Keyed<T>>& cases, bool premultiplied,
                     const std::string& what) {
  Mismatches apart, inPlace;
  for (std::size_t first = 0; first < cases.size(); first += kRowWidth) {
    const int width = static_cast<int>(std::min<std::size_t>(kRowWidth, cases.size() - first));
    const SampleLayout layout = SampleLayout::Packed(kSampleOf<T>, width, 1, 4, premultiplied);
    hostsim::Image input(width, 1, DepthOf<H>()), keyed(width, 1, DepthOf<H>());
    std::vector<Pixel<T>> source(static_cast<std::size_t>(width)), expected = source;
    for (int x = 0; x < width; ++x) {
      const Keyed<T>& k = cases[first + static_cast<std::size_t>(x)];
      const auto i = static_cast<std::size_t>(x);
      source[i] = expected[i] = k.pixel;
      OracleFromHost<T, H>(expected[i], premultiplied, k.given, k.keyed);
      SetHostAlpha<H>(input, x, k.given);
      SetHostAlpha<H>(keyed, x, k.keyed);
    }
    // Into other memory, which every pixel is written into, and into the samples themselves.
    std::vector<Pixel<T>> result(source.size());
    std::memset(static_cast<void*>(result.data()), 0xA5, result.size() * sizeof(Pixel<T>));
    const auto* from = reinterpret_cast<const unsigned char*>(source.data());
    engine::KeyedInto(layout, from, layout, reinterpret_cast<unsigned char*>(result.data()), input,
                      keyed, 1);
    std::vector<Pixel<T>> same = source;
    auto* own = reinterpret_cast<unsigned char*>(same.data());
    engine::KeyedInto(layout, own, layout, own, input, keyed, 1);
    for (std::size_t i = 0; i < source.size(); ++i) {
      const auto text = [&](const Pixel<T>& got) {
        return [&, i] {
          const Keyed<T>& k = cases[first + i];
          return Describe(k.pixel) + " given " + std::to_string(k.given) + " keyed " +
                 std::to_string(k.keyed) + ": " + Describe(got) + ", not " + Describe(expected[i]);
        };
      };
      if (std::memcmp(&result[i], &expected[i], sizeof(Pixel<T>)) != 0) apart.Add(text(result[i]));
      if (std::memcmp(&same[i], &expected[i], sizeof(Pixel<T>)) != 0) inPlace.Add(text(same[i]));
    }
  }
  const std::string where = what + (premultiplied ? ", premultiplied" : ", straight") + ", " +
                            std::to_string(DepthOf<H>()) + "-bit world";
  EXPECT_EQ(apart.count, 0u) << where << ", into other memory: first " << apart.first;
  EXPECT_EQ(inPlace.count, 0u) << where << ", in place: first " << inPlace.first;
}

// The host's alpha codes the way back is tried with, at each depth: ends, above full (the host
// may hand back anything), the middle, and codes whose fraction is or is near a file's alpha.
template <class H>
std::vector<std::uint32_t> HostAlphas() {
  if constexpr (std::is_same_v<H, std::uint8_t>)
    return {0, 1, 2, 64, 127, 128, 200, 254, 255};
  else
    return {0, 1, 2, 3, 255, 8192, 10923, 16384, 16385, 32767, 32768, 32769, 65535};
}

// Each pixel meets each keyed code (given another), or with `everyCode` false one of them in
// turn, and once the code it was given.
template <class T>
void CompareFromHostEveryWorld(const std::vector<Pixel<T>>& pixels, bool everyCode,
                               const std::string& what) {
  const auto run = [&](auto zero) {
    using H = decltype(zero);
    const std::vector<std::uint32_t> alphas = HostAlphas<H>();
    std::vector<Keyed<T>> cases;
    cases.reserve(pixels.size() * (everyCode ? alphas.size() + 1 : 2));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::uint32_t turn = alphas[i % alphas.size()];
      if (everyCode)
        for (const std::uint32_t k : alphas) cases.push_back({pixels[i], k == 7 ? 9u : 7u, k});
      else
        cases.push_back({pixels[i], turn == 7 ? 9u : 7u, turn});
      cases.push_back({pixels[i], turn, turn});
    }
    for (const bool premultiplied : {false, true})
      CompareFromHost<T, H>(cases, premultiplied, what);
  };
  run(std::uint8_t{});
  run(std::uint16_t{});
}

// ---- The values tried. ----

// Halves that behave apart: zeros, the least and most subnormal, the least normal, around a
// half and 1, the largest, infinities and NaNs with and without payloads, negatives.
const std::uint32_t kHalfEdges[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x1C00, 0x1C01, 0x3555,
                                    0x3800, 0x37FF, 0x3BFF, 0x3C00, 0x3C01, 0x4000, 0x7BFF, 0x7C00,
                                    0xFC00, 0x7E00, 0x7C01, 0xFE01, 0xB800, 0xBC00, 0x8001};

template <class T>
std::vector<T> Edges() {
  std::vector<T> v;
  for (const std::uint32_t bits : kHalfEdges)
    v.push_back(static_cast<T>(static_cast<float>(HalfOf(bits))));
  if constexpr (std::is_same_v<T, float>) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float f :
         {std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
          std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
          -std::numeric_limits<float>::max(), std::nextafter(1.0f, 0.0f),
          std::nextafter(1.0f, 2.0f), FloatOf(0x7F800001), FloatOf(0xFFC00001), nan, 0.1f,
          1.0f / 3.0f, 1e-30f, 1e30f})
      v.push_back(f);
  }
  return v;
}

// Every half, each as R once, with G and B running through every half too in other orders.
std::vector<Pixel<half>> EveryHalfAsColour(half alpha) {
  std::vector<Pixel<half>> pixels;
  pixels.reserve(65536);
  for (std::uint32_t bits = 0; bits < 65536; ++bits)
    pixels.push_back({HalfOf(bits), HalfOf(bits * 40503u + 21845u), HalfOf(~bits), alpha});
  return pixels;
}

// Every half as alpha, under colours of the edges.
std::vector<Pixel<half>> EveryHalfAsAlpha() {
  const std::vector<half> colours = Edges<half>();
  std::vector<Pixel<half>> pixels;
  for (std::size_t c = 0; c < colours.size(); ++c)
    for (std::uint32_t bits = 0; bits < 65536; ++bits)
      pixels.push_back({colours[c], colours[(c + bits) % colours.size()],
                        colours[(c + 7 * bits + 3) % colours.size()], HalfOf(bits)});
  return pixels;
}

// Every 2^12th float bit pattern, and as many between them, which reach into each pattern's low
// bits.
std::vector<float> FloatSweep() {
  std::vector<float> v;
  for (std::uint32_t i = 0; i < (1u << 20); ++i) {
    v.push_back(FloatOf(i << 12));
    v.push_back(FloatOf(i << 12 | ((i * 2654435761u) >> 20)));
  }
  return v;
}

// Numbers on and about each code's rounding boundary, (k + 1/2) / full, at both depths.
std::vector<float> Boundaries() {
  std::vector<float> v;
  for (const float full : {255.0f, 32768.0f})
    for (int k = 0; k <= static_cast<int>(full); ++k) {
      const float middle = (static_cast<float>(k) + 0.5f) / full;
      v.push_back(middle);
      v.push_back(std::nextafter(middle, 0.0f));
      v.push_back(std::nextafter(middle, 2.0f));
      v.push_back(static_cast<float>(k) / full);
    }
  return v;
}

// Sweep values as colour against each edge as alpha, and as alpha against edge colours; the
// boundaries times alphas that leave them on a boundary once divided, and straight.
std::vector<Pixel<float>> FloatPixels() {
  const std::vector<float> sweep = FloatSweep(), edges = Edges<float>(), boundaries = Boundaries();
  std::vector<Pixel<float>> pixels;
  for (std::size_t i = 0; i < sweep.size(); ++i) {
    const float e = edges[i % edges.size()], f = edges[(i / edges.size()) % edges.size()];
    pixels.push_back({sweep[i], e, sweep[sweep.size() - 1 - i], f});
    pixels.push_back({e, f, e, sweep[i]});
  }
  for (std::size_t i = 0; i < boundaries.size(); ++i)
    for (const float alpha : {1.0f, 0.5f, 0.25f, 0.3f, 0.7f, 2.0f})
      pixels.push_back({boundaries[i] * alpha, boundaries[(i + 1) % boundaries.size()] * alpha,
                        boundaries[boundaries.size() - 1 - i], alpha});
  return pixels;
}

TEST(Conversions, EveryHalfAsColourIntoTheWorldIsAsThePlainConversion) {
  for (const half alpha : Edges<half>())
    CompareIntoEveryWorld(EveryHalfAsColour(alpha), "every half as colour, alpha " + Hex(alpha));
}

TEST(Conversions, EveryHalfAsAlphaIntoTheWorldIsAsThePlainConversion) {
  CompareIntoEveryWorld(EveryHalfAsAlpha(), "every half as alpha");
}

TEST(Conversions, FloatsIntoTheWorldAreAsThePlainConversion) {
  CompareIntoEveryWorld(FloatPixels(), "floats");
}

TEST(Conversions, EveryHalfAsColourBackFromTheWorldIsAsThePlainConversion) {
  for (const std::uint32_t alpha : {0x0000u, 0x8000u, 0x0001u, 0x1C00u, 0x3555u, 0x3800u, 0x3C00u,
                                    0x3C01u, 0x7C00u, 0x7E00u, 0xB800u})
    CompareFromHostEveryWorld(EveryHalfAsColour(HalfOf(alpha)), true,
                              "every half as colour, alpha " + Hex(HalfOf(alpha)));
}

TEST(Conversions, EveryHalfAsAlphaBackFromTheWorldIsAsThePlainConversion) {
  CompareFromHostEveryWorld(EveryHalfAsAlpha(), false, "every half as alpha");
}

TEST(Conversions, FloatsBackFromTheWorldAreAsThePlainConversion) {
  CompareFromHostEveryWorld(FloatPixels(), false, "floats");
}

}  // namespace
