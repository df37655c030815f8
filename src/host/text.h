// Safe handling of texts that come from the host's string service: they are used as formats and
// copied into fixed-size record fields, so each is checked and bounded first.
#pragma once

#include <cstddef>

#include "bandkey/abi/records.h"
#include "host/string_table.h"

namespace bandkey {

// True when `candidate` has exactly the conversions of `reference`, in which only "%d" and "%%"
// occur; anything else in a host text would make the format read arguments we never pass.
bool SameConversions(const char* candidate, const char* reference);

// Length of the longest prefix of `text` of at most `limit` bytes that does not cut a UTF-8
// sequence in two.
std::size_t Utf8PrefixLength(const char* text, std::size_t limit);

// The host's text for `index`, or the built-in default when there is no open string table or
// the host gives none. The text is not checked.
const char* TableText(const CallInRecord* in, StringIndex index);

// The host's text for `index` if its conversions are those of the default, else the default.
const char* FormatText(const CallInRecord* in, StringIndex index);

// Formats `format` (as checked by FormatText) with up to two int arguments into ReturnMessage,
// never writing more than the field holds.
void WriteFormattedMessage(const CallInRecord* in, CallOutRecord* out, const char* format, int a,
                           int b);

// Tells the user that the module ran out of memory; gives the code that goes with it.
i32 ReportOutOfMemory(const CallInRecord* in, CallOutRecord* out);

// Copies `text` into a parameter name, cut to fit the field without splitting a character.
void CopyName(const CallInRecord* in, char (&name)[ParamNameSize], const char* text);

}  // namespace bandkey
