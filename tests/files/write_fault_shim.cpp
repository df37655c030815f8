// Preloaded into the bandkey command by the write tests: one call on a file bandkey is writing (a
// ".bandkey-" temporary) fails. BANDKEY_TEST_FAIL_CALL names the call (write: any of write,
// pwrite, writev; fsync: fsync or fdatasync; close), BANDKEY_TEST_FAIL_AT which of them fails,
// counted from 1 (for close, that one and every later one, as a device gone stays gone), and
// BANDKEY_TEST_FAIL_ERRNO the error (EIO by default). BANDKEY_TEST_FAIL_REPORT names a file that
// is given, at exit, how many such calls of the kind were made.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> gCalls{0};

const char* Kind() {
  const char* kind = std::getenv("BANDKEY_TEST_FAIL_CALL");
  return kind != nullptr ? kind : "";
}

// Whether `descriptor` is open on one of bandkey's temporaries.
bool Temporary(int descriptor) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* name = std::strrchr(target, '/');
  return name != nullptr && std::strncmp(name + 1, ".bandkey-", 9) == 0;
}

// Whether this call of `kind` on `descriptor` is to fail; it then sets errno.
bool Fails(const char* kind, int descriptor) {
  if (std::strcmp(Kind(), kind) != 0 || !Temporary(descriptor)) return false;
  const long call = ++gCalls;
  const char* at = std::getenv("BANDKEY_TEST_FAIL_AT");
  const long failing = at != nullptr ? std::atol(at) : 0;
  const bool fails =
      std::strcmp(kind, "close") == 0 ? failing > 0 && call >= failing : call == failing;
  if (fails) {
    const char* error = std::getenv("BANDKEY_TEST_FAIL_ERRNO");
    errno = error != nullptr ? std::atoi(error) : EIO;
  }
  return fails;
}

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("BANDKEY_TEST_FAIL_REPORT");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%ld\n", gCalls.load());
    std::fclose(file);
  }
}

}  // namespace

#define BANDKEY_SHIM extern "C" __attribute__((visibility("default")))

BANDKEY_SHIM ssize_t write(int descriptor, const void* bytes, size_t count) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (Fails("write", descriptor)) return -1;
  return real(descriptor, bytes, count);
}

BANDKEY_SHIM ssize_t pwrite(int descriptor, const void* bytes, size_t count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (Fails("write", descriptor)) return -1;
  return real(descriptor, bytes, count, offset);
}

BANDKEY_SHIM ssize_t pwrite64(int descriptor, const void* bytes, size_t count, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (Fails("write", descriptor)) return -1;
  return real(descriptor, bytes, count, offset);
}

BANDKEY_SHIM ssize_t writev(int descriptor, const struct iovec* vectors, int count) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (Fails("write", descriptor)) return -1;
  return real(descriptor, vectors, count);
}

BANDKEY_SHIM int fsync(int descriptor) {
  static const auto real = Real<int (*)(int)>("fsync");
  if (Fails("fsync", descriptor)) return -1;
  return real(descriptor);
}

BANDKEY_SHIM int fdatasync(int descriptor) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  if (Fails("fsync", descriptor)) return -1;
  return real(descriptor);
}

BANDKEY_SHIM int close(int descriptor) {
  static const auto real = Real<int (*)(int)>("close");
  // Closed all the same, as a failed close leaves the descriptor closed.
  const bool fails = Fails("close", descriptor);
  const int error = errno;
  const int closed = real(descriptor);
  if (!fails) return closed;
  errno = error;
  return -1;
}
