// The module's global data and the handlers of the global commands.
#pragma once

#include "bandkey/abi/records.h"

namespace bandkey {

struct GlobalRecord {
  StringTableRef StringTable;
};
static_assert(offsetof(GlobalRecord, StringTable) == 0);
static_assert(sizeof(GlobalRecord) == 8);

// The global record behind the call's handle, or null before (or after a failed) set-up.
const GlobalRecord* FindGlobalRecord(const CallInRecord* in);

i32 AboutCommand(CallInRecord* in, CallOutRecord* out);
i32 GlobalSetupCommand(CallInRecord* in, CallOutRecord* out);
i32 GlobalSetdownCommand(CallInRecord* in, CallOutRecord* out);

}  // namespace bandkey
