// The module's table of localized texts, opened with the host's string service at global
// set-up. Each entry is a key, "=", and its English default.
#pragma once

#include "host/records.h"

namespace bandkey {

enum StringIndex : i32 {
  StrAbout = 0,
  StrHistogram = 1,
  StrChannel = 2,
  StrChannelChoices = 3,
  StrBlackPoint = 4,
  StrWhitePoint = 5,
  StrBlackSoftness = 6,
  StrWhiteSoftness = 7,
  StrInvert = 8,
  StrOutOfMemory = 9,
};

inline constexpr i32 StringCount = 10;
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

extern const StringTableEntry LocalStringTable[StringCount + 1];
extern const StringTableDescriptor LocalStringTableDescriptor;

// The English default of an entry: the part of its text after the key's "=".
const char* DefaultText(StringIndex index);

}  // namespace bandkey
