// A PNG stream's framing, as its decode and the rewrite of its image data both walk it: the
// signature, and chunks of a 31-bit length, a type, their data and a CRC of type and data.
#pragma once

#include <libdeflate.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace engine {

inline constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                               '\r', '\n', 0x1a, '\n'};
// A chunk's length, type and CRC.
inline constexpr std::size_t kPngChunkFrame = 12;
// The most a chunk may hold: its length has 31 bits.
inline constexpr std::size_t kMostPngChunkBytes = 0x7fffffff;

inline std::uint32_t BigEndian32(const unsigned char* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         std::uint32_t{at[3]};
}

constexpr std::uint32_t PngChunkType(std::string_view name) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

struct PngChunk {
  std::uint32_t type = 0;
  std::size_t data = 0;  // where its data starts in the stream
  std::size_t length = 0;
  std::size_t End() const { return data + length + 4; }  // past its CRC
};

// The chunk whose frame starts at `at`; none unless the stream holds it whole, CRC and all, with
// a length of 31 bits.
inline std::optional<PngChunk> PngChunkAt(std::span<const unsigned char> stream, std::size_t at) {
  if (at > stream.size() || stream.size() - at < kPngChunkFrame) return std::nullopt;
  const std::uint32_t length = BigEndian32(stream.data() + at);
  if (length > kMostPngChunkBytes || stream.size() - at - kPngChunkFrame < length)
    return std::nullopt;
  return PngChunk{BigEndian32(stream.data() + at + 4), at + 8, length};
}

// The CRC of a chunk's type and its `length` bytes of data, which follow the type.
inline std::uint32_t PngCrc(const unsigned char* type, std::size_t length) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, type, 4 + length));
}

inline bool PngCrcRight(std::span<const unsigned char> stream, const PngChunk& chunk) {
  const unsigned char* type = stream.data() + chunk.data - 4;
  return PngCrc(type, chunk.length) == BigEndian32(type + 4 + chunk.length);
}

}  // namespace engine
