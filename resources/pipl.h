// The registration resource: the properties by which the host learns what the module is
// without calling it. The bytes are built at compile time from the table below, so the Linux
// section and the Windows resource come from one source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bandkey/abi/resource_layout.h"
#include "identity.h"

namespace bandkey::pipl {

using resource::FourCC;
using resource::Pad4;

enum class ValueKind { Code, PascalText, CText, Words16, Word32 };

struct Property {
  std::string_view key;
  ValueKind kind;
  std::string_view text;  // for Code, PascalText and CText
  std::uint32_t word0;    // for Word32, or the first 16-bit word
  std::uint32_t word1;    // the second 16-bit word
  std::uint32_t length;   // declared value length; 0: derived from the value
};

inline constexpr std::string_view VendorCode = "VKRT";

inline constexpr std::array<Property, 13> Properties = {{
    {"kind", ValueKind::Code, "eFKT", 0, 0, 0},
    {"name", ValueKind::PascalText, "$$$/QZ/Effect/Name/Bandkey=Bandkey", 0, 0, 0},
    {"catg", ValueKind::PascalText, "$$$/QZ/Effect/Category/Keying=Keying", 0, 0, 0},
    {"8664", ValueKind::CText, "EffectMainExtra", 0, 0, 0},
    {"ePVR", ValueKind::Words16, {}, 2, 0, 0},
    {"eSVR", ValueKind::Words16, {}, 13, 3, 0},
    {"eVER", ValueKind::Word32, {}, ModuleVersion, 0, 0},
    // Only a 16-bit value, declared as 2 bytes; the zero fill pads it to 4.
    {"eINF", ValueKind::Words16, {}, 0, 0, 2},
    {"eGLO", ValueKind::Word32, {}, ModuleFlags, 0, 0},
    {"eGL2", ValueKind::Word32, {}, ModuleFlags2, 0, 0},
    {"eMNA", ValueKind::PascalText, "QRNT Bandkey", 0, 0, 0},
    {"qzFL", ValueKind::Word32, {}, 1, 0, 0},
    {"qzRD", ValueKind::Word32, {}, 0, 0, 0},
}};

// Declared length of a value: a Pascal text counts its length byte, the characters, the NUL
// and the fill to a multiple of 4; a C text counts its NUL.
constexpr std::size_t ValueLength(const Property& p) {
  if (p.length != 0) return p.length;
  switch (p.kind) {
    case ValueKind::Code:
    case ValueKind::Words16:
    case ValueKind::Word32:
      return 4;
    case ValueKind::PascalText:
      return Pad4(1 + p.text.size() + 1);
    case ValueKind::CText:
      return p.text.size() + 1;
  }
  return 0;
}

constexpr std::size_t ResourceSize() {
  std::size_t size = resource::HeaderSize;
  for (const auto& p : Properties) size += resource::PropertyHeaderSize + Pad4(ValueLength(p));
  return size;
}

using Bytes = std::array<std::uint8_t, ResourceSize()>;

constexpr void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
constexpr void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xffff);
  Put16(b, at + 2, v >> 16);
}

constexpr Bytes BuildResource() {
  Bytes b{};
  Put16(b, 0, resource::LayoutVersion);
  Put32(b, 2, 0);
  Put32(b, 6, std::uint32_t(Properties.size()));
  std::size_t at = resource::HeaderSize;
  for (const auto& p : Properties) {
    const std::size_t length = ValueLength(p);
    Put32(b, at, FourCC(VendorCode));
    Put32(b, at + 4, FourCC(p.key));
    Put32(b, at + 8, 0);
    Put32(b, at + 12, std::uint32_t(length));
    const std::size_t v = at + resource::PropertyHeaderSize;
    switch (p.kind) {
      case ValueKind::Code:
        Put32(b, v, FourCC(p.text));
        break;
      case ValueKind::PascalText:
        b[v] = std::uint8_t(p.text.size());
        for (std::size_t i = 0; i < p.text.size(); ++i) b[v + 1 + i] = std::uint8_t(p.text[i]);
        break;
      case ValueKind::CText:
        for (std::size_t i = 0; i < p.text.size(); ++i) b[v + i] = std::uint8_t(p.text[i]);
        break;
      case ValueKind::Words16:
        Put16(b, v, p.word0);
        if (length >= 4) Put16(b, v + 2, p.word1);
        break;
      case ValueKind::Word32:
        Put32(b, v, p.word0);
        break;
    }
    at += resource::PropertyHeaderSize + Pad4(length);
  }
  return b;
}

inline constexpr Bytes Resource = BuildResource();
static_assert(Resource.size() == 362);

}  // namespace bandkey::pipl
