/*
 * Fetches texts from the host's string service, with the built-in defaults to fall back on, and
 * writes them into fixed-size record fields. FormatText adds a check of the conversions to
 * TableText's lookup; WriteFormattedMessage and CopyName cut their text at a whole character
 * before the host's CopyString gets it.
 */
#include "host/text.h"

#include <cstdio>

#include "host/global.h"

namespace bandkey {

namespace {

// Counts "%d" conversions; returns -1 when any other conversion occurs.
int CountIntConversions(const char* text) {
  int count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p == 'd') {
      ++count;
      continue;
    }
    // A "%" at the very end lands here too, with `p` on the terminator, so the loop never steps
    // past it.
    return -1;
  }
  return count;
}

// Copies at most `capacity` - 1 bytes of `text` into `buffer` without splitting a character.
void CopyBounded(char* buffer, std::size_t capacity, const char* text) {
  const std::size_t length = Utf8PrefixLength(text, capacity - 1);
  for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i];
  buffer[length] = '\0';
}

}  // namespace

bool SameConversions(const char* candidate, const char* reference) {
  if (candidate == nullptr) return false;
  const int expected = CountIntConversions(reference);
  return expected >= 0 && CountIntConversions(candidate) == expected;
}

std::size_t Utf8PrefixLength(const char* text, std::size_t limit) {
  // Counts up to one byte beyond `limit`, enough to tell a text that fits from one to be cut.
  std::size_t length = 0;
  while (length <= limit && text[length] != '\0') ++length;
  if (length <= limit) return length;
  // text[limit] exists; if it continues a sequence, that sequence would be cut: drop it whole.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // With "é" (C3 A9) and a limit of 1, text[1] is a continuation byte, so the cut moves back to 0.
  return cut;
}

const char* TableText(const CallInRecord* in, StringIndex index) {
  const GlobalRecord* global = FindGlobalRecord(in);
  if (global == nullptr || global->StringTable == nullptr) return DefaultText(index);
  const char* text = in->GetString(global->StringTable, index, 0, 0);
  return text != nullptr ? text : DefaultText(index);
}

const char* FormatText(const CallInRecord* in, StringIndex index) {
  const char* text = TableText(in, index);
  return SameConversions(text, DefaultText(index)) ? text : DefaultText(index);
}

void WriteFormattedMessage(const CallInRecord* in, CallOutRecord* out, const char* format, int a,
                           int b) {
  char formatted[4 * ReturnMessageSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(formatted, sizeof formatted, format, a, b);
#pragma GCC diagnostic pop
  char message[ReturnMessageSize];
  // If snprintf cut `formatted` in mid-character, that lies far beyond this shorter limit, so the
  // message still ends on a whole character.
  CopyBounded(message, sizeof message, formatted);
  in->Utilities->CopyString(out->ReturnMessage, message);
}

i32 ReportOutOfMemory(const CallInRecord* in, CallOutRecord* out) {
  // The default has no "%d", so a text that passes the check has none either and the zeros go
  // unused.
  WriteFormattedMessage(in, out, FormatText(in, StrOutOfMemory), 0, 0);
  out->Flags |= FlagShowMessage;
  return ErrMemoryFull;
}

void CopyName(const CallInRecord* in, char (&name)[ParamNameSize], const char* text) {
  char bounded[ParamNameSize];
  CopyBounded(bounded, sizeof bounded, text);
  in->Utilities->CopyString(name, bounded);
}

}  // namespace bandkey
