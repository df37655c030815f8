#include "files/png_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "files/png_chunks.h"
#include "system/sizes.h"

namespace engine {

namespace {

constexpr std::uint32_t kIhdr = PngChunkType("IHDR");
constexpr std::uint32_t kIdat = PngChunkType("IDAT");
constexpr std::uint32_t kIend = PngChunkType("IEND");

void WriteBig(unsigned char* at, std::size_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

[[noreturn]] void Broken(const std::string& problem) {
  throw PngStreamError("the PNG writer's stream " + problem);
}

// The bytes of filtered rows that a header (IHDR's data) gives an image: one filter byte a row,
// each of its seven passes when interlaced.
std::uint64_t FilteredBytes(const unsigned char* header) {
  const std::uint64_t width = BigEndian32(header), height = BigEndian32(header + 4);
  const unsigned depth = header[8], colourType = header[9], interlace = header[12];
  unsigned channels = 0;
  switch (colourType) {
    case 0:
    case 3:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      Broken("has colour type " + std::to_string(colourType));
  }
  const std::uint64_t bits = std::uint64_t{channels} * depth;
  // Past what any stream holds, a count stays there rather than wrapping round.
  constexpr std::uint64_t kPast = std::numeric_limits<std::uint64_t>::max() / 2;
  const auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    if (w == 0 || h == 0) return 0;
    const std::uint64_t row = 1 + (w * bits + 7) / 8;
    return row > kPast / h ? kPast : h * row;
  };
  if (interlace == 0) return rows(width, height);
  // Adam7: each pass's first column and row, and its steps.
  constexpr std::array<std::array<std::uint64_t, 4>, 7> kPasses = {{{0, 0, 8, 8},
                                                                    {4, 0, 8, 8},
                                                                    {0, 4, 4, 8},
                                                                    {2, 0, 4, 4},
                                                                    {0, 2, 2, 4},
                                                                    {1, 0, 2, 2},
                                                                    {0, 1, 1, 2}}};
  std::uint64_t total = 0;
  for (const auto& [x, y, dx, dy] : kPasses)
    total = std::min(kPast, total + rows(width > x ? (width - x + dx - 1) / dx : 0,
                                         height > y ? (height - y + dy - 1) / dy : 0));
  return total;
}

struct Compressor {
  libdeflate_compressor* held;
  explicit Compressor(int level) : held(libdeflate_alloc_compressor(level)) {
    if (held == nullptr) throw std::bad_alloc();
  }
  ~Compressor() { libdeflate_free_compressor(held); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// The rows of a zlib stream of stored blocks, `z` of `size` bytes, moved to its start in place;
// how many there are. Checked as an inflater checks them, the Adler-32 too.
std::size_t UnstoredInPlace(unsigned char* z, std::size_t size) {
  if (size < 2 || (z[0] & 0x0f) != 8 || (z[0] * 256 + z[1]) % 31 != 0 || (z[1] & 0x20) != 0)
    Broken("has image data that is not a zlib stream");
  std::size_t at = 2, rows = 0;
  for (bool last = false; !last;) {
    if (size - at < 5) Broken("has image data that ends before its last block");
    last = (z[at] & 1) != 0;
    if ((z[at] & 6) != 0) Broken("has image data that is not stored");
    const std::size_t length = z[at + 1] | std::size_t{z[at + 2]} << 8;
    if ((length ^ (z[at + 3] | std::size_t{z[at + 4]} << 8)) != 0xffff)
      Broken("has image data whose stored block has a wrong length");
    at += 5;
    if (size - at < length) Broken("has image data that ends inside a block");
    std::memmove(z + rows, z + at, length);
    rows += length;
    at += length;
  }
  if (size - at < 4) Broken("has image data that ends before its Adler-32");
  if (BigEndian32(z + at) != libdeflate_adler32(1, z, rows))
    Broken("has image data whose Adler-32 is wrong");
  if (size - at > 4) Broken("has more in its IDAT chunks than its image data");
  return rows;
}

}  // namespace

std::vector<unsigned char> DeflatedPng(std::vector<unsigned char> bytes, int level,
                                       std::size_t mostIdatBytes) {
  if (bytes.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    Broken("does not begin with PNG's signature");
  // Every chunk up to IEND, its CRC checked; where the image data's chunks are.
  struct Span {
    std::size_t at, length;
  };
  std::vector<Span> data;
  std::size_t head = 0, tail = 0;  // where the first IDAT chunk begins, and the last one ends
  std::uint64_t filtered = 0;
  bool ended = false;
  for (std::size_t at = kPngSignature.size(); !ended;) {
    if (bytes.size() - at < kPngChunkFrame) Broken("ends before its IEND chunk");
    const std::string name(&bytes[at + 4], &bytes[at + 8]);
    const std::optional<PngChunk> chunk = PngChunkAt(bytes, at);
    if (!chunk) Broken("ends inside its " + name + " chunk");
    if (!PngCrcRight(bytes, *chunk)) Broken("has a wrong CRC in its " + name + " chunk");
    const bool first = at == kPngSignature.size();
    if (first && chunk->type != kIhdr) Broken("does not begin with its IHDR chunk");
    if (!first && chunk->type == kIhdr) Broken("has a second IHDR chunk");
    if (first) {
      if (chunk->length != 13)
        Broken("has an IHDR chunk of " + std::to_string(chunk->length) + " bytes");
      filtered = FilteredBytes(&bytes[chunk->data]);
    }
    if (chunk->type == kIdat) {
      if (!data.empty() && tail != at) Broken("has other chunks between its IDAT chunks");
      if (data.empty()) head = at;
      data.push_back({chunk->data, chunk->length});
      tail = chunk->End();
    }
    ended = chunk->type == kIend;
    at = chunk->End();
  }
  if (data.empty()) Broken("has no IDAT chunk");
  const std::vector<unsigned char> after(bytes.begin() + static_cast<std::ptrdiff_t>(tail),
                                         bytes.end());
  // The image data's zlib stream joined where it begins, over the chunks' frames, and its rows
  // taken out of their blocks there: the stream's buffer is the only copy of them.
  std::size_t joined = 0;
  for (const Span& s : data) {
    std::memmove(&bytes[head + joined], &bytes[s.at], s.length);
    joined += s.length;
  }
  const std::size_t rows = UnstoredInPlace(&bytes[head], joined);
  if (rows < filtered) Broken("holds fewer rows in its image data than its IHDR chunk gives");
  if (rows > filtered) Broken("holds more rows in its image data than its IHDR chunk gives");
  const Compressor deflater(std::clamp(level, 1, 9));
  const std::size_t bound = libdeflate_zlib_compress_bound(deflater.held, rows);
  const std::unique_ptr<unsigned char[]> packed =
      std::make_unique_for_overwrite<unsigned char[]>(bound);
  const std::size_t size =
      libdeflate_zlib_compress(deflater.held, &bytes[head], rows, packed.get(), bound);
  if (size == 0) throw PngStreamError("libdeflate could not deflate the image data");
  const std::size_t most = std::clamp<std::size_t>(mostIdatBytes, 1, kMostPngChunkBytes);
  const std::size_t chunks = (size + most - 1) / most;
  const std::size_t whole = head + size + chunks * kPngChunkFrame;
  if (whole > bytes.size()) bytes.resize(head);  // growing then copies what comes before alone
  bytes.resize(whole);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t length = std::min(most, size - i * most);
    unsigned char* chunk = &bytes[head + i * (most + kPngChunkFrame)];
    WriteBig(chunk, length);
    std::memcpy(chunk + 4, "IDAT", 4);
    std::memcpy(chunk + 8, packed.get() + i * most, length);
    WriteBig(chunk + 8 + length, PngCrc(chunk + 4, length));
  }
  bytes.insert(bytes.end(), after.begin(), after.end());
  return bytes;
}

StoredPng::StoredPng(std::string_view format, const OIIO::ImageSpec& spec) {
  if (format != "png") return;
  const int level = spec.get_int_attribute("png:compressionLevel", 0);
  if (level <= 0) return;
  level_ = level;
  spec_ = spec;
  // The filter stays as the compression chose it: libpng filters its rows before it deflates.
  spec_.attribute("png:compressionLevel", 0);
  // Room for the rows stored and their frames (5 bytes a block of 64 KiB, 12 a chunk of 8 KiB),
  // and for the other chunks, so that the stream is not copied as it grows.
  const std::size_t rows = Size(spec.height) * (1 + spec.scanline_bytes(true));
  stream_.reserve(rows + rows / 256 + (std::size_t{1} << 20));
}

bool StoredPng::WriteTo(OIIO::Filesystem::IOProxy& to) {
  const std::vector<unsigned char> file = DeflatedPng(std::move(stream_), level_);
  return to.pwrite(file.data(), file.size(), 0) == file.size();
}

}  // namespace engine
