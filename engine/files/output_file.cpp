/*
 * Writes output files through keyer::WriteWhole, passing its FileError on to FailWith, and offers
 * a temporary file's open descriptor as an IOProxy. The proxy's sequential read and write go
 * through pread and pwrite, then advance m_pos by the bytes moved. The first write error recorded
 * is kept under a mutex: it refuses later writes, and Failure turns it into text.
 */
#include "files/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/messages.h"

namespace engine {

void WriteOutput(const Run& run, const std::string& path,
                 const std::function<void(const keyer::Temporary&)>& write) {
  try {
    keyer::WriteWhole(path, write, run.Watch());
  } catch (const keyer::FileError& e) {
    FailWith(e.Path(), e.Problem());
  }
}

void WriteOutput(const Run& run, const std::string& path, const std::string& bytes) {
  try {
    keyer::WriteWhole(path, bytes, run.Watch());
  } catch (const keyer::FileError& e) {
    FailWith(e.Path(), e.Problem());
  }
}

DescriptorProxy::DescriptorProxy(const keyer::Temporary& file)
    : IOProxy(file.path, Write), descriptor_(file.descriptor) {}

bool DescriptorProxy::seek(int64_t offset) {
  if (offset < 0) return false;
  m_pos = offset;
  return true;
}

size_t DescriptorProxy::read(void* buf, size_t size) {
  const size_t n = pread(buf, size, m_pos);
  m_pos += static_cast<int64_t>(n);
  return n;
}

size_t DescriptorProxy::write(const void* buf, size_t size) {
  const size_t n = pwrite(buf, size, m_pos);
  // A failed write counts as 0 bytes, so the position stays put.
  m_pos += static_cast<int64_t>(n);
  return n;
}

size_t DescriptorProxy::pread(void* buf, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(descriptor_, static_cast<char*>(buf) + done, size - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file and gives a short count: 100 bytes asked at offset 60 of an 80-byte
    // file return 20.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t DescriptorProxy::pwrite(const void* buf, size_t size, int64_t offset) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failure_ != 0) return 0;
  }
  // Written without the lock, so threads do not wait for each other's I/O; another may fail
  // meanwhile, hence the second test of failure_.
  const int error = keyer::WriteAt(descriptor_, buf, size, offset);
  if (error == 0) return size;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failure_ == 0) failure_ = error;
  // What part of a failed write reached the file does not matter: the file is thrown away.
  return 0;
}

size_t DescriptorProxy::size() const {
  struct stat status;
  return fstat(descriptor_, &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

std::string DescriptorProxy::Failure() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_ == 0 ? std::string() : keyer::Reason(failure_);
}

std::string WriteRefusal(const keyer::Temporary& file) {
  struct stat status {};
  if (fstat(file.descriptor, &status) != 0) return "";
  const char byte = 0;
  // The trial byte goes just past the end, so no content is overwritten: a 10-byte file grows to
  // 11, then is cut back to 10.
  if (::pwrite(file.descriptor, &byte, 1, status.st_size) == 1) {
    if (ftruncate(file.descriptor, status.st_size) != 0) return keyer::Reason(errno);
    return "";
  }
  return keyer::Reason(errno);
}

}  // namespace engine
