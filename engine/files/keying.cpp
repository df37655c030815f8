#include "files/keying.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "system/sizes.h"

namespace engine {

namespace {

// hostsim::Rescale with a divisor known only at run time (a premultiplied pixel's alpha): with
// 16-bit values the sum stays within 32 bits, whose division is the quicker.
template <std::uint32_t To>
std::uint32_t Rescale(std::uint32_t v, std::uint32_t from) {
  static_assert(std::uint64_t{65535} * To + 65535 / 2 <= UINT32_MAX);
  return (std::min(v, from) * To + from / 2) / from;
}

template <class T>
constexpr bool kInteger = SampleTraits<T>::kInteger;

// Codes of 8 and 16 bits go through a table of every code.
template <class T>
constexpr bool kTabled = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>;

// The code of 1.0, as the sample type has it.
template <class T>
constexpr std::uint32_t kFileFull = static_cast<std::uint32_t>(SampleTraits<T>::kFull);

template <class T>
constexpr int kTypeBits = static_cast<int>(sizeof(T) * 8);

template <class H>
constexpr std::uint32_t kHostFull = std::is_same_v<H, std::uint8_t> ? 255 : hostsim::kFull16;

// The host's pixels in the world's memory, channels of type H, alpha first.
unsigned char* RowOf(hostsim::Image& image, int y) {
  return image.Bytes().data() + Product(y, image.RowBytes());
}
const unsigned char* RowOf(const hostsim::Image& image, int y) {
  return image.Bytes().data() + Product(y, image.RowBytes());
}

template <class H>
void StorePixel(unsigned char* row, int x, const H (&argb)[4]) {
  std::memcpy(row + static_cast<std::size_t>(x) * sizeof argb, argb, sizeof argb);
}

template <class H>
std::uint32_t AlphaAt(const unsigned char* row, int x) {
  H alpha;
  std::memcpy(&alpha, row + static_cast<std::size_t>(x) * 4 * sizeof(H), sizeof alpha);
  return alpha;
}

// Every code of T on H's scale, looked up rather than divided.
template <class T, class H>
const std::vector<H>& ScaleTable() {
  static const std::vector<H> table = [] {
    std::vector<H> codes(kFileFull<T> + 1);
    for (std::uint32_t v = 0; v < codes.size(); ++v)
      codes[v] = static_cast<H>(hostsim::Rescale(v, kFileFull<T>, kHostFull<H>));
    return codes;
  }();
  return table;
}

// `block(first, end)` over rows 0 to `height` in one block for each of `threads` (one in a full
// batch); the sum of what the blocks give.
std::size_t EachRowBlock(int height, int threads,
                         const std::function<std::size_t(int, int)>& block) {
  constexpr int kRowsAtLeast = 64;  // fewer are not worth a thread
  const int blocks = std::clamp(std::min(threads, height / kRowsAtLeast), 1, 64);
  std::vector<std::size_t> sums(static_cast<std::size_t>(blocks));
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(blocks));
  const auto run = [&](int b) {
    sums[Size(b)] = block(static_cast<int>(std::int64_t{height} * b / blocks),
                          static_cast<int>(std::int64_t{height} * (b + 1) / blocks));
  };
  for (int b = 1; b < blocks; ++b) {
    try {
      helpers.emplace_back(run, b);
    } catch (const std::system_error&) {
      // No thread to spare: the blocks left are this thread's.
      for (; b < blocks; ++b) run(b);
    }
  }
  run(0);
  for (std::thread& t : helpers) t.join();
  return std::accumulate(sums.begin(), sums.end(), std::size_t{0});
}

// The rows below take one row of the file's samples and of the host's pixels, which never
// overlap, and give how many pixels they clipped.

// Integer codes rescaled, colour and alpha alike; there is nothing to clip.
template <class T, class H>
std::size_t StraightRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  const H* scale = ScaleTable<T, H>().data();
  for (int x = 0; x < width; ++x, in += 4)
    StorePixel<H>(out, x, {scale[in[3]], scale[in[0]], scale[in[1]], scale[in[2]]});
  return 0;
}

// Premultiplied integer colour is divided by alpha on the way: colour/alpha of full. Colour above
// its alpha is clipped.
template <class T, class H>
std::size_t PremultipliedRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  const H* scale = ScaleTable<T, H>().data();
  std::size_t clipped = 0;
  for (int x = 0; x < width; ++x, in += 4) {
    const std::uint32_t alpha = in[3];
    const std::uint32_t from = alpha > 0 ? alpha : kFileFull<T>;
    H argb[4] = {scale[alpha]};
    bool outside = false;
    for (int c = 0; c < 3; ++c) {
      outside = outside || in[c] > from;
      argb[c + 1] = static_cast<H>(Rescale<kHostFull<H>>(in[c], from));
    }
    clipped += outside;
    StorePixel<H>(out, x, argb);
  }
  return clipped;
}

// Codes too many for a table (32-bit) or with negatives (signed): each rescaled on the way, with
// 64-bit arithmetic; negative codes are clipped to 0, and premultiplied colour above its alpha
// to it.
template <class T, class H, bool kPremultiplied>
std::size_t CodesRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  constexpr std::uint32_t kFull = kFileFull<T>;
  std::size_t clipped = 0;
  for (int x = 0; x < width; ++x, in += 4) {
    bool outside = false;
    const auto code = [&](T v) {
      if (v < 0) outside = true;
      return v < 0 ? std::uint32_t{0} : static_cast<std::uint32_t>(v);
    };
    const std::uint32_t alpha = code(in[3]);
    const std::uint32_t from = kPremultiplied && alpha > 0 ? alpha : kFull;
    H argb[4] = {static_cast<H>(hostsim::Rescale(alpha, kFull, kHostFull<H>))};
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t v = code(in[c]);
      outside = outside || v > from;
      argb[c + 1] = static_cast<H>(hostsim::Rescale(v, from, kHostFull<H>));
    }
    clipped += outside;
    StorePixel<H>(out, x, argb);
  }
  return clipped;
}

// Quantised for a value already within 0-1, without its checks, so that the row below has no
// branch: the same multiply, truncation and half up.
template <class H>
H UnitToCode(float v) {
  constexpr float kFull = static_cast<float>(kHostFull<H>);
  const float scaled = v * kFull;
  const auto whole = static_cast<std::int32_t>(scaled);
  const float fraction = scaled - static_cast<float>(whole);
  return static_cast<H>(whole + (fraction >= 0.5f ? 1 : 0));
}

// Floating-point numbers: straight colour clipped to 0-1, not a number as 0.
template <class T, class H, bool kPremultiplied>
std::size_t NumbersRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  std::size_t clipped = 0;
  for (int x = 0; x < width; ++x, in += 4) {
    float v[4] = {static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]),
                  static_cast<float>(in[3])};
    if constexpr (kPremultiplied) {
      if (v[3] > 0.0f)
        for (int c = 0; c < 3; ++c) v[c] /= v[3];
    }
    unsigned outside = 0;
    H argb[4];
    for (int c = 0; c < 4; ++c) {
      const bool inside = v[c] >= 0.0f && v[c] <= 1.0f;
      outside |= inside ? 0u : 1u;
      argb[(c + 1) % 4] = UnitToCode<H>(inside ? v[c] : v[c] > 1.0f ? 1.0f : 0.0f);
    }
    clipped += outside;
    StorePixel<H>(out, x, argb);
  }
  return clipped;
}

// A pixel's four codes, R G B A in memory, as A R G B: a rotation of the word they make.
template <class H>
auto ArgbOf(const unsigned char* rgba) {
  using Word = std::conditional_t<sizeof(H) == 1, std::uint32_t, std::uint64_t>;
  Word word;
  std::memcpy(&word, rgba, sizeof word);
  constexpr int kBits = 8 * sizeof(H);
  return std::endian::native == std::endian::little ? std::rotl(word, kBits)
                                                    : std::rotr(word, kBits);
}

// Halves to floats and back, `n` at a time, exactly as Imath's own conversions give them but
// quicker: with the CPU's F16C instructions where it has them (the build may be for any x86-64),
// else through Imath. Their results are the same for every number, and for every NaN that
// arithmetic has made (quiet ones); F16C quietens a signalling NaN that Imath keeps as it is,
// which is why a sample that is not worked on is kept from the file rather than converted back.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define BANDKEY_F16C_AT_RUN_TIME 1
__attribute__((target("f16c"))) void HalvesToFloatsF16c(const Imath::half* in, float* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i,
                     _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

__attribute__((target("f16c"))) void FloatsToHalvesF16c(const float* in, Imath::half* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  for (; i < n; ++i) out[i] = static_cast<Imath::half>(in[i]);
}

#endif

bool HasF16c() {
#if defined(BANDKEY_F16C_AT_RUN_TIME)
  static const bool has = __builtin_cpu_supports("f16c");
  return has;
#else
  return false;
#endif
}

void HalvesToFloats(const Imath::half* in, float* out, int n) {
#if defined(BANDKEY_F16C_AT_RUN_TIME)
  if (HasF16c()) return HalvesToFloatsF16c(in, out, n);
#endif
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

void FloatsToHalves(const float* in, Imath::half* out, int n) {
#if defined(BANDKEY_F16C_AT_RUN_TIME)
  if (HasF16c()) return FloatsToHalvesF16c(in, out, n);
#endif
  for (int i = 0; i < n; ++i) out[i] = static_cast<Imath::half>(in[i]);
}

// Rows of halves are worked a piece at a time as floats, the piece small enough to stay in the
// nearest cache.
constexpr int kPiecePixels = 256;

#if defined(__SSE2__)
// Numbers as NumbersRow takes them, without a branch: premultiplied colour divided by alpha
// where alpha is above 0 and by 1 elsewhere (which leaves every number as it is), clipped as
// min(v > 0 ? v : 0, 1), which takes not a number to 0, and each code as UnitToCode. One
// pixel's four samples are worked at once, two pixels a step.
template <class T, class H, bool kPremultiplied>
std::size_t VectorNumbersRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  constexpr float kFull = static_cast<float>(kHostFull<H>);
  std::size_t clipped = 0;
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), full = _mm_set1_ps(kFull),
               half = _mm_set1_ps(0.5f);
  const __m128 colours = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(-32768);
  // One pixel's codes, A R G B, moved down by 32768 so that two pixels pack into 16 bits
  // without signed saturation; whether a sample was outside 0-1 (it differs from itself
  // clipped, which a number that is not one does too).
  const auto codes = [&](const T* rgba, int& outside) {
    __m128 v;
    if constexpr (std::is_same_v<T, float>) {
      v = _mm_loadu_ps(rgba);
    } else {
      alignas(16) float f[4];
      for (int c = 0; c < 4; ++c) f[c] = static_cast<float>(rgba[c]);
      v = _mm_load_ps(f);
    }
    if constexpr (kPremultiplied) {
      const __m128 alpha = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
      const __m128 divides = _mm_and_ps(_mm_cmpgt_ps(alpha, zero), colours);
      v = _mm_div_ps(v, _mm_or_ps(_mm_and_ps(divides, alpha), _mm_andnot_ps(divides, one)));
    }
    const __m128 unit = _mm_min_ps(_mm_max_ps(v, zero), one);
    outside = _mm_movemask_ps(_mm_cmpeq_ps(v, unit)) != 0xF ? 1 : 0;
    const __m128 scaled = _mm_mul_ps(unit, full);
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    // The mask is -1 where a half or more is left: subtracting it adds one.
    const __m128i code = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));
    return _mm_sub_epi32(_mm_shuffle_epi32(code, _MM_SHUFFLE(2, 1, 0, 3)), bias);
  };
  int x = 0;
  for (; x + 2 <= width; x += 2, in += 8) {
    int first = 0, second = 0;
    const __m128i words =
        _mm_xor_si128(_mm_packs_epi32(codes(in, first), codes(in + 4, second)), flip);
    clipped += static_cast<std::size_t>(first + second);
    if constexpr (sizeof(H) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * static_cast<std::size_t>(x)), words);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * static_cast<std::size_t>(x)),
                       _mm_packus_epi16(words, words));
    }
  }
  if (x < width) {
    int outside = 0;
    const __m128i code = codes(in, outside);
    const __m128i words = _mm_xor_si128(_mm_packs_epi32(code, code), flip);
    clipped += static_cast<std::size_t>(outside);
    if constexpr (sizeof(H) == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * static_cast<std::size_t>(x)), words);
    } else {
      const auto bytes =
          static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
      std::memcpy(out + 4 * static_cast<std::size_t>(x), &bytes, 4);
    }
  }
  return clipped;
}

// Halves as floats a piece at a time, each piece through the float row.
template <class H, bool kPremultiplied>
std::size_t VectorHalvesRow(const Imath::half* __restrict in, unsigned char* __restrict out,
                            int width) {
  alignas(16) float piece[4 * kPiecePixels];
  std::size_t clipped = 0;
  for (int x = 0; x < width; x += kPiecePixels) {
    const int n = std::min(kPiecePixels, width - x);
    HalvesToFloats(in + 4 * static_cast<std::size_t>(x), piece, 4 * n);
    clipped += VectorNumbersRow<float, H, kPremultiplied>(
        piece, out + 4 * sizeof(H) * static_cast<std::size_t>(x), n);
  }
  return clipped;
}
#endif

// 8-bit codes to the host's 8 bits are the same codes, turned from RGBA to ARGB.
std::size_t Straight8Row(const std::uint8_t* __restrict in, unsigned char* __restrict out,
                         int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t argb = ArgbOf<std::uint8_t>(in + 4 * x);
    std::memcpy(out + 4 * x, &argb, 4);
  }
  return 0;
}

template <class T, class H>
auto RowToHost(bool premultiplied) -> std::size_t (*)(const T*, unsigned char*, int) {
  if constexpr (std::is_same_v<T, std::uint8_t> && std::is_same_v<H, std::uint8_t>)
    return premultiplied ? PremultipliedRow<T, H> : Straight8Row;
  else if constexpr (kTabled<T>)
    return premultiplied ? PremultipliedRow<T, H> : StraightRow<T, H>;
  else if constexpr (kInteger<T>)
    return premultiplied ? CodesRow<T, H, true> : CodesRow<T, H, false>;
#if defined(__SSE2__)
  // Without F16C a half is quicker converted where it is read, through Imath's table.
  else if constexpr (std::is_same_v<T, Imath::half>)
    return !HasF16c() ? premultiplied ? VectorNumbersRow<T, H, true> : VectorNumbersRow<T, H, false>
           : premultiplied ? VectorHalvesRow<H, true>
                           : VectorHalvesRow<H, false>;
  else
    return premultiplied ? VectorNumbersRow<T, H, true> : VectorNumbersRow<T, H, false>;
#else
  else
    return premultiplied ? NumbersRow<T, H, true> : NumbersRow<T, H, false>;
#endif
}

template <class T>
T SampleAt(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Rows whose pixels are R, G, B, A side by side in T, where T may be read as itself (an array of
// another program need not be aligned to its type).
template <class T>
bool FourAbreast(const SampleLayout& layout, const unsigned char* samples) {
  constexpr auto kAlign = std::ptrdiff_t{alignof(T)};
  return layout.channels == 4 && layout.channelStride == std::ptrdiff_t{sizeof(T)} &&
         layout.pixelStride == std::ptrdiff_t{4 * sizeof(T)} && layout.rowStride % kAlign == 0 &&
         reinterpret_cast<std::uintptr_t>(samples) % alignof(T) == 0;
}

const unsigned char* RowIn(const SampleLayout& layout, const unsigned char* samples, int y) {
  return samples + layout.rowStride * y;
}
unsigned char* RowIn(const SampleLayout& layout, unsigned char* samples, int y) {
  return samples + layout.rowStride * y;
}

// A layout's row as the rows above take it: R, G, B, A in the sample type, grey thrice, alpha
// full where there is none.
template <class T>
void GatherRow(const SampleLayout& layout, const unsigned char* row, T* rgba) {
  const auto full = static_cast<T>(SampleTraits<T>::kFull);
  const std::ptrdiff_t step = layout.channelStride;
  for (int x = 0; x < layout.width; ++x, row += layout.pixelStride, rgba += 4) {
    if (layout.channels <= 2) {
      rgba[0] = rgba[1] = rgba[2] = SampleAt<T>(row);
      rgba[3] = layout.channels == 2 ? SampleAt<T>(row + step) : full;
    } else {
      for (int c = 0; c < 3; ++c) rgba[c] = SampleAt<T>(row + step * c);
      rgba[3] = layout.channels == 4 ? SampleAt<T>(row + step * 3) : full;
    }
  }
}

// The other way, into a layout with alpha: grey from R.
template <class T>
void ScatterRow(const SampleLayout& layout, const T* rgba, unsigned char* row) {
  const std::ptrdiff_t step = layout.channelStride;
  const int colours = layout.channels == 2 ? 1 : 3;
  for (int x = 0; x < layout.width; ++x, row += layout.pixelStride, rgba += 4) {
    for (int c = 0; c < colours; ++c) std::memcpy(row + step * c, rgba + c, sizeof(T));
    std::memcpy(row + step * colours, rgba + 3, sizeof(T));
  }
}

template <class T, class H>
std::size_t ToHost(const SampleLayout& layout, const unsigned char* samples, hostsim::Image& image,
                   int threads) {
  const auto row = RowToHost<T, H>(layout.premultiplied);
  const bool inPlace = FourAbreast<T>(layout, samples);
  return EachRowBlock(layout.height, threads, [&](int first, int end) {
    // A row of another layout is gathered first, where it stays in the cache for the row.
    std::vector<T> gathered(inPlace ? 0 : Product(4, layout.width));
    std::size_t clipped = 0;
    for (int y = first; y < end; ++y) {
      const T* rgba;
      if (inPlace) {
        rgba = reinterpret_cast<const T*>(RowIn(layout, samples, y));
      } else {
        GatherRow(layout, RowIn(layout, samples, y), gathered.data());
        rgba = gathered.data();
      }
      clipped += row(rgba, RowOf(image, y), layout.width);
    }
    return clipped;
  });
}

// A host code as a fraction of full: min(h, full) / full, which for the 16-bit scale's power of
// two is the same multiply by its inverse, and quicker.
template <class Math, std::uint32_t kFull>
Math HostFraction(std::uint32_t h) {
  const auto v = static_cast<Math>(std::min(h, kFull));
  if constexpr ((kFull & (kFull - 1)) == 0)
    return v * (Math{1} / static_cast<Math>(kFull));
  else
    return v / static_cast<Math>(kFull);
}

// How the module's alpha goes into a file's samples.
struct Taking {
  bool premultiplied = false;
  int storedBits = 0;
};

// Only the pixels of the row whose alpha the module changed are touched: the rest keep the
// file's own values, the ones the host's came from.
template <class T, class H>
void AlphaFromHost(const Taking& taking, T* p, const unsigned char* given,
                   const unsigned char* taken, int width) {
  constexpr std::uint32_t kFull = kHostFull<H>;
  // Doubles hold every code of a 32-bit file and every double exactly; half and float files
  // are worked in float.
  using Math = std::conditional_t<kInteger<T> || std::is_same_v<T, double>, double, float>;
  const auto full = static_cast<Math>(SampleTraits<T>::kFull);
  const int bits = taking.storedBits;
  if (!taking.premultiplied && bits == 0) {
    // Colour stays, so a pixel takes the module's alpha where it changed it, without branches:
    // a keyed picture changes it here and there, which no prediction follows.
    for (int x = 0; x < width; ++x, p += 4) {
      const std::uint32_t h = AlphaAt<H>(taken, x);
      T alpha;
      if constexpr (kInteger<T>)
        alpha = static_cast<T>(hostsim::Rescale(h, kFull, kFileFull<T>));
      else
        alpha = static_cast<T>(HostFraction<Math, kFull>(h));
      p[3] = h == AlphaAt<H>(given, x) ? p[3] : alpha;
    }
    return;
  }
  for (int x = 0; x < width; ++x, p += 4) {
    const std::uint32_t h = AlphaAt<H>(taken, x);
    if (h == AlphaAt<H>(given, x)) continue;
    Math alpha;
    if constexpr (kInteger<T>) {
      std::uint32_t code = hostsim::Rescale(h, kFull, kFileFull<T>);
      if (bits > 0) code = ToStoredBits(code, bits, kTypeBits<T>);
      alpha = static_cast<Math>(code);
    } else {
      alpha = HostFraction<Math, kFull>(h);
    }
    const Math old = static_cast<Math>(p[3]);
    // A change finer than the file stores is none.
    if (alpha == old) continue;
    if (taking.premultiplied && old > 0) {
      for (int c = 0; c < 3; ++c) {
        const Math v = static_cast<Math>(p[c]) / old * alpha;
        if constexpr (kInteger<T>) {
          auto code = static_cast<std::uint32_t>(std::clamp(std::round(v), Math{0}, full));
          if (bits > 0) code = ToStoredBits(code, bits, kTypeBits<T>);
          p[c] = static_cast<T>(code);
        } else
          p[c] = static_cast<T>(v);
      }
    }
    p[3] = static_cast<T>(alpha);
  }
}

// The module's alpha code as a half or float file has it: HostFraction in float, as T. A
// table of every code but where the float is as quick to make.
template <class T, class H>
T FileAlpha(std::uint32_t h) {
  constexpr std::uint32_t kFull = kHostFull<H>;
  if constexpr (std::is_same_v<T, float> && std::is_same_v<H, std::uint16_t>) {
    return HostFraction<float, kFull>(h);
  } else {
    static const std::vector<T> table = [] {
      std::vector<T> alphas(kFull + 1);
      for (std::uint32_t v = 0; v <= kFull; ++v)
        alphas[v] = static_cast<T>(HostFraction<float, kFull>(v));
      return alphas;
    }();
    return table[std::min(h, kFull)];
  }
}

template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint32_t>;

// The rows below are AlphaFromHost for half and float files, from the file's row `source` into
// `result` (which may be `source` itself), without a branch on what the module did: a key
// changes alpha here and there, which no prediction follows.

// A straight file takes the module's alpha wherever it changed it, colour as it was.
template <class T, class H>
void StraightNumbersFromHost(const T* source, T* result, const unsigned char* given,
                             const unsigned char* taken, int width) {
  using Bits = BitsOf<T>;
  for (int x = 0; x < width; ++x, source += 4, result += 4) {
    const std::uint32_t h = AlphaAt<H>(taken, x);
    const auto keep = static_cast<Bits>(Bits{0} - Bits{h == AlphaAt<H>(given, x)});
    const auto old = std::bit_cast<Bits>(source[3]),
               alpha = std::bit_cast<Bits>(FileAlpha<T, H>(h));
    for (int c = 0; c < 3; ++c) result[c] = source[c];
    result[3] = std::bit_cast<T>(static_cast<Bits>((old & keep) | (alpha & ~keep)));
  }
}

#if defined(__SSE2__)
// A premultiplied file takes it where it changed it and the file stores the change, colour
// scaled by it where the old alpha was above 0: v / old * alpha, worked for every pixel, four
// samples at once, and kept or not by a mask. Halves are worked as floats a piece at a time;
// only the samples that change are the conversions' back, the others stay as the file had them.
template <class T, class H>
void PremultipliedNumbersFromHost(const T* source, T* result, const unsigned char* given,
                                  const unsigned char* taken, int width) {
  const __m128 colours = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  alignas(16) float floats[4 * kPiecePixels], worked[4 * kPiecePixels];
  alignas(16) std::uint32_t changes[4 * kPiecePixels];
  alignas(16) Imath::half halves[4 * kPiecePixels];
  for (int first = 0; first < width; first += kPiecePixels) {
    const int n = std::min(kPiecePixels, width - first);
    const T* in = source + 4 * static_cast<std::size_t>(first);
    T* out = result + 4 * static_cast<std::size_t>(first);
    const float* v;
    if constexpr (std::is_same_v<T, float>) {
      v = in;
    } else {
      HalvesToFloats(in, floats, 4 * n);
      v = floats;
    }
    for (int x = 0; x < n; ++x) {
      const std::uint32_t h = AlphaAt<H>(taken, first + x);
      const float alpha = HostFraction<float, kHostFull<H>>(h), old = v[4 * x + 3];
      const int changed = h != AlphaAt<H>(given, first + x) && !(alpha == old) ? -1 : 0;
      const int scaled = changed & (old > 0.0f ? -1 : 0);
      const __m128 p = _mm_loadu_ps(v + 4 * x), a = _mm_set1_ps(alpha);
      const __m128 divided = _mm_mul_ps(_mm_div_ps(p, _mm_shuffle_ps(p, p, 0xFF)), a);
      const __m128 now = _mm_or_ps(_mm_and_ps(colours, divided), _mm_andnot_ps(colours, a));
      const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(changed, scaled, scaled, scaled));
      if constexpr (std::is_same_v<T, float>) {
        _mm_storeu_ps(out + 4 * x, _mm_or_ps(_mm_and_ps(mask, now), _mm_andnot_ps(mask, p)));
      } else {
        _mm_store_ps(worked + 4 * x, now);
        _mm_store_si128(reinterpret_cast<__m128i*>(changes + 4 * x), _mm_castps_si128(mask));
      }
    }
    if constexpr (std::is_same_v<T, Imath::half>) {
      FloatsToHalves(worked, halves, 4 * n);
      for (int i = 0; i < 4 * n; ++i) {
        const auto keep = static_cast<std::uint16_t>(~changes[i]);
        out[i] = std::bit_cast<T>(
            static_cast<std::uint16_t>((in[i].bits() & keep) | (halves[i].bits() & ~keep)));
      }
    }
  }
}
#endif

// A straight 8-bit row keyed in an 8-bit pass: the host had the file's own codes, so the
// module's alpha is the file's where it left it, and where it changed it the code it gave. Each
// pixel is its colour and that alpha, read and written in one go.
void Straight8FromHost(const unsigned char* source, unsigned char* result,
                       const unsigned char* taken, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t rgba, argb;
    std::memcpy(&rgba, source + 4 * x, 4);
    std::memcpy(&argb, taken + 4 * x, 4);
    const std::uint32_t alpha =
        std::endian::native == std::endian::little ? argb & 0xFFu : argb >> 24;
    rgba = std::endian::native == std::endian::little ? (rgba & 0x00FFFFFFu) | alpha << 24
                                                      : (rgba & 0xFFFFFF00u) | alpha;
    std::memcpy(result + 4 * x, &rgba, 4);
  }
}

template <class T>
using NumbersFromHostRow = void (*)(const T*, T*, const unsigned char*, const unsigned char*, int);

// The branchless row of the way back for a half or float file, where there is one.
template <class T, class H>
NumbersFromHostRow<T> NumbersFromHost(const Taking& taking) {
  if (!taking.premultiplied)
    return taking.storedBits == 0 ? StraightNumbersFromHost<T, H> : nullptr;
#if defined(__SSE2__)
  // Without F16C, Imath's conversion of every sample back costs more than the branches on the
  // pixels that changed.
  if (std::is_same_v<T, float> || HasF16c()) return PremultipliedNumbersFromHost<T, H>;
#endif
  return nullptr;
}

template <class T, class H>
void FromHost(const Taking& taking, const SampleLayout& from, const unsigned char* source,
              const SampleLayout& to, unsigned char* result, const hostsim::Image& input,
              const hostsim::Image& keyed, int threads) {
  const bool direct = FourAbreast<T>(to, result), copied = FourAbreast<T>(from, source);
  if constexpr (std::is_same_v<T, std::uint8_t> && std::is_same_v<H, std::uint8_t>) {
    if (direct && copied && !taking.premultiplied && taking.storedBits == 0) {
      EachRowBlock(to.height, threads, [&](int first, int end) {
        for (int y = first; y < end; ++y)
          Straight8FromHost(RowIn(from, source, y), RowIn(to, result, y), RowOf(keyed, y),
                            to.width);
        return std::size_t{0};
      });
      return;
    }
  }
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, Imath::half>) {
    const auto row = NumbersFromHost<T, H>(taking);
    if (row && direct && copied) {
      EachRowBlock(to.height, threads, [&](int first, int end) {
        for (int y = first; y < end; ++y)
          row(reinterpret_cast<const T*>(RowIn(from, source, y)),
              reinterpret_cast<T*>(RowIn(to, result, y)), RowOf(input, y), RowOf(keyed, y),
              to.width);
        return std::size_t{0};
      });
      return;
    }
  }
  EachRowBlock(to.height, threads, [&](int first, int end) {
    // Worked in the result's own row where that is four samples abreast, else in a row of them
    // scattered afterwards.
    std::vector<T> work(direct ? 0 : Product(4, to.width));
    for (int y = first; y < end; ++y) {
      T* rgba = direct ? reinterpret_cast<T*>(RowIn(to, result, y)) : work.data();
      const unsigned char* row = RowIn(from, source, y);
      if (!copied)
        GatherRow(from, row, rgba);
      else if (static_cast<const void*>(rgba) != row)
        std::memcpy(rgba, row, Product(4, to.width) * sizeof(T));
      AlphaFromHost<T, H>(taking, rgba, RowOf(input, y), RowOf(keyed, y), to.width);
      if (!direct) ScatterRow(to, rgba, RowIn(to, result, y));
    }
    return std::size_t{0};
  });
}

SampleLayout LayoutOf(const FileImage& file) {
  return SampleLayout::Packed(file.sample, file.width, file.height, 4, file.premultiplied);
}

// FromHost at the depth of the module's images, for the samples' type.
void FromHostAtDepth(const Taking& taking, const SampleLayout& from, const unsigned char* source,
                     const SampleLayout& to, unsigned char* result, const hostsim::Image& input,
                     const hostsim::Image& keyed, int threads) {
  WithSample(from.sample, [&](auto zero) {
    using T = decltype(zero);
    if (keyed.Deep())
      FromHost<T, std::uint16_t>(taking, from, source, to, result, input, keyed, threads);
    else
      FromHost<T, std::uint8_t>(taking, from, source, to, result, input, keyed, threads);
  });
}

}  // namespace

SampleLayout SampleLayout::Packed(Sample sample, int width, int height, int channels,
                                  bool premultiplied) {
  SampleLayout layout;
  layout.sample = sample;
  layout.width = width;
  layout.height = height;
  layout.channels = channels;
  layout.premultiplied = premultiplied;
  layout.channelStride =
      WithSample(sample, [](auto zero) { return static_cast<std::ptrdiff_t>(sizeof zero); });
  layout.pixelStride = layout.channelStride * channels;
  layout.rowStride = layout.pixelStride * width;
  return layout;
}

std::size_t IntoWorld(const SampleLayout& layout, const unsigned char* samples,
                      hostsim::Image& world, int threads) {
  return WithSample(layout.sample, [&](auto zero) {
    using T = decltype(zero);
    return world.Deep() ? ToHost<T, std::uint16_t>(layout, samples, world, threads)
                        : ToHost<T, std::uint8_t>(layout, samples, world, threads);
  });
}

void KeyedInto(const SampleLayout& from, const unsigned char* source, const SampleLayout& to,
               unsigned char* result, const hostsim::Image& input, const hostsim::Image& keyed,
               int threads) {
  FromHostAtDepth({from.premultiplied, 0}, from, source, to, result, input, keyed, threads);
}

hostsim::Image ForKey(const FileImage& file, int depth, std::size_t& clipped, int threads) {
  hostsim::Image image(file.width, file.height, depth);
  clipped =
      IntoWorld(LayoutOf(file), static_cast<const unsigned char*>(file.Data()), image, threads);
  return image;
}

void TakeAlpha(FileImage& file, const hostsim::Image& input, const hostsim::Image& keyed,
               int threads) {
  const SampleLayout layout = LayoutOf(file);
  auto* samples = static_cast<unsigned char*>(file.Data());
  FromHostAtDepth({file.premultiplied, file.storedBits}, layout, samples, layout, samples, input,
                  keyed, threads);
}

keyer::RenderResult RenderOrFail(const Run& run, hostsim::Effect& effect, hostsim::Image& world,
                                 hostsim::Image& keyed, const keyer::KeyValues& values,
                                 const std::string& path, bool counts) {
  keyer::RenderResult result = keyer::Render(effect, world, keyed, values);
  // Asked before the code is looked at: a render the host stopped fails.
  if (run.StopRequested()) throw Interrupted{};
  if (result.code != 0) FailWith(path, keyer::RenderFailure(result, effect));
  if (counts && (!result.histogram || !result.histogram->valid))
    FailWith(path, "the module rendered it but left no histogram");
  return result;
}

}  // namespace engine
