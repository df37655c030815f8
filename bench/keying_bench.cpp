// The conversions between a file's samples and the host's world, on one thread, for one
// 3840 × 2160 frame: float and half, straight and premultiplied, into the 16-bit and the 8-bit
// world (IntoWorld), and the module's alpha back into the samples (KeyedInto). The frame is a
// plate as a renderer leaves it: colour with grain that now and then goes above 1 or below 0, a
// soft matte in alpha with solid and empty regions; the keyed alpha differs from the one the
// module was given in about half the pixels, scattered as a key leaves them. Each timing is of
// a whole frame; the table at the end gives medians in ms per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files/keying.h"
#include "files/samples.h"
#include "hostsim/image.h"
#include "statistics.h"

namespace {

using bench::Median;
using engine::Sample;
using engine::SampleLayout;

constexpr int kWidth = 3840, kHeight = 2160;

// A small, fixed generator, so that every run sees the same frame.
std::uint32_t Mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}
float Grain(std::uint32_t seed) {
  return static_cast<float>(Mix(seed) & 0xFFFF) / 65536.0f - 0.5f;
}

// R G B A floats of the frame, premultiplied or not.
std::vector<float> Frame(bool premultiplied) {
  std::vector<float> rgba(std::size_t{4} * kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto i = static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
      const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
      // Empty on the left, solid on the right, soft between.
      const float alpha =
          std::clamp((u - 0.2f) * 2.5f + 0.1f * Grain(static_cast<std::uint32_t>(i)), 0.0f, 1.0f);
      const float colour[3] = {u * 1.1f, v, 0.5f * (u + v) - 0.05f};
      for (int c = 0; c < 3; ++c) {
        const float straight =
            colour[c] +
            0.08f * Grain(static_cast<std::uint32_t>(i * 3 + static_cast<std::size_t>(c)));
        rgba[4 * i + static_cast<std::size_t>(c)] = premultiplied ? straight * alpha : straight;
      }
      rgba[4 * i + 3] = alpha;
    }
  return rgba;
}

std::vector<unsigned char> AsSamples(const std::vector<float>& rgba, Sample sample) {
  if (sample == Sample::kFloat) {
    std::vector<unsigned char> bytes(rgba.size() * sizeof(float));
    std::memcpy(bytes.data(), rgba.data(), bytes.size());
    return bytes;
  }
  std::vector<unsigned char> bytes(rgba.size() * sizeof(Imath::half));
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    const Imath::half h(rgba[i]);
    std::memcpy(bytes.data() + i * sizeof h, &h, sizeof h);
  }
  return bytes;
}

// The module's output: the world with alpha changed in about half its pixels.
hostsim::Image Keyed(const hostsim::Image& world) {
  hostsim::Image keyed = world;
  const bool deep = world.Deep();
  const std::size_t size = deep ? 2 : 1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto i = static_cast<std::uint32_t>(y * kWidth + x);
      if (Mix(i ^ 0x9e3779b9u) & 1) continue;
      unsigned char* at = keyed.Bytes().data() +
                          static_cast<std::size_t>(y) * static_cast<std::size_t>(keyed.RowBytes()) +
                          static_cast<std::size_t>(x) * 4 * size;
      const std::uint32_t value = Mix(i) % (deep ? hostsim::kFull16 + 1 : 256);
      if (deep) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(at, &v, 2);
      } else {
        *at = static_cast<unsigned char>(value);
      }
    }
  return keyed;
}

struct Case {
  Sample sample;
  bool premultiplied;
  int depth;
};

std::string Name(const Case& c) {
  return std::string(c.sample == Sample::kFloat ? "float" : "half") +
         (c.premultiplied ? "/premultiplied/" : "/straight/") + std::to_string(c.depth) + "bit";
}

std::map<std::string, std::vector<double>> gTimes;

void Convert(benchmark::State& state, Case c, bool back) {
  const SampleLayout layout = SampleLayout::Packed(c.sample, kWidth, kHeight, 4, c.premultiplied);
  const std::vector<unsigned char> samples = AsSamples(Frame(c.premultiplied), c.sample);
  hostsim::Image world(kWidth, kHeight, c.depth);
  engine::IntoWorld(layout, samples.data(), world, 1);
  const hostsim::Image keyed = Keyed(world);
  std::vector<unsigned char> result(samples.size());
  std::vector<double>& times = gTimes[(back ? "back/" : "into/") + Name(c)];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (back) {
      engine::KeyedInto(layout, samples.data(), layout, result.data(), world, keyed, 1);
      benchmark::DoNotOptimize(result.data());
    } else {
      benchmark::DoNotOptimize(engine::IntoWorld(layout, samples.data(), world, 1));
    }
    benchmark::ClobberMemory();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Sample sample : {Sample::kFloat, Sample::kHalf})
    for (const bool premultiplied : {false, true})
      for (const int depth : {16, 8})
        for (const bool back : {false, true}) {
          const Case c{sample, premultiplied, depth};
          benchmark::RegisterBenchmark(((back ? "back/" : "into/") + Name(c)).c_str(),
                                       [c, back](benchmark::State& s) { Convert(s, c, back); })
              ->Unit(benchmark::kMillisecond)
              ->Iterations(15);
        }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nOne 3840x2160 frame on one thread, median ms of %zu\n",
              gTimes.empty() ? std::size_t{0} : gTimes.begin()->second.size());
  for (const auto& [name, times] : gTimes)
    std::printf("  %-32s %8.2f\n", name.c_str(), Median(times));
  return 0;
}
