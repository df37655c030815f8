// Eight host instances rendering and drawing on eight threads at once, each with its own key
// values, image sizes, depths and theme colour: every instance's results must equal those it
// gives when the instances run one after the other on one thread. ThreadSanitizer watches the
// tsan build, AddressSanitizer the dev build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/control.h"
#include "hostsim/image.h"
#include "keyer/parameters.h"
#include "keyer/render.h"
#include "support/module.h"

namespace {

constexpr int kInstances = 8;
constexpr int kCycles = 250;
// Drawing costs the host far more than rendering such small images; every other cycle draws.
constexpr int kDrawEvery = 2;

// FNV-1a, to fold a cycle's results into one number per instance.
struct Digest {
  std::uint64_t value = 1469598103934665603u;
  void Add(const void* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      value ^= static_cast<const unsigned char*>(data)[i];
      value *= 1099511628211u;
    }
  }
  void Add(std::int64_t n) { Add(&n, sizeof n); }
  void Add(const std::string& text) { Add(text.data(), text.size()); }
};

struct Result {
  std::uint64_t digest = 0;
  bool clean = false;
};

// The instance's cycles: each a render of an image of its own, and a draw event.
Result RunInstance(int instance, std::latch* start) {
  hostsim::Effect effect(testing_support::TheModule());
  hostsim::ControlHost control(effect);
  effect.Open();
  control.SetFrame(instance * 7, instance * 3);
  // A colour of its own, so that instances reading each other's theme would show.
  control.Drawing().Settings().foreground = {0.1f * static_cast<float>(instance), 0.5f, 0.25f,
                                             1.0f};
  if (start != nullptr) start->arrive_and_wait();

  Digest digest;
  hostsim::Recorder recorder;
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(instance + 1);
  const auto next = [&state](std::uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    keyer::KeyValues values;
    values.channel = static_cast<std::int32_t>(1 + next(5));
    values.blackPoint = static_cast<std::int32_t>(next(200));
    values.whitePoint = values.blackPoint + static_cast<std::int32_t>(1 + next(55));
    values.blackSoftness = static_cast<std::int32_t>(next(60));
    values.whiteSoftness = static_cast<std::int32_t>(next(60));
    values.invert = static_cast<std::int32_t>(next(2));
    const int depth = next(2) != 0 ? 16 : 8;
    const int width = static_cast<int>(1 + next(16));
    const int height = static_cast<int>(1 + next(36));
    hostsim::Image input(width, height, depth, static_cast<int>(next(3)));
    hostsim::Image output(width, height, depth);
    std::vector<unsigned char>& bytes = input.Bytes();
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
      const auto v = static_cast<std::uint16_t>(next(depth == 16 ? hostsim::kFull16 + 1 : 65536));
      std::memcpy(&bytes[at], &v, sizeof v);
    }

    const keyer::RenderResult render = keyer::Render(effect, input, output, values);
    digest.Add(render.code);
    digest.Add(render.flags);
    const std::vector<unsigned char> pixels = output.PixelBytes();
    digest.Add(pixels.data(), pixels.size());

    if (cycle % kDrawEvery != 0) continue;
    recorder.Clear();
    digest.Add(control.Draw(recorder));
    for (const std::string& call : recorder.Calls()) digest.Add(call);
  }
  effect.Close();
  return {digest.value, effect.Problems().empty() && effect.Leaks().empty()};
}

TEST(EightThreads, RenderAndDrawAsOnOneThread) {
  testing_support::TheModule();
  std::vector<Result> alone;
  for (int i = 0; i < kInstances; ++i) alone.push_back(RunInstance(i, nullptr));

  std::vector<Result> together(kInstances);
  std::latch start(kInstances);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i)
    threads.emplace_back([i, &together, &start] { together[i] = RunInstance(i, &start); });
  for (auto& thread : threads) thread.join();

  for (int i = 0; i < kInstances; ++i) {
    SCOPED_TRACE("instance " + std::to_string(i));
    EXPECT_TRUE(alone[i].clean);
    EXPECT_TRUE(together[i].clean);
    EXPECT_EQ(together[i].digest, alone[i].digest);
  }
  // Different values give different results: the comparison above compares something.
  EXPECT_NE(alone[0].digest, alone[1].digest);
}

}  // namespace
