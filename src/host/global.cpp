/*
 * Handles the about command and the life of the global record, a host handle that keeps the string
 * table open between calls. Set-up opens the table, then allocates the handle and stores it in
 * both call records. Set-down goes the other way, closing the table before the handle that refers
 * to it is freed.
 */
#include "host/global.h"

#include "host/string_table.h"
#include "host/text.h"
#include "identity.h"

namespace bandkey {

namespace {

constexpr const char* kInitFailedMessage = "Bandkey could not be initialized.";

GlobalRecord* BlockOf(Handle handle) {
  return handle != nullptr ? static_cast<GlobalRecord*>(*handle) : nullptr;
}

// Closes the table if one is held. The message is a constant because the table may not have
// opened.
i32 FailGlobalSetup(CallInRecord* in, CallOutRecord* out, StringTableRef table, i32 code) {
  if (table != nullptr) in->CloseStringTable(&table);
  out->Flags |= FlagShowMessage;
  in->Utilities->CopyString(out->ReturnMessage, kInitFailedMessage);
  return code;
}

}  // namespace

const GlobalRecord* FindGlobalRecord(const CallInRecord* in) {
  return BlockOf(in->GlobalData);
}

i32 AboutCommand(CallInRecord* in, CallOutRecord* out) {
  WriteFormattedMessage(in, out, FormatText(in, StrAbout), VersionMajor, VersionMinor);
  return ErrNone;
}

i32 GlobalSetupCommand(CallInRecord* in, CallOutRecord* out) {
  StringTableRef table = &LocalStringTableDescriptor;
  const i32 code = in->OpenStringTable(&table, StringTableId);
  if (code != ErrNone) return FailGlobalSetup(in, out, table, code);

  Handle handle = in->Utilities->NewHandle(sizeof(GlobalRecord));
  if (handle == nullptr) return FailGlobalSetup(in, out, table, ErrOutOfMemory);
  GlobalRecord* global = BlockOf(handle);
  global->StringTable = nullptr;
  global->StringTable = table;

  out->GlobalData = handle;
  in->GlobalData = handle;
  out->Flags2 |= ModuleFlags2;
  out->Version = ModuleVersion;
  // This replaces whatever Flags held, while Flags2 above keeps its earlier bits.
  out->Flags = ModuleFlags;
  return ErrNone;
}

i32 GlobalSetdownCommand(CallInRecord* in, CallOutRecord* out) {
  // With no global data there is nothing to close or free.
  GlobalRecord* global = BlockOf(in->GlobalData);
  if (global == nullptr) return ErrNone;

  StringTableRef table = global->StringTable;
  if (table != nullptr) in->CloseStringTable(&table);
  // Done before the handle is freed, since set-up stores the same handle in both records.
  if (GlobalRecord* outGlobal = BlockOf(out->GlobalData)) outGlobal->StringTable = nullptr;
  in->Utilities->DisposeHandle(in->GlobalData);
  out->GlobalData = nullptr;
  in->GlobalData = nullptr;
  return ErrNone;
}

}  // namespace bandkey
