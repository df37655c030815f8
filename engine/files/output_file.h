// Output files: written whole beside their names (keyer::WriteWhole), with each temporary known
// to its run while it exists, and OpenImageIO's writers given the
// temporary's descriptor through a proxy that keeps the system's reason for a failed write,
// which OpenImageIO 2.4's PNG writer would not report.
#pragma once

#include <OpenImageIO/filesystem.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "keyer/files.h"
#include "system/run.h"

namespace engine {

// keyer::WriteWhole, its failures as CommandErrors.
void WriteOutput(const Run& run, const std::string& path,
                 const std::function<void(const keyer::Temporary&)>& write);
void WriteOutput(const Run& run, const std::string& path, const std::string& bytes);

// The system's reason why one more byte cannot be written at the temporary's end (a full disk,
// a file size limit); empty when it can. For writers that write the temporary by its name and say
// no such reason when they fail.
std::string WriteRefusal(const keyer::Temporary& file);

// A writer's file: reads and writes at offsets of the temporary's descriptor, which stays the
// temporary's to close. After the first failure nothing more is written.
class DescriptorProxy : public OIIO::Filesystem::IOProxy {
 public:
  explicit DescriptorProxy(const keyer::Temporary& file);
  const char* proxytype() const override { return "descriptor"; }
  bool seek(int64_t offset) override;
  size_t read(void* buf, size_t size) override;
  size_t write(const void* buf, size_t size) override;
  size_t pread(void* buf, size_t size, int64_t offset) override;
  size_t pwrite(const void* buf, size_t size, int64_t offset) override;
  size_t size() const override;
  void flush() const override {}

  // The system's reason for the first write that failed; empty while none has.
  std::string Failure() const;

 private:
  int descriptor_;
  mutable std::mutex mutex_;  // the writers may write from several threads
  int failure_ = 0;
};

}  // namespace engine
