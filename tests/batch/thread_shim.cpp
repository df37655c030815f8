// Preloaded into the bandkey command by the process tests: pthread_create fails with EAGAIN
// after BANDKEY_TEST_THREADS_ALLOWED calls, as it does under a limit on processes (which does
// not bind root), and BANDKEY_TEST_THREADS_REPORT names a file that is given, at exit, how many
// threads were started and the most that ran at once, the main thread among them.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> gStarted{0}, gRunning{1}, gMost{1};

struct Start {
  void* (*routine)(void*);
  void* argument;
};

void* Run(void* given) {
  const Start start = *static_cast<Start*>(given);
  delete static_cast<Start*>(given);
  const long now = ++gRunning;
  for (long seen = gMost.load(); now > seen && !gMost.compare_exchange_weak(seen, now);) {
  }
  void* result = start.routine(start.argument);
  --gRunning;
  return result;
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("BANDKEY_TEST_THREADS_REPORT");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "started %ld most %ld\n", gStarted.load(), gMost.load());
    std::fclose(file);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const char* allowed = std::getenv("BANDKEY_TEST_THREADS_ALLOWED");
  if (real == nullptr || (allowed != nullptr && gStarted.load() >= std::atol(allowed)))
    return EAGAIN;
  auto* start = new Start{routine, argument};
  if (const int error = real(thread, attributes, Run, start)) {
    delete start;
    return error;
  }
  ++gStarted;
  return 0;
}
