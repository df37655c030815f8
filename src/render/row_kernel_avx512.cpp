// The row kernels with AVX-512 (F, BW, VBMI and VNNI). At 8 bits a chunk is 64 pixels: the
// chosen channel (or the luminance, by byte dot products) of all 64 is gathered into one register
// of bytes, the 256-entry key table is looked up in registers (it fits in four), the keys and the
// alphas are multiplied as 16-bit words and the new alphas put back into the pixels; only the
// counting is scalar, one count table for each pixel of a group. At 16 bits the 64 KiB table does
// not fit the first-level cache and gathers lose to scalar reads, so the table reads stay scalar
// beside the counting; values (the luminance by 16-bit multiply-adds), bins, the multiply and the
// stores are vectors. Both depths go through a row in short blocks, fetching the input ahead while
// they count. The ends of a row go through the portable functions.
//
// Only code marked with the target attribute uses the instructions, so the rest of the module
// still runs on any x86-64 CPU; the set is offered only where the CPU reports the instructions
// and the system saves their registers.

// GCC 12 takes the intrinsics' deliberately undefined vectors for uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/parameters.h"
#include "render/row_kernel.h"
#include "render/row_walk.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bandkey {

#if defined(__x86_64__)

namespace {

#define BANDKEY_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni")))

constexpr i32 kChunk = 64;  // pixels per chunk, at both depths
constexpr u32 kFull16 = PixelTraits<Pixel16>::ChannelMax;
constexpr u32 kShift16 = PixelTraits<Pixel16>::ChannelShift;
static_assert(kChunk % HistogramLanes == 0, "whole groups of one pixel per count table");

BANDKEY_AVX512 inline void Store(void* to, __m512i value, bool stream) {
  if (stream)
    _mm512_stream_si512(static_cast<__m512i*>(to), value);
  else
    _mm512_storeu_si512(to, value);
}

BANDKEY_AVX512 inline __m512i Load(const void* from) {
  return _mm512_loadu_si512(from);
}

// Byte `offset` of each 32-bit pixel word of four registers, in order, in one register.
BANDKEY_AVX512 inline __m512i GatherBytes(const __m512i (&p)[4], int offset) {
  alignas(64) u8 index[64];
  for (int i = 0; i < 64; ++i) index[i] = static_cast<u8>((4 * i + offset) % 128);
  const __m512i pick = _mm512_load_si512(index);
  const __m512i low = _mm512_permutex2var_epi8(p[0], pick, p[1]);
  const __m512i high = _mm512_permutex2var_epi8(p[2], pick, p[3]);
  return _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, low, high);
}

// What the row walk asks of a kernel besides its chunks: whole chunks only, the rest portable.
template <class P, i32 Channel, RowKernel<P> (*portable)(i32), CountKernel<P> (*portableCount)(i32)>
struct Walked {
  using Pixel = P;
  using Table = typename PixelTraits<P>::KeyTable;
  static constexpr i32 kChunk = bandkey::kChunk;
  static constexpr i32 kStep = bandkey::kChunk;
  static RowKernel<P> Portable() { return portable(Channel); }
  static CountKernel<P> PortableCount() { return portableCount(Channel); }
};

// Pixel j of a group of HistogramLanes into count table j, so that runs of one value spread over
// as many counters. The group's bins are read in one load: fewer loads beside the counters'.
BANDKEY_AVX512 inline void CountGroup(const u8* bins, HistogramCounts& counts) {
  static_assert(HistogramLanes == sizeof(u64));
  u64 group;
  std::memcpy(&group, bins, sizeof group);
  for (i32 j = 0; j < HistogramLanes; ++j) ++counts.lanes[j][(group >> (8 * j)) & 0xFF];
}

// The line of the input `at` pixels into the row. Past the row's end it is most likely the start
// of the next row, which the next call needs first; a prefetch reads nothing and never faults,
// wherever it points, and its address is formed as an integer, so no pointer goes past the row.
template <class Pixel>
BANDKEY_AVX512 inline void Fetch(const Pixel* s, i32 at) {
  const std::uintptr_t line =
      reinterpret_cast<std::uintptr_t>(s) + static_cast<std::uintptr_t>(at) * sizeof(Pixel);
  _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

// The chunks of a row in one call, so that what a row shares stays in registers, in blocks:
// the vector work of a block's chunks, then the counting of their bins (counting straight from
// just-stored vectors would wait on the stores). Blocks are short, so that the stores of one
// follow the reads of the next closely, and the counting, which holds the core longest, fetches
// the input `Kernel::kAhead` pixels ahead, a line at a time, so that memory stays busy meanwhile.
template <class Kernel>
struct BlockLoop {
  template <class Pixel, class Table>
  BANDKEY_AVX512 static void Chunks(const Pixel* s, Pixel* d, i32 count, const Table& table,
                                    HistogramCounts& counts, bool stream) {
    const typename Kernel::Registers registers = Kernel::Prepare(table);
    Walk<true>(s, d, count, registers, counts, stream);
  }

  // The same walk without the table, the multiply and the stores.
  template <class Pixel>
  BANDKEY_AVX512 static void CountChunks(const Pixel* s, i32 count, HistogramCounts& counts) {
    Walk<false>(s, static_cast<Pixel*>(nullptr), count, 0, counts, false);
  }

 private:
  template <bool Keying, class Pixel, class Registers>
  BANDKEY_AVX512 static void Walk(const Pixel* s, Pixel* d, i32 count, const Registers& registers,
                                  HistogramCounts& counts, bool stream) {
    constexpr i32 kBlock = Kernel::kBlock, kAhead = Kernel::kAhead;
    constexpr i32 kLine = static_cast<i32>(kCacheLine / sizeof(Pixel));
    static_assert(kBlock % kChunk == 0 && kLine % HistogramLanes == 0);
    typename Kernel::Block work;
    for (i32 block = 0; block < count; block += kBlock) {
      const i32 length = count - block < kBlock ? count - block : kBlock;
      for (i32 i = 0; i < length; i += kChunk) {
        if constexpr (Keying)
          Kernel::Chunk(s + block + i, d + block + i, registers, work, i, stream);
        else
          Kernel::Bins(s + block + i, work, i);
      }
      for (i32 i = 0; i < length; i += HistogramLanes) {
        if (i % kLine == 0) Fetch(s, block + kAhead + i);
        if constexpr (Keying)
          Kernel::Count(registers, work, i, counts);
        else
          CountGroup(work.bins + i, counts);
      }
      if constexpr (Keying) Kernel::Finish(s + block, d + block, length, work, stream);
    }
  }
};

// A luminance weight as 256 × high + low, both signed bytes, for byte dot products.
struct WeightBytes {
  int high = 0, low = 0;
};
constexpr WeightBytes SplitWeight(u32 weight) {
  const int high = static_cast<int>((weight + 128) >> 8);
  return {high, static_cast<int>(weight) - 256 * high};
}
constexpr bool FitsSignedBytes(u32 weight) {
  const WeightBytes w = SplitWeight(weight);
  return w.high >= -128 && w.high <= 127 && w.low >= -128 && w.low <= 127;
}
static_assert(FitsSignedBytes(LuminanceWeightRed) && FitsSignedBytes(LuminanceWeightGreen) &&
              FitsSignedBytes(LuminanceWeightBlue));
// The three weights' bytes in the byte positions of R, G and B within a pixel word (A, R, G, B).
constexpr WeightBytes PackWeights() {
  const WeightBytes r = SplitWeight(LuminanceWeightRed), g = SplitWeight(LuminanceWeightGreen),
                    b = SplitWeight(LuminanceWeightBlue);
  const auto word = [](int red, int green, int blue) {
    return static_cast<int>(static_cast<u32>(static_cast<u8>(red)) << 8 |
                            static_cast<u32>(static_cast<u8>(green)) << 16 |
                            static_cast<u32>(static_cast<u8>(blue)) << 24);
  };
  return {word(r.high, g.high, b.high), word(r.low, g.low, b.low)};
}
constexpr WeightBytes kWeightBytes = PackWeights();

template <i32 Channel>
struct Kernel8 : Walked<Pixel8, Channel, &PortableRowKernel8, &PortableCountKernel8>,
                 BlockLoop<Kernel8<Channel>> {
  // Measured: blocks of 128 to 512 pixels ran alike; the input is fetched 8 KiB ahead.
  static constexpr i32 kBlock = 256;
  static constexpr i32 kAhead = 8 * kBlock;
  struct Block {
    alignas(64) u8 bins[kBlock];
  };

  // The chosen channel's values of the 64 pixels, as bytes in pixel order.
  BANDKEY_AVX512 static __m512i Values(const __m512i (&p)[4]) {
    if constexpr (Channel == ChannelLuminance) {
      // Byte dot products of each pixel's A, R, G, B with 0 and the weights' high bytes, and with
      // 0 and their low bytes (with the rounding term): 256 × the one plus the other is the
      // weighted sum, exactly.
      const __m512i high = _mm512_set1_epi32(kWeightBytes.high);
      const __m512i low = _mm512_set1_epi32(kWeightBytes.low);
      const __m512i rounding = _mm512_set1_epi32(static_cast<int>(LuminanceRounding));
      __m512i luminance[4];
      for (int r = 0; r < 4; ++r) {
        const __m512i h = _mm512_dpbusd_epi32(_mm512_setzero_si512(), p[r], high);
        const __m512i l = _mm512_dpbusd_epi32(rounding, p[r], low);
        luminance[r] =
            _mm512_srli_epi32(_mm512_add_epi32(_mm512_slli_epi32(h, 8), l), LuminanceShift);
      }
      return GatherBytes(luminance, 0);
    } else {
      // Channels are in memory order A, R, G, B: the choice's byte within the pixel.
      return GatherBytes(p, Channel == ChannelAlpha ? 0 : Channel - ChannelLuminance);
    }
  }

  // key × alpha / 255 rounded, in 16-bit words: p = key × alpha + 128 stays below 2^16, and
  // p × 257 >> 16 is (p + (p >> 8)) >> 8.
  BANDKEY_AVX512 static __m512i Multiply(__m512i key, __m512i alpha) {
    const __m512i product = _mm512_mullo_epi16(key, alpha);
    return _mm512_mulhi_epu16(_mm512_add_epi16(product, _mm512_set1_epi16(128)),
                              _mm512_set1_epi16(257));
  }

  // The whole table, in four registers for the row.
  struct Registers {
    __m512i t[4];
  };
  BANDKEY_AVX512 static Registers Prepare(const KeyTable8& table) {
    return {{Load(table.data()), Load(table.data() + 64), Load(table.data() + 128),
             Load(table.data() + 192)}};
  }

  BANDKEY_AVX512 static void Chunk(const Pixel8* s, Pixel8* d, const Registers& table, Block& work,
                                   i32 at, bool stream) {
    const __m512i p[4] = {Load(s), Load(s + 16), Load(s + 32), Load(s + 48)};
    const __m512i v = Values(p);
    _mm512_store_si512(work.bins + at, v);

    // Two permutes over the table's halves, chosen by each value's top bit.
    const __m512i key = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v),
                                               _mm512_permutex2var_epi8(table.t[0], v, table.t[1]),
                                               _mm512_permutex2var_epi8(table.t[2], v, table.t[3]));
    const __m512i alpha = Channel == ChannelAlpha ? v : GatherBytes(p, 0);

    // Unpacking and packing within 128-bit lanes keeps the pixel order.
    const __m512i zero = _mm512_setzero_si512();
    const __m512i low =
        Multiply(_mm512_unpacklo_epi8(key, zero), _mm512_unpacklo_epi8(alpha, zero));
    const __m512i high =
        Multiply(_mm512_unpackhi_epi8(key, zero), _mm512_unpackhi_epi8(alpha, zero));
    const __m512i keyed = _mm512_packus_epi16(low, high);

    // Each register's 16 new alphas into its pixels' alpha bytes.
    alignas(64) u8 index[64];
    for (int i = 0; i < 64; ++i) index[i] = static_cast<u8>(i / 4);
    const __m512i spread = _mm512_load_si512(index);
    const __m512i sixteen = _mm512_set1_epi8(16);
    __m512i pick = spread;
    for (int r = 0; r < 4; ++r) {
      Store(d + 16 * r, _mm512_mask_permutexvar_epi8(p[r], 0x1111111111111111ull, pick, keyed),
            stream);
      pick = _mm512_add_epi8(pick, sixteen);
    }
  }

  BANDKEY_AVX512 static void Bins(const Pixel8* s, Block& work, i32 at) {
    const __m512i p[4] = {Load(s), Load(s + 16), Load(s + 32), Load(s + 48)};
    _mm512_store_si512(work.bins + at, Values(p));
  }

  BANDKEY_AVX512 static void Count(const Registers&, Block& work, i32 at, HistogramCounts& counts) {
    CountGroup(work.bins + at, counts);
  }

  static void Finish(const Pixel8*, Pixel8*, i32, const Block&, bool) {}
};

// At 16 bits the three steps of a block are: the values and bins of the whole block in vectors;
// then, with the counting, the table reads (the 64 KiB table is read faster by scalar loads than
// by gathers); then the multiply and the stores in vectors.
template <i32 Channel>
struct Kernel16 : Walked<Pixel16, Channel, &PortableRowKernel16, &PortableCountKernel16>,
                  BlockLoop<Kernel16<Channel>> {
  // Measured: blocks of 1024 pixels and more left memory idle while a block was counted; the
  // input is fetched 4 KiB ahead.
  static constexpr i32 kBlock = 256;
  static constexpr i32 kAhead = 2 * kBlock;
  static constexpr i32 kGroup = 32;  // pixels in four registers
  static_assert(kChunk % kGroup == 0);
  struct Block {
    alignas(64) u16 values[kBlock];
    alignas(64) u8 bins[kBlock];
    alignas(64) u16 keys[kBlock];
  };

  // Word `offset` of each pixel of four registers, in order, in one register.
  BANDKEY_AVX512 static __m512i PickWords(const __m512i (&p)[4], int offset) {
    alignas(64) u16 index[32];
    for (int i = 0; i < 32; ++i) index[i] = static_cast<u16>((4 * i + offset) % 64);
    const __m512i pick = _mm512_load_si512(index);
    const __m512i low = _mm512_permutex2var_epi16(p[0], pick, p[1]);
    const __m512i high = _mm512_permutex2var_epi16(p[2], pick, p[3]);
    return _mm512_mask_blend_epi16(0xFFFF0000u, low, high);
  }

  // The luminance of 32 pixels as words. Channels within the full scale, less half of it, fit
  // signed 16-bit multiply-adds: Σ w × (c − 16384) + 16384 × Σ w is the weighted sum, exactly.
  // Values above the full scale do not fit; such a group is summed pixel by pixel.
  BANDKEY_AVX512 static __m512i Luminance(const __m512i (&p)[4], const Pixel16* s) {
    const __m512i full = _mm512_set1_epi16(static_cast<short>(kFull16));
    __mmask32 over = 0;
    for (int r = 0; r < 4; ++r) over |= _mm512_cmpgt_epu16_mask(p[r], full);
    if (over != 0) [[unlikely]] {
      alignas(64) u16 values[kGroup];
      for (i32 i = 0; i < kGroup; ++i)
        values[i] = static_cast<u16>(PixelTraits<Pixel16>::Luminance(s[i]));
      return _mm512_load_si512(values);
    }
    const __m512i half = _mm512_set1_epi16(static_cast<short>(kFull16 / 2));
    // Words A, R, G, B of each pixel against 0 and the red, green and blue weights.
    const __m512i weights = _mm512_set1_epi64(
        static_cast<long long>(u64{LuminanceWeightRed} << 16 | u64{LuminanceWeightGreen} << 32 |
                               u64{LuminanceWeightBlue} << 48));
    const __m512i offset = _mm512_set1_epi32(static_cast<int>(
        (kFull16 / 2) * (LuminanceWeightRed + LuminanceWeightGreen + LuminanceWeightBlue) +
        LuminanceRounding));
    __m512i luminance[4];
    for (int r = 0; r < 4; ++r) {
      const __m512i pairs = _mm512_madd_epi16(_mm512_sub_epi16(p[r], half), weights);
      const __m512i sum = _mm512_add_epi32(pairs, _mm512_srli_epi64(pairs, 32));
      luminance[r] = _mm512_srli_epi32(_mm512_add_epi32(sum, offset), LuminanceShift);
    }
    return PickWords(luminance, 0);
  }

  // The clamped channel values of a chunk and their bins. (v × 255 + 16384) >> 15 is the rounded
  // high half of a signed multiply, once 32768 (whose bin is also 255) is taken as 32767.
  BANDKEY_AVX512 static void Bins(const Pixel16* s, Block& work, i32 at) {
    for (i32 g = 0; g < kChunk; g += kGroup) {
      const __m512i p[4] = {Load(s + g), Load(s + g + 8), Load(s + g + 16), Load(s + g + 24)};
      __m512i v;
      if constexpr (Channel == ChannelLuminance)
        v = Luminance(p, s + g);
      else
        v = PickWords(p, Channel == ChannelAlpha ? 0 : Channel - ChannelLuminance);
      v = _mm512_min_epu16(v, _mm512_set1_epi16(static_cast<short>(kFull16)));
      _mm512_store_si512(work.values + at + g, v);
      const __m512i bin = _mm512_mulhrs_epi16(
          _mm512_min_epu16(v, _mm512_set1_epi16(static_cast<short>(kFull16 - 1))),
          _mm512_set1_epi16(static_cast<short>(PixelTraits<Pixel8>::ChannelMax)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(work.bins + at + g), _mm512_cvtepi16_epi8(bin));
    }
  }

  using Registers = const KeyTable16&;
  static const KeyTable16& Prepare(const KeyTable16& table) { return table; }

  BANDKEY_AVX512 static void Chunk(const Pixel16* s, Pixel16*, const KeyTable16&, Block& work,
                                   i32 at, bool) {
    Bins(s, work, at);
  }

  // The table reads beside the counting.
  BANDKEY_AVX512 static void Count(const KeyTable16& table, Block& work, i32 at,
                                   HistogramCounts& counts) {
    for (i32 j = 0; j < HistogramLanes; ++j) work.keys[at + j] = table[work.values[at + j]];
    CountGroup(work.bins + at, counts);
  }

  // One pixel per 64-bit lane; key × alpha is below 2^32, exact in the 32 × 32 → 64 multiply.
  BANDKEY_AVX512 static void Finish(const Pixel16* s, Pixel16* d, i32 length, const Block& work,
                                    bool stream) {
    const __m512i alphaMask = _mm512_set1_epi64(0xFFFF);
    const __m512i rounding = _mm512_set1_epi64(kFull16 / 2 - 1);
    for (i32 i = 0; i < length; i += 8) {
      const __m512i p = Load(s + i);
      const __m512i k =
          _mm512_cvtepu16_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(work.keys + i)));
      const __m512i alpha = _mm512_srli_epi64(
          _mm512_add_epi64(_mm512_mul_epu32(k, _mm512_and_si512(p, alphaMask)), rounding),
          kShift16);
      Store(d + i, _mm512_or_si512(_mm512_andnot_si512(alphaMask, p), alpha), stream);
    }
  }
};

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni");
}

template <class Pixel, template <i32> class Kernel>
RowKernel<Pixel> ChooseRowKernel(i32 channel, bool stream) {
  if (!HasAvx512()) return nullptr;
  return ForChannel(channel, [stream](auto c) {
    using K = Kernel<decltype(c)::value>;
    return stream ? &WalkRow<K, true> : &WalkRow<K, false>;
  });
}

template <class Pixel, template <i32> class Kernel>
CountKernel<Pixel> ChooseCountKernel(i32 channel) {
  if (!HasAvx512()) return nullptr;
  return ForChannel(channel, [](auto c) { return &WalkCount<Kernel<decltype(c)::value>>; });
}

}  // namespace

RowKernel<Pixel8> Avx512RowKernel8(i32 channel, bool stream) {
  return ChooseRowKernel<Pixel8, Kernel8>(channel, stream);
}
RowKernel<Pixel16> Avx512RowKernel16(i32 channel, bool stream) {
  return ChooseRowKernel<Pixel16, Kernel16>(channel, stream);
}
CountKernel<Pixel8> Avx512CountKernel8(i32 channel) {
  return ChooseCountKernel<Pixel8, Kernel8>(channel);
}
CountKernel<Pixel16> Avx512CountKernel16(i32 channel) {
  return ChooseCountKernel<Pixel16, Kernel16>(channel);
}

#else

RowKernel<Pixel8> Avx512RowKernel8(i32, bool) {
  return nullptr;
}
RowKernel<Pixel16> Avx512RowKernel16(i32, bool) {
  return nullptr;
}
CountKernel<Pixel8> Avx512CountKernel8(i32) {
  return nullptr;
}
CountKernel<Pixel16> Avx512CountKernel16(i32) {
  return nullptr;
}

#endif

}  // namespace bandkey
