/*
 * Reads the histogram an effect keeps in its sequence data, and sums its bins.
 */
#include "keyer/histogram.h"

#include <cstring>

namespace keyer {

// Summed in 64 bits, as the 32-bit bins together may exceed 32 bits.
std::int64_t Histogram::Total() const {
  std::int64_t total = 0;
  for (std::int32_t bin : bins) total += bin;
  return total;
}

std::optional<Histogram> ReadHistogram(const hostsim::Effect& effect) {
  const bandkey::Handle handle = effect.SequenceHandle();
  // The handle must be live and large enough before its bytes are read; the tag then confirms what
  // they hold.
  if (handle == nullptr || !effect.Handles().IsLive(handle) ||
      effect.Handles().SizeOf(handle) < kStoreSize)
    return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(*handle);
  if (std::memcmp(bytes, kStoreTag, sizeof kStoreTag) != 0) return std::nullopt;
  Histogram histogram;
  histogram.valid = bytes[kStoreValidAt] == 1;
  std::memcpy(histogram.bins.data(), bytes + kStoreBinsAt, sizeof histogram.bins);
  return histogram;
}

}  // namespace keyer
