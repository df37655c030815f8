/*
 * Hands out memory through double pointers and keeps account of its use. A handle is the address
 * of a master pointer, which points to the data, and it also serves as the key under which size
 * and lock count are found. Misuse is recorded as an error and does not throw.
 */
#include "hostsim/handles.h"

#include <cstdio>
#include <cstring>

namespace hostsim {

namespace {
// New blocks are filled with a pattern so that code relying on zeroed memory shows up in tests.
constexpr unsigned char kFreshFill = 0xA5;

std::string Name(bandkey::Handle h) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(h));
  return text;
}
}  // namespace

HandleTable::~HandleTable() = default;

bandkey::Handle HandleTable::New(std::size_t size) {
  Block block;
  // Exactly `size` bytes, so that the sanitizers catch any access past the end.
  block.data.reset(new unsigned char[size == 0 ? 1 : size]);
  std::memset(block.data.get(), kFreshFill, size == 0 ? 1 : size);
  block.master = std::make_unique<void*>(block.data.get());
  // A request for 0 bytes gets one real byte but is recorded as 0.
  block.size = size;
  bandkey::Handle handle = block.master.get();
  // Moving the block transfers ownership without moving the master pointer, so the handle taken
  // above stays valid.
  blocks_.emplace(handle, std::move(block));
  ++allocated_;
  return handle;
}

void HandleTable::Dispose(bandkey::Handle handle) {
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    errors_.push_back("DisposeHandle of an unknown or already freed handle " + Name(handle));
    return;
  }
  // Noted only; the block is freed all the same.
  if (it->second.locks != 0) errors_.push_back("DisposeHandle of a locked handle " + Name(handle));
  *it->second.master = nullptr;
  // Keeping the master allocated stops its address from being reused, so a stale handle reads null
  // and is still reported as unknown.
  freed_.push_back(std::move(it->second.master));
  blocks_.erase(it);
}

void HandleTable::Lock(bandkey::Handle handle) {
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    errors_.push_back("LockHandle of an unknown handle " + Name(handle));
    return;
  }
  ++it->second.locks;
}

void HandleTable::Unlock(bandkey::Handle handle) {
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    errors_.push_back("UnlockHandle of an unknown handle " + Name(handle));
    return;
  }
  // The count stays at zero, so a surplus unlock cannot cancel a later lock.
  if (it->second.locks == 0) {
    errors_.push_back("UnlockHandle of a handle that is not locked " + Name(handle));
    return;
  }
  --it->second.locks;
}

std::size_t HandleTable::SizeOf(bandkey::Handle handle) const {
  auto it = blocks_.find(handle);
  return it == blocks_.end() ? 0 : it->second.size;
}

int HandleTable::LockCount(bandkey::Handle handle) const {
  auto it = blocks_.find(handle);
  return it == blocks_.end() ? 0 : it->second.locks;
}

}  // namespace hostsim
