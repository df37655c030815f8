// zlib's whole-buffer calls, answered by libdeflate in the programs that link this library.
//
// OpenImageIO 2.4 (the strips its TIFF writer deflates on its pool) and OpenEXR 3.1 (every zip
// chunk, both ways) deflate and inflate whole buffers through zlib's compress2 and uncompress,
// which cost two to three times what libdeflate does for the same streams. A program linking
// this library defines those calls itself, and the libraries' references bind to its
// definitions before zlib's. The streams are zlib's format, as before; only the bytes of a
// deflated stream may differ.
#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// zlib's levels, -1 its default; libdeflate's of the same number pack about as tightly.
constexpr int kDefaultLevel = 6;
constexpr int kHighestLevel = 9;

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A compressor of each level and a decompressor, made on a thread's first call and kept for
// its next ones: making one costs more than deflating a small chunk.
libdeflate_compressor* CompressorOf(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, FreeCompressor>, kHighestLevel + 1>
      compressors;
  auto& made = compressors[static_cast<std::size_t>(level)];
  if (!made) made.reset(libdeflate_alloc_compressor(level));
  return made.get();
}

libdeflate_decompressor* Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> made;
  if (!made) made.reset(libdeflate_alloc_decompressor());
  return made.get();
}

}  // namespace

extern "C" {

int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  if (level == Z_DEFAULT_COMPRESSION) level = kDefaultLevel;
  if (level < 0 || level > kHighestLevel) return Z_STREAM_ERROR;
  libdeflate_compressor* compressor = CompressorOf(level);
  if (compressor == nullptr) return Z_MEM_ERROR;
  std::size_t made = libdeflate_zlib_compress(compressor, source, sourceLen, dest, *destLen);
  // libdeflate gives up short of the end of the room it is given (it writes in words), so a
  // stream that zlib would just fit into the room that compressBound promises (a chunk that
  // does not deflate) is made in a room of libdeflate's own bound, then stored blocks if that
  // is smaller, and copied where it fits.
  for (int tryLevel : {level, 0}) {
    if (made != 0) break;
    libdeflate_compressor* c = CompressorOf(tryLevel);
    if (c == nullptr) return Z_MEM_ERROR;
    std::vector<Bytef> room(libdeflate_zlib_compress_bound(c, sourceLen));
    const std::size_t roomy =
        libdeflate_zlib_compress(c, source, sourceLen, room.data(), room.size());
    if (roomy != 0 && roomy <= *destLen) {
      std::memcpy(dest, room.data(), roomy);
      made = roomy;
    }
  }
  // Nothing made: the stream does not fit, as zlib says it.
  if (made == 0) return Z_BUF_ERROR;
  *destLen = made;
  return Z_OK;
}

int compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}

int uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
  libdeflate_decompressor* decompressor = Decompressor();
  if (decompressor == nullptr) return Z_MEM_ERROR;
  std::size_t in = 0, out = 0;
  // As zlib's, what follows the stream is not looked at.
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(decompressor, source, sourceLen, dest, *destLen, &in, &out);
  switch (result) {
    case LIBDEFLATE_SUCCESS:
      *destLen = out;
      return Z_OK;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return Z_BUF_ERROR;
    default:
      return Z_DATA_ERROR;
  }
}

}  // extern "C"
