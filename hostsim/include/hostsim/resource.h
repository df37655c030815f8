// Decodes a registration resource as the host reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

struct ResourceProperty {
  std::size_t offset;  // of the property's header in the resource
  std::string vendor;
  std::string key;
  std::uint32_t id;
  std::vector<std::uint8_t> value;  // `length` bytes
  std::string Text() const;         // the value shown for people
  std::uint32_t Word32() const;
  std::uint16_t Word16(std::size_t index) const;
};

struct DecodedResource {
  std::uint16_t version;
  std::uint32_t reserved;
  std::vector<ResourceProperty> properties;
  const ResourceProperty* Find(const std::string& key) const;
};

// Throws ModuleError when the bytes are not a well-formed resource.
DecodedResource DecodeResource(const std::vector<std::uint8_t>& bytes);

}  // namespace hostsim
