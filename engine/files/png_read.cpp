// The common PNG decoded whole: chunks walked and their CRCs checked as libpng checks them, the
// image data joined in place and inflated in one call, each row unfiltered into the pixels.
#include "files/png_read.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/png_chunks.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define BANDKEY_PNG_SSE2 1
#endif

namespace engine {

namespace {

using Byte = unsigned char;

constexpr std::uint32_t kIhdr = PngChunkType("IHDR");
constexpr std::uint32_t kIdat = PngChunkType("IDAT");
constexpr std::uint32_t kIend = PngChunkType("IEND");
// Chunks before the image data that change what a reader gives: a palette (suggested ones in
// RGB files too, left alone rather than judged), a transparent colour, an animation.
constexpr std::array<std::uint32_t, 4> kNotOurs = {PngChunkType("PLTE"), PngChunkType("tRNS"),
                                                   PngChunkType("acTL"), PngChunkType("fcTL")};

// A chunk's type is critical when its first letter is upper case.
bool Critical(std::uint32_t type) {
  return (type & 0x20000000u) == 0;
}

constexpr const char* kCutShort = "the file ends inside its image data, in an IDAT chunk";

PngDecode NotOurs(std::string reason) {
  return {PngDecode::kNotOurs, std::move(reason)};
}
PngDecode Damaged(std::string reason) {
  return {PngDecode::kDamaged, std::move(reason)};
}

// --- The five filters, plainly ------------------------------------------------------------------
// `prior` is the row above unfiltered (zeros above the first); `in` may be `out` itself, never
// `prior`. A row is a whole number of pixels of kBpp bytes.

Byte Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<Byte>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

template <std::size_t kBpp>
void SubPlain(const Byte* in, Byte* out, std::size_t n) {
  for (std::size_t i = 0; i < kBpp; ++i) out[i] = in[i];
  for (std::size_t i = kBpp; i < n; ++i) out[i] = static_cast<Byte>(in[i] + out[i - kBpp]);
}

void UpPlain(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Byte>(in[i] + prior[i]);
}

template <std::size_t kBpp>
void AveragePlain(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  for (std::size_t i = 0; i < kBpp; ++i) out[i] = static_cast<Byte>(in[i] + (prior[i] >> 1));
  for (std::size_t i = kBpp; i < n; ++i)
    out[i] = static_cast<Byte>(in[i] + ((out[i - kBpp] + prior[i]) >> 1));
}

template <std::size_t kBpp>
void PaethPlain(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  for (std::size_t i = 0; i < kBpp; ++i) out[i] = static_cast<Byte>(in[i] + prior[i]);
  for (std::size_t i = kBpp; i < n; ++i)
    out[i] = static_cast<Byte>(in[i] + Paeth(out[i - kBpp], prior[i], prior[i - kBpp]));
}

// --- The same, quick: 16 bytes a step where the filter allows, else a pixel a step -------------
#if defined(BANDKEY_PNG_SSE2)

__m128i Load16(const Byte* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
void Store16(Byte* at, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
}

// One pixel's bytes, the rest of the register zero; stored back without touching the next one.
template <std::size_t kBpp>
__m128i LoadPixel(const Byte* at) {
  std::uint64_t v = 0;
  std::memcpy(&v, at, kBpp);
  return _mm_cvtsi64_si128(static_cast<long long>(v));
}
template <std::size_t kBpp>
void StorePixel(Byte* at, __m128i v) {
  const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
  std::memcpy(at, &bytes, kBpp);
}

void Up(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) Store16(out + i, _mm_add_epi8(Load16(in + i), Load16(prior + i)));
  UpPlain(in + i, prior + i, out + i, n - i);
}

// Sub is a running sum of pixels: within 16 bytes by shifted adds, carried by the last pixel.
template <std::size_t kBpp>
void Sub(const Byte* in, Byte* out, std::size_t n) {
  if constexpr (kBpp == 4 || kBpp == 8) {
    __m128i carry = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      __m128i x = Load16(in + i);
      if constexpr (kBpp == 4) x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi8(x, carry);
      Store16(out + i, x);
      carry = kBpp == 4 ? _mm_shuffle_epi32(x, 0xff) : _mm_unpackhi_epi64(x, x);
    }
    if (i == 0) return SubPlain<kBpp>(in, out, n);
    for (; i < n; ++i) out[i] = static_cast<Byte>(in[i] + out[i - kBpp]);
  } else {
    SubPlain<kBpp>(in, out, n);
  }
}

template <std::size_t kBpp>
void Average(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  if constexpr (kBpp >= 3) {
    // The floor of the mean: the rounded-up mean less the bit the two sums' parity lost.
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += kBpp) {
      const __m128i above = LoadPixel<kBpp>(prior + i);
      const __m128i mean =
          _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), one));
      left = _mm_add_epi8(LoadPixel<kBpp>(in + i), mean);
      StorePixel<kBpp>(out + i, left);
    }
  } else {
    AveragePlain<kBpp>(in, prior, out, n);
  }
}

__m128i Abs16(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// A pixel a step in 16-bit lanes: the predictor nearest to left + above - upper left, ties to
// left, then above.
template <std::size_t kBpp>
void PaethFilter(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  if constexpr (kBpp >= 3) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i < n; i += kBpp) {
      const __m128i b = _mm_unpacklo_epi8(LoadPixel<kBpp>(prior + i), zero);
      const __m128i towardB = _mm_sub_epi16(b, c), towardA = _mm_sub_epi16(a, c);
      const __m128i pa = Abs16(towardB), pb = Abs16(towardA),
                    pc = Abs16(_mm_add_epi16(towardB, towardA));
      const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
      const __m128i nearest =
          Select(_mm_cmpeq_epi16(pa, least), a, Select(_mm_cmpeq_epi16(pb, least), b, c));
      const __m128i sum = _mm_add_epi8(LoadPixel<kBpp>(in + i), _mm_packus_epi16(nearest, nearest));
      StorePixel<kBpp>(out + i, sum);
      a = _mm_unpacklo_epi8(sum, zero);
      c = b;
    }
  } else {
    PaethPlain<kBpp>(in, prior, out, n);
  }
}

// 16-bit samples from the file's big-endian order to this machine's.
void Swapped(const Byte* in, Byte* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = Load16(in + i);
    Store16(out + i, _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
  }
  for (; i < n; i += 2) {
    out[i] = in[i + 1];
    out[i + 1] = in[i];
  }
}

#else

void Up(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  UpPlain(in, prior, out, n);
}
template <std::size_t kBpp>
void Sub(const Byte* in, Byte* out, std::size_t n) {
  SubPlain<kBpp>(in, out, n);
}
template <std::size_t kBpp>
void Average(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  AveragePlain<kBpp>(in, prior, out, n);
}
template <std::size_t kBpp>
void PaethFilter(const Byte* in, const Byte* __restrict prior, Byte* out, std::size_t n) {
  PaethPlain<kBpp>(in, prior, out, n);
}
void Swapped(const Byte* in, Byte* out, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 2) {
    out[i] = in[i + 1];
    out[i + 1] = in[i];
  }
}

#endif

template <std::size_t kBpp>
bool UnfilterRow(Byte type, const Byte* in, const Byte* prior, Byte* out, std::size_t n) {
  switch (type) {
    case 0:
      if (in != out) std::memcpy(out, in, n);
      return true;
    case 1:
      Sub<kBpp>(in, out, n);
      return true;
    case 2:
      Up(in, prior, out, n);
      return true;
    case 3:
      Average<kBpp>(in, prior, out, n);
      return true;
    case 4:
      PaethFilter<kBpp>(in, prior, out, n);
      return true;
    default:
      return false;
  }
}

using Unfilter = bool (*)(Byte, const Byte*, const Byte*, Byte*, std::size_t);

Unfilter UnfilterFor(std::size_t bpp) {
  switch (bpp) {
    case 1:
      return UnfilterRow<1>;
    case 2:
      return UnfilterRow<2>;
    case 3:
      return UnfilterRow<3>;
    case 4:
      return UnfilterRow<4>;
    case 6:
      return UnfilterRow<6>;
    default:
      return UnfilterRow<8>;
  }
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

PngDecode DecodePng(std::span<unsigned char> file, const PngShape& shape,
                    std::span<unsigned char> pixels) {
  if (file.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin()))
    return NotOurs("no PNG signature");
  const std::optional<PngChunk> header = PngChunkAt(file, kPngSignature.size());
  if (!header || header->type != kIhdr || header->length != 13 || !PngCrcRight(file, *header))
    return NotOurs("no whole IHDR chunk first");
  const Byte* h = file.data() + header->data;
  const std::uint32_t width = BigEndian32(h), height = BigEndian32(h + 4);
  const int depth = h[8], colour = h[9];
  const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
  if (channels == 0) return NotOurs("a palette");
  if (depth != 8 && depth != 16) return NotOurs("samples of other than 8 or 16 bits");
  if (h[10] != 0 || h[11] != 0) return NotOurs("other compression or filter methods");
  if (h[12] != 0) return NotOurs("interlaced");
  if (width != static_cast<std::uint32_t>(shape.width) ||
      height != static_cast<std::uint32_t>(shape.height) || channels != shape.channels ||
      depth != shape.bits)
    return NotOurs("a header other than the reader's");
  const std::size_t bpp = static_cast<std::size_t>(channels * depth / 8);
  const std::size_t rowBytes = std::size_t{width} * bpp;
  if (pixels.size() != rowBytes * height) return NotOurs("pixels of another size");

  // The chunks before the image data, which libpng read with the header and whose CRCs it
  // checked then; one that changes the pixels leaves the file to OpenImageIO.
  std::size_t at = header->End();
  std::optional<PngChunk> chunk;
  for (;; at = chunk->End()) {
    chunk = PngChunkAt(file, at);
    if (!chunk && at <= file.size() && file.size() - at >= 8 &&
        BigEndian32(file.data() + at + 4) == kIdat)
      return Damaged(kCutShort);
    if (!chunk) return NotOurs("no whole chunks up to the image data");
    if (chunk->type == kIdat) break;
    if (chunk->type == kIend || Critical(chunk->type) ||
        std::find(kNotOurs.begin(), kNotOurs.end(), chunk->type) != kNotOurs.end())
      return NotOurs("a chunk that changes the pixels before the image data");
  }

  // The IDAT chunks in a row, each checked and its data moved down to follow the last's: the
  // whole compressed stream, where the first one's data starts. libpng reads no further than
  // the last of them.
  Byte* const stream = file.data() + chunk->data;
  std::size_t streamBytes = 0;
  for (;;) {
    if (!PngCrcRight(file, *chunk)) return Damaged("an IDAT chunk's CRC is wrong");
    std::memmove(stream + streamBytes, file.data() + chunk->data, chunk->length);
    streamBytes += chunk->length;
    at = chunk->End();
    chunk = PngChunkAt(file, at);
    if (chunk && chunk->type == kIdat) continue;
    if (!chunk && file.size() - at >= 8 && BigEndian32(file.data() + at + 4) == kIdat)
      return Damaged(kCutShort);
    break;
  }

  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) throw std::bad_alloc();
  const std::size_t rowsBytes = (rowBytes + 1) * height;
  const auto rows = std::make_unique_for_overwrite<Byte[]>(rowsBytes);
  std::size_t read = 0, made = 0;
  switch (libdeflate_zlib_decompress_ex(inflater.get(), stream, streamBytes, rows.get(), rowsBytes,
                                        &read, &made)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      // libpng reads the rows and warns of the rest, as it does of what follows the stream.
      return NotOurs("its image data holds more than its rows");
    default:
      return Damaged("its compressed image data is damaged or cut short");
  }
  if (made < rowsBytes)
    return Damaged("its image data holds " + std::to_string(made) + " of the " +
                   std::to_string(rowsBytes) + " bytes of its rows");
  if (read < streamBytes) return NotOurs("bytes follow the end of its compressed image data");

  // 8-bit rows are unfiltered straight into the pixels, each over the one above it there;
  // 16-bit ones in place, over the row above in the file's byte order, then swapped across.
  const Unfilter unfilter = UnfilterFor(bpp);
  const std::vector<Byte> zeros(rowBytes);
  for (std::size_t y = 0; y < height; ++y) {
    Byte* const row = rows.get() + y * (rowBytes + 1);
    Byte* const into = pixels.data() + y * rowBytes;
    Byte* const out = depth == 8 ? into : row + 1;
    const Byte* const prior = y == 0 ? zeros.data() : out - (depth == 8 ? rowBytes : rowBytes + 1);
    if (!unfilter(row[0], row + 1, prior, out, rowBytes))
      return Damaged("row " + std::to_string(y) + " has an unknown filter type (" +
                     std::to_string(row[0]) + ")");
    if (depth == 16) Swapped(out, into, rowBytes);
  }
  return {PngDecode::kDecoded, {}};
}

PngDecode ReadPng(const std::string& path, const PngShape& shape, std::span<unsigned char> pixels) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NotOurs("cannot be opened again");
  struct stat facts {};
  std::unique_ptr<Byte[]> bytes;
  std::size_t size = 0;
  if (::fstat(fd, &facts) == 0 && facts.st_size > 0) {
    const auto claimed = static_cast<std::size_t>(facts.st_size);
    bytes = std::make_unique_for_overwrite<Byte[]>(claimed);
    while (size < claimed) {
      const ssize_t got = ::read(fd, bytes.get() + size, claimed - size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    if (size < claimed) bytes.reset();
  }
  ::close(fd);
  if (!bytes) return NotOurs("cannot be read again");
  return DecodePng({bytes.get(), size}, shape, pixels);
}

}  // namespace engine
