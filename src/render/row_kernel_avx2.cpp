// The row kernels with AVX2 for the per-pixel arithmetic. Each chunk of a row goes in three
// steps: channel values and bins for the whole chunk in vectors, then the table reads and the
// counting in scalar code (the part no vector unit here does well), then the alpha multiply and
// the stores in vectors. The ends of a row go through the portable functions.
//
// Only code marked with the target attribute uses the instructions, so the rest of the module
// still runs on any x86-64 CPU.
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

#define BANDKEY_AVX2 __attribute__((target("avx2")))

constexpr i32 kChunk = 64;
constexpr i32 kStep = 8;  // pixels per vector step, at both depths
constexpr u32 kFull16 = PixelTraits<Pixel16>::ChannelMax;
constexpr u32 kShift16 = PixelTraits<Pixel16>::ChannelShift;

BANDKEY_AVX2 inline void Store(void* to, __m256i value, bool stream) {
  if (stream)
    _mm256_stream_si256(static_cast<__m256i*>(to), value);
  else
    _mm256_storeu_si256(static_cast<__m256i*>(to), value);
}

template <i32 Channel>
BANDKEY_AVX2 inline u32 Value8(const Pixel8* source, const u32* luminance, i32 i) {
  if constexpr (Channel == ChannelLuminance) return luminance[i];
  if constexpr (Channel == ChannelRed) return source[i].R;
  if constexpr (Channel == ChannelGreen) return source[i].G;
  if constexpr (Channel == ChannelBlue) return source[i].B;
  if constexpr (Channel == ChannelAlpha) return source[i].A;
}

// The chunks of a row in one call, the last one as long as what is left.
template <class Kernel>
struct ChunkLoop {
  template <class Pixel, class Table>
  BANDKEY_AVX2 static void Chunks(const Pixel* s, Pixel* d, i32 count, const Table& table,
                                  HistogramCounts& counts, bool stream) {
    for (i32 start = 0; start < count; start += kChunk) {
      PrefetchAhead<Kernel>(s, start, count);
      const i32 length = count - start < kChunk ? count - start : kChunk;
      Kernel::Chunk(s + start, d + start, length, table, counts, stream);
    }
  }
};

template <i32 Channel>
struct Kernel8 : ChunkLoop<Kernel8<Channel>> {
  using Pixel = Pixel8;
  static constexpr i32 kChunk = bandkey::kChunk;
  static constexpr i32 kStep = bandkey::kStep;
  using Table = KeyTable8;
  static RowKernel<Pixel8> Portable() { return PortableRowKernel8(Channel); }

  BANDKEY_AVX2 static void Luminance(const Pixel8* source, i32 count, u32* values) {
    // R and B, and G beside a constant 1, as 16-bit pairs: two multiply-adds give the weighted
    // sum with its rounding term. Byte shuffles form both pairs; they index within each 16-byte
    // half, and an index with its top bit set gives 0.
    constexpr char kZero = static_cast<char>(0x80);
    const __m128i pickRBHalf = _mm_setr_epi8(1, kZero, 3, kZero, 5, kZero, 7, kZero, 9, kZero, 11,
                                             kZero, 13, kZero, 15, kZero);
    const __m128i pickGHalf = _mm_setr_epi8(2, kZero, kZero, kZero, 6, kZero, kZero, kZero, 10,
                                            kZero, kZero, kZero, 14, kZero, kZero, kZero);
    const __m256i pickRB = _mm256_broadcastsi128_si256(pickRBHalf);
    const __m256i pickG = _mm256_broadcastsi128_si256(pickGHalf);
    const __m256i one = _mm256_set1_epi32(0x10000);
    const __m256i weightsRB = _mm256_set1_epi32(LuminanceWeightRed | LuminanceWeightBlue << 16);
    const __m256i weightsG = _mm256_set1_epi32(LuminanceWeightGreen | LuminanceRounding << 16);
    for (i32 i = 0; i < count; i += kStep) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
      const __m256i rb = _mm256_shuffle_epi8(p, pickRB);
      const __m256i g1 = _mm256_or_si256(_mm256_shuffle_epi8(p, pickG), one);
      const __m256i sum =
          _mm256_add_epi32(_mm256_madd_epi16(rb, weightsRB), _mm256_madd_epi16(g1, weightsG));
      _mm256_store_si256(reinterpret_cast<__m256i*>(values + i),
                         _mm256_srli_epi32(sum, LuminanceShift));
    }
  }

  BANDKEY_AVX2 static void Chunk(const Pixel8* s, Pixel8* d, i32 count, const KeyTable8& table,
                                 HistogramCounts& counts, bool stream) {
    alignas(32) u32 luminance[kChunk];
    alignas(32) u8 keys[kChunk];
    if constexpr (Channel == ChannelLuminance) Luminance(s, count, luminance);

    // Eight keys gathered into one word make one store instead of eight.
    for (i32 i = 0; i < count; i += kStep) {
      u64 packed = 0;
      for (i32 j = 0; j < kStep; ++j) {
        const u32 v = Value8<Channel>(s, luminance, i + j);
        ++counts.lanes[j % HistogramLanes][v];
        packed |= u64{table[v]} << (8 * j);
      }
      std::memcpy(keys + i, &packed, sizeof packed);
    }

    // key × alpha stays below 2^16, so a 16-bit multiply of the low halves is exact.
    const __m256i byte0 = _mm256_set1_epi32(0xFF);
    const __m256i half = _mm256_set1_epi32(128);
    for (i32 i = 0; i < count; i += kStep) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      const __m256i k =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys + i)));
      const __m256i product =
          _mm256_add_epi32(_mm256_mullo_epi16(k, _mm256_and_si256(p, byte0)), half);
      const __m256i alpha =
          _mm256_srli_epi32(_mm256_add_epi32(product, _mm256_srli_epi32(product, 8)), 8);
      Store(d + i, _mm256_or_si256(_mm256_andnot_si256(byte0, p), alpha), stream);
    }
  }
};

template <i32 Channel>
struct Kernel16 : ChunkLoop<Kernel16<Channel>> {
  using Pixel = Pixel16;
  static constexpr i32 kChunk = bandkey::kChunk;
  static constexpr i32 kStep = bandkey::kStep;
  using Table = KeyTable16;
  static RowKernel<Pixel16> Portable() { return PortableRowKernel16(Channel); }

  // The clamped channel value and its bin, for each pixel of the chunk.
  BANDKEY_AVX2 static void Values(const Pixel16* source, i32 count, u32* values, u32* bins) {
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i full = _mm256_set1_epi32(kFull16);
    const __m256i lumaRounding = _mm256_set1_epi32(LuminanceRounding);
    const __m256i binRounding = _mm256_set1_epi32(kFull16 / 2);
    for (i32 i = 0; i < count; i += kStep) {
      const __m256 t0 =
          _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i)));
      const __m256 t1 =
          _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 4)));
      // Each pixel is two 32-bit words, A|R and G|B; gather each kind for eight pixels, in order.
      const __m256i ar = _mm256_permute4x64_epi64(
          _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0))),
          _MM_SHUFFLE(3, 1, 2, 0));
      const __m256i gb = _mm256_permute4x64_epi64(
          _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1))),
          _MM_SHUFFLE(3, 1, 2, 0));
      __m256i v;
      if constexpr (Channel == ChannelLuminance) {
        // 32-bit products: 32768 does not fit a signed 16-bit multiply-add.
        const __m256i r =
            _mm256_mullo_epi32(_mm256_srli_epi32(ar, 16), _mm256_set1_epi32(LuminanceWeightRed));
        const __m256i g = _mm256_mullo_epi32(_mm256_and_si256(gb, low16),
                                             _mm256_set1_epi32(LuminanceWeightGreen));
        const __m256i b =
            _mm256_mullo_epi32(_mm256_srli_epi32(gb, 16), _mm256_set1_epi32(LuminanceWeightBlue));
        v = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_add_epi32(r, g), _mm256_add_epi32(b, lumaRounding)),
            LuminanceShift);
      } else if constexpr (Channel == ChannelRed) {
        v = _mm256_srli_epi32(ar, 16);
      } else if constexpr (Channel == ChannelGreen) {
        v = _mm256_and_si256(gb, low16);
      } else if constexpr (Channel == ChannelBlue) {
        v = _mm256_srli_epi32(gb, 16);
      } else {
        v = _mm256_and_si256(ar, low16);
      }
      v = _mm256_min_epu32(v, full);
      // (v × 255 + 16384) >> 15
      const __m256i bin = _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(v, 8), v), binRounding), kShift16);
      _mm256_store_si256(reinterpret_cast<__m256i*>(values + i), v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(bins + i), bin);
    }
  }

  BANDKEY_AVX2 static void Chunk(const Pixel16* s, Pixel16* d, i32 count, const KeyTable16& table,
                                 HistogramCounts& counts, bool stream) {
    alignas(32) u32 values[kChunk];
    alignas(32) u32 bins[kChunk];
    alignas(32) u16 keys[kChunk];
    Values(s, count, values, bins);

    // One pixel for each count table in turn.
    for (i32 i = 0; i < count; ++i) {
      ++counts.lanes[i % HistogramLanes][bins[i]];
      keys[i] = table[values[i]];
    }

    // One pixel per 64-bit lane; key × alpha is below 2^32, exact in the 32 × 32 → 64 multiply.
    const __m256i alphaMask = _mm256_set1_epi64x(0xFFFF);
    const __m256i rounding = _mm256_set1_epi64x(kFull16 / 2 - 1);
    constexpr i32 kPixelsPerVector = sizeof(__m256i) / sizeof(Pixel16);
    for (i32 i = 0; i < count; i += kPixelsPerVector) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      const __m256i k =
          _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(keys + i)));
      const __m256i alpha = _mm256_srli_epi64(
          _mm256_add_epi64(_mm256_mul_epu32(k, _mm256_and_si256(p, alphaMask)), rounding),
          kShift16);
      Store(d + i, _mm256_or_si256(_mm256_andnot_si256(alphaMask, p), alpha), stream);
    }
  }
};

template <class Pixel, template <i32> class Kernel>
RowKernel<Pixel> Choose(i32 channel, bool stream) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  return ForChannel(channel, [stream](auto c) {
    using K = Kernel<decltype(c)::value>;
    return stream ? &WalkRow<K, true> : &WalkRow<K, false>;
  });
}

}  // namespace

RowKernel<Pixel8> Avx2RowKernel8(i32 channel, bool stream) {
  return Choose<Pixel8, Kernel8>(channel, stream);
}
RowKernel<Pixel16> Avx2RowKernel16(i32 channel, bool stream) {
  return Choose<Pixel16, Kernel16>(channel, stream);
}

#else

RowKernel<Pixel8> Avx2RowKernel8(i32, bool) {
  return nullptr;
}
RowKernel<Pixel16> Avx2RowKernel16(i32, bool) {
  return nullptr;
}

#endif

}  // namespace bandkey
