// The histogram Bandkey keeps in its sequence data, read as this layer knows the store's layout.
// A host does not interpret sequence data; Bandkey's own tools do, to show or check the counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "hostsim/effect.h"

namespace keyer {

inline constexpr int kBins = 256;

// The store: a 4-byte tag, a valid byte, and the bins as 32-bit integers in the host's byte
// order.
inline constexpr char kStoreTag[4] = {'B', 'K', 'S', 'Q'};
inline constexpr std::size_t kStoreValidAt = 4;
inline constexpr std::size_t kStoreBinsAt = 8;
inline constexpr std::size_t kStoreSize = kStoreBinsAt + kBins * sizeof(std::int32_t);
static_assert(kStoreSize == 1032);

struct Histogram {
  std::array<std::int32_t, kBins> bins{};
  bool valid = false;  // the counts of a render that ran to its end
  std::int64_t Total() const;
};

// The histogram in the effect's sequence data; nothing when there is none, or when the data is
// not a live block as large as the store that begins with its tag.
std::optional<Histogram> ReadHistogram(const hostsim::Effect& effect);

}  // namespace keyer
