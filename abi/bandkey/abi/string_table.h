// The host's string service's table of keyed texts: the descriptor a module hands to
// OpenStringTable, its entries, and the table number the host expects with it.
#pragma once

#include "bandkey/abi/records.h"

namespace bandkey {
inline namespace abi {

inline constexpr i32 StringTableId = 4055;

struct StringTableEntry {
  const char* Text;
  i64 Reserved1;
  i64 Reserved2;
  i64 Reserved3;
};
static_assert(offsetof(StringTableEntry, Text) == 0);
static_assert(offsetof(StringTableEntry, Reserved1) == 8);
static_assert(offsetof(StringTableEntry, Reserved2) == 16);
static_assert(offsetof(StringTableEntry, Reserved3) == 24);
static_assert(sizeof(StringTableEntry) == 32);

struct StringTableDescriptor {
  const char* Name;
  i64 EntryCount;  // including the terminator
  const StringTableEntry* Entries;
  i64 Reserved;
};
static_assert(offsetof(StringTableDescriptor, Name) == 0);
static_assert(offsetof(StringTableDescriptor, EntryCount) == 8);
static_assert(offsetof(StringTableDescriptor, Entries) == 16);
static_assert(offsetof(StringTableDescriptor, Reserved) == 24);
static_assert(sizeof(StringTableDescriptor) == 32);

}  // namespace abi
}  // namespace bandkey
