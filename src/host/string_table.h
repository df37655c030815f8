// The module's table of localized texts, opened with the host's string service at global
// set-up. Each entry is a key, "=", and its English default.
#pragma once

#include "bandkey/abi/string_table.h"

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

extern const StringTableEntry LocalStringTable[StringCount + 1];
extern const StringTableDescriptor LocalStringTableDescriptor;

// The English default of an entry: the part of its text after the key's "=".
const char* DefaultText(StringIndex index);

}  // namespace bandkey
