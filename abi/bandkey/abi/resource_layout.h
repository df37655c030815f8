// The registration resource's byte layout, as the host reads it: a header (a 16-bit version, a
// reserved 32-bit word, the property count), then each property as vendor code, key code, a
// reserved word and the value's declared length, the value padded to a multiple of 4.
// Little-endian throughout; four-character codes have their first character as the most
// significant byte. The values a module carries are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bandkey {
inline namespace abi {
namespace resource {

inline constexpr std::size_t HeaderSize = 10;
inline constexpr std::size_t PropertyHeaderSize = 16;
inline constexpr std::uint16_t LayoutVersion = 1;
inline constexpr const char* ResourceType = "PIPL";

constexpr std::uint32_t FourCC(std::string_view code) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

constexpr std::size_t Pad4(std::size_t n) {
  return (n + 3) & ~std::size_t(3);
}

}  // namespace resource
}  // namespace abi
}  // namespace bandkey
