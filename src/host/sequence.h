// The effect instance's sequence data: the histogram of the last render. A cache, never saved.
#pragma once

#include "bandkey/abi/records.h"

namespace bandkey {

inline constexpr int HistogramBins = 256;

struct HistogramStore {
  char Tag[4];  // "BKSQ"
  u8 Valid;     // 1: the bins hold the counts of a render that ran to its end
  u8 reserved0[3];
  i32 Bins[HistogramBins];
};
static_assert(offsetof(HistogramStore, Tag) == 0);
static_assert(offsetof(HistogramStore, Valid) == 4);
static_assert(offsetof(HistogramStore, Bins) == 8);
static_assert(sizeof(HistogramStore) == 1032);

// "BKSQ" as one little-endian 32-bit word: B at the lowest address.
inline constexpr u32 HistogramStoreTag = u32('B') | u32('K') << 8 | u32('S') << 16 | u32('Q') << 24;

i32 SetupSequenceData(CallInRecord* in, CallOutRecord* out);
i32 DisposeSequenceData(CallInRecord* in, CallOutRecord* out);

inline HistogramStore* StoreOf(Handle handle) {
  return handle != nullptr ? static_cast<HistogramStore*>(*handle) : nullptr;
}

}  // namespace bandkey
