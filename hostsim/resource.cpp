/*
 * Decodes a registration resource from raw bytes into properties and turns their values into
 * readable text. DecodeResource walks the bytes once, checks each length against what is left and
 * throws ModuleError at the first mismatch; the properties it returns hold their own copies of the
 * values. Text chooses its format by key, and for other keys by the size of the value.
 */
#include "hostsim/resource.h"

#include <cstdio>

#include "hostsim/module.h"

namespace hostsim {

namespace {

// Little-endian. The caller must make sure that four bytes exist from `at` on.
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Four-character codes are stored with their first character as the most significant byte.
std::string Code(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

}  // namespace

std::uint32_t ResourceProperty::Word32() const {
  return value.size() >= 4 ? Read32(value, 0) : 0;
}

// The index counts 16-bit words, not bytes; a word that is not wholly there reads as 0.
std::uint16_t ResourceProperty::Word16(std::size_t index) const {
  const std::size_t at = index * 2;
  return value.size() >= at + 2 ? std::uint16_t(value[at] | value[at + 1] << 8) : 0;
}

std::string ResourceProperty::Text() const {
  char buffer[64];
  if (key == "kind") return Code(Word32());
  if (key == "name" || key == "catg" || key == "eMNA") {
    // The first byte is the text's length. {3, 'a', 'b', 'c'} gives "abc", while {3, 'a', 'b'}
    // needs 4 bytes, has 3 and is damaged.
    if (value.empty() || value[0] + 1u > value.size()) return "(damaged text)";
    return std::string(value.begin() + 1, value.begin() + 1 + value[0]);
  }
  if (key == "8664") {
    std::string text;
    for (std::uint8_t c : value) {
      if (c == 0) break;
      text += char(c);
    }
    return text;
  }
  if (key == "ePVR" || key == "eSVR") {
    std::snprintf(buffer, sizeof buffer, "%u.%u", Word16(0), Word16(1));
    return buffer;
  }
  if (value.size() == 2) {
    std::snprintf(buffer, sizeof buffer, "%u", Word16(0));
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "0x%X", Word32());
  return buffer;
}

// The first match wins when a key repeats. The pointer is into `properties` and lasts only while
// that list is unchanged.
const ResourceProperty* DecodedResource::Find(const std::string& key) const {
  for (const auto& p : properties)
    if (p.key == key) return &p;
  return nullptr;
}

DecodedResource DecodeResource(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 10) throw ModuleError("registration resource too short");
  DecodedResource r;
  r.version = std::uint16_t(bytes[0] | bytes[1] << 8);
  r.reserved = Read32(bytes, 2);
  const std::uint32_t count = Read32(bytes, 6);
  std::size_t at = 10;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes the end, because each property was checked before it was stepped over, so
    // this subtraction cannot wrap.
    if (bytes.size() - at < 16)
      throw ModuleError("registration resource ends inside property " + std::to_string(i + 1));
    ResourceProperty p;
    p.offset = at;
    p.vendor = Code(Read32(bytes, at));
    p.key = Code(Read32(bytes, at + 4));
    p.id = Read32(bytes, at + 8);
    const std::uint32_t length = Read32(bytes, at + 12);
    // Values fill up to a multiple of 4 bytes: a length of 5 takes 8 bytes, of which only the 5
    // are kept.
    const std::size_t padded = (std::size_t(length) + 3) & ~std::size_t(3);
    if (bytes.size() - at - 16 < padded)
      throw ModuleError("registration resource: property " + p.key + " runs past the end");
    p.value.assign(bytes.begin() + std::ptrdiff_t(at + 16),
                   bytes.begin() + std::ptrdiff_t(at + 16 + length));
    r.properties.push_back(std::move(p));
    at += 16 + padded;
  }
  if (at != bytes.size())
    throw ModuleError("registration resource has " + std::to_string(bytes.size() - at) +
                      " bytes after its last property");
  return r;
}

}  // namespace hostsim
