// One instance through a hundred thousand renders with random key values (in range and not),
// both depths and random world sizes and gutters, as a long-running host would drive it. After a
// warm-up and at the end, between renders, the heap in use, the host's live handles and the
// process's resident memory are measured: the first two may not grow at all, the last no more
// than the allocator's own slack. A growth fails the benchmark, and so `make bench`.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "keyer/parameters.h"
#include "keyer/render.h"

namespace {

constexpr int kRenders = 100000;
// The host's own bookkeeping (its trace, its progress records, the allocator's) settles within
// the first ten thousand or so renders of this mix; the measurement starts after it.
constexpr int kWarmUp = 20000;
constexpr int kMaxSide = 160;
// What the allocator may keep of the largest images' pages.
constexpr long kResidentSlackKiB = 1024;

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * 4;
}

// Bytes the heap has handed out and not had back.
long HeapInUse() {
  return static_cast<long>(mallinfo2().uordblks);
}

std::int32_t AnyValue(std::mt19937& random) {
  return random() % 4 == 0 ? static_cast<std::int32_t>(random())
                           : static_cast<std::int32_t>(random() % 400) - 50;
}

void BM_Soak(benchmark::State& state) {
  static const hostsim::Module module(BANDKEY_MODULE_PATH);
  std::mt19937 random(20261224);
  long startKiB = 0, startHeap = 0;
  std::size_t startHandles = 0;
  for (auto _ : state) {
    hostsim::Effect effect(module);
    effect.Open();
    for (int render = 0; render < kRenders; ++render) {
      if (render == kWarmUp) {
        startKiB = ResidentKiB();
        startHeap = HeapInUse();
        startHandles = effect.Handles().LiveCount();
      }
      keyer::KeyValues values;
      values.channel = static_cast<std::int32_t>(random() % 7);
      values.blackPoint = AnyValue(random);
      values.whitePoint = AnyValue(random);
      values.blackSoftness = AnyValue(random);
      values.whiteSoftness = AnyValue(random);
      values.invert = static_cast<std::int32_t>(random() % 2);
      const int depth = random() % 2 != 0 ? 16 : 8;
      const int width = static_cast<int>(random() % kMaxSide);
      const int height = static_cast<int>(random() % kMaxSide);
      hostsim::Image input(width, height, depth, static_cast<int>(random() % 4));
      hostsim::Image output(width, height, depth, static_cast<int>(random() % 4));
      const keyer::RenderResult result = keyer::Render(effect, input, output, values);
      // The host's own records of the calls would grow without end; the module's memory is
      // what is measured.
      effect.Trace().clear();
      effect.ProgressCalls().clear();
      if (result.code != 0) {
        state.SkipWithError(("render " + std::to_string(render) + " failed with code " +
                             std::to_string(result.code))
                                .c_str());
        return;
      }
    }
    const long endKiB = ResidentKiB();
    const long endHeap = HeapInUse();
    const std::size_t endHandles = effect.Handles().LiveCount();
    effect.Close();
    state.counters["renders"] = kRenders;
    state.counters["heap_start_B"] = static_cast<double>(startHeap);
    state.counters["heap_end_B"] = static_cast<double>(endHeap);
    state.counters["rss_start_KiB"] = static_cast<double>(startKiB);
    state.counters["rss_end_KiB"] = static_cast<double>(endKiB);
    state.counters["handles_end"] = static_cast<double>(endHandles);
    std::printf(
        "soak: %d renders; after %d and at the end: heap in use %ld and %ld bytes, "
        "resident %ld and %ld KiB, live handles %zu and %zu\n",
        kRenders, kWarmUp, startHeap, endHeap, startKiB, endKiB, startHandles, endHandles);
    if (endHeap > startHeap || endHandles != startHandles || endKiB > startKiB + kResidentSlackKiB)
      state.SkipWithError("memory grew over the renders");
    else if (!effect.Problems().empty() || !effect.Leaks().empty())
      state.SkipWithError("the module misused or kept what the host gave it");
  }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kMillisecond);

// The console's table, remembering whether a run ended in an error.
class FailingReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) failed = failed || run.error_occurred;
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Plain text, without colours: make bench's output is kept in logs.
  FailingReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed ? 1 : 0;
}
