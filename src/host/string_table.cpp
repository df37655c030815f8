/*
 * Keeps the built-in texts in one constant array, which the descriptor points to and DefaultText
 * reads directly, so that the defaults need no call into the host.
 */
#include "host/string_table.h"

#include <cstring>

namespace bandkey {

// A row's position is its StringIndex, so rows and enumerators must keep the same order.
const StringTableEntry LocalStringTable[StringCount + 1] = {
    {"$$$/QZ/Bandkey/LStr/0000=Bandkey, v%d.%d#{cr}#{cr}"
     "Copyright 2026 Bandkey. All rights reserved."
     "#{cr}#{cr}Key an image based on a range of one channel.",
     0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0001=Histogram", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0002=Channel", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0003=Luminance|Red|Green|Blue|Alpha", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0004=Black Point", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0005=White Point", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0006=Black Softness", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0007=White Softness", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0008=Invert", 0, 0, 0},
    {"$$$/QZ/Bandkey/LStr/0009=Not enough memory to execute Bandkey", 0, 0, 0},
    {nullptr, -1, -1, 0},
};

const StringTableDescriptor LocalStringTableDescriptor = {"FX", StringCount + 1, LocalStringTable,
                                                          0};

// `index` must be below StringCount: the closing row has a null text, which cannot be searched.
const char* DefaultText(StringIndex index) {
  const char* text = LocalStringTable[index].Text;
  // Cuts at the first "=", so a key must not contain one.
  return std::strchr(text, '=') + 1;
}

}  // namespace bandkey
