// Host memory handles with accounting: leaks, double frees and unknown handles are errors.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bandkey/abi/records.h"

namespace hostsim {

class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  ~HandleTable();

  bandkey::Handle New(std::size_t size);
  void Dispose(bandkey::Handle handle);
  void Lock(bandkey::Handle handle);
  void Unlock(bandkey::Handle handle);

  bool IsLive(bandkey::Handle handle) const { return blocks_.count(handle) != 0; }
  std::size_t SizeOf(bandkey::Handle handle) const;
  int LockCount(bandkey::Handle handle) const;
  std::size_t LiveCount() const { return blocks_.size(); }
  int TotalAllocated() const { return allocated_; }

  // Misuse seen so far: double frees, unknown handles, unbalanced locks.
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  struct Block {
    std::unique_ptr<void*> master;  // the handle points here
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    int locks = 0;
  };
  std::map<bandkey::Handle, Block> blocks_;
  // Freed handles stay allocated (pointing at null) so that no later handle reuses an address:
  // a double free or a stale handle is then always recognised.
  std::vector<std::unique_ptr<void*>> freed_;
  std::vector<std::string> errors_;
  int allocated_ = 0;
};

}  // namespace hostsim
