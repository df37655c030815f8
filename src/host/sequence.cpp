/*
 * Creates and frees the handle that holds the histogram store. Set-up frees a handle it finds and
 * allocates a new one, so earlier counts never carry over.
 */
#include "host/sequence.h"

#include <cstring>

#include "host/text.h"

namespace bandkey {

i32 SetupSequenceData(CallInRecord* in, CallOutRecord* out) {
  const UtilityTable* utilities = in->Utilities;
  if (in->SequenceData != nullptr) {
    utilities->DisposeHandle(in->SequenceData);
    out->SequenceData = nullptr;
    in->SequenceData = nullptr;  // never leave a freed handle behind, even if the next step fails
  }

  Handle handle = utilities->NewHandle(sizeof(HistogramStore));
  if (handle == nullptr) return ReportOutOfMemory(in, out);
  out->SequenceData = handle;
  in->SequenceData = handle;

  // The store's address is taken and used only while the handle is locked.
  utilities->LockHandle(handle);
  HistogramStore* store = StoreOf(handle);
  // The bins are not cleared here; Valid at 0 says they hold no counts yet.
  store->Valid = 0;
  std::memcpy(store->Tag, &HistogramStoreTag, sizeof store->Tag);
  utilities->UnlockHandle(handle);
  return ErrNone;
}

i32 DisposeSequenceData(CallInRecord* in, CallOutRecord* out) {
  if (in->SequenceData == nullptr) return ErrNone;
  in->Utilities->DisposeHandle(in->SequenceData);
  out->SequenceData = nullptr;
  return ErrNone;
}

}  // namespace bandkey
