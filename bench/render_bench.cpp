// The render pass on a 3840 × 2160 frame, single-threaded, for each channel at both depths, on a
// tiled photograph and on noise, beside memcpy of the same frame (the floor: the pass reads the
// input and writes the output once) and beside a straightforward per-pixel loop. After the
// usual table, the medians are printed side by side as ratios.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "hostsim/render.h"
#include "keyer/parameters.h"
#include "render/key_table.h"
#include "render/pixel.h"

namespace {

using hostsim::Image;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr const char* kChannels[] = {"", "luminance", "red", "green", "blue", "alpha"};
const keyer::KeyValues kKey{keyer::ChannelLuminance, 60, 200, 30, 30, 0};

// The photograph tiled over the frame; it has no alpha, so alpha falls off towards the right
// as a matte would.
Image PhotoFrame(int depth) {
  const std::string path = BANDKEY_SOURCE_DIR "/data/coffee.png";
  auto in = OIIO::ImageInput::open(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  const OIIO::ImageSpec& spec = in->spec();
  std::vector<unsigned char> rgb(static_cast<std::size_t>(spec.width) * spec.height * 3);
  if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, rgb.data()))
    throw std::runtime_error("cannot read " + path);
  Image frame(kWidth, kHeight, depth);
  const auto scale = [depth](std::uint32_t v) {
    return depth == 16 ? hostsim::EightToHost16(v) : v;
  };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char* p =
          &rgb[(static_cast<std::size_t>(y % spec.height) * spec.width + x % spec.width) * 3];
      const std::uint32_t alpha = x < kWidth / 2 ? 255 : 255 - (x - kWidth / 2) * 255 / kWidth;
      frame.SetPixel(x, y, scale(alpha), scale(p[0]), scale(p[1]), scale(p[2]));
    }
  }
  return frame;
}

Image NoiseFrame(int depth) {
  Image frame(kWidth, kHeight, depth);
  std::mt19937 random(42);
  std::uniform_int_distribution<std::uint32_t> value(0, frame.FullValue());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      frame.SetPixel(x, y, value(random), value(random), value(random), value(random));
  return frame;
}

struct Frames {
  std::map<std::string, Image> inputs;
  Image output;
};

Frames& FramesOf(int depth) {
  static std::map<int, Frames> frames;
  Frames& f = frames[depth];
  if (f.inputs.empty()) {
    f.inputs["photo"] = PhotoFrame(depth);
    f.inputs["noise"] = NoiseFrame(depth);
    f.output = Image(kWidth, kHeight, depth);
  }
  return f;
}

// What one writes first: a branch on the channel per pixel and one count table.
template <class Channel>
void NaivePass(const Image& input, Image& output, int channel,
               const std::vector<std::uint32_t>& table, std::array<std::int32_t, 256>& bins) {
  const std::uint32_t full = input.FullValue();
  bins.fill(0);
  for (int y = 0; y < input.Height(); ++y) {
    const auto* s = reinterpret_cast<const Channel*>(
        input.Bytes().data() + static_cast<std::size_t>(y) * input.RowBytes());
    auto* d = reinterpret_cast<Channel*>(output.Bytes().data() +
                                         static_cast<std::size_t>(y) * output.RowBytes());
    for (int x = 0; x < input.Width(); ++x, s += 4, d += 4) {
      std::uint32_t v = 0;
      switch (channel) {
        case 1:
          v = (bandkey::LuminanceWeightRed * s[1] + bandkey::LuminanceWeightGreen * s[2] +
               bandkey::LuminanceWeightBlue * s[3] + bandkey::LuminanceRounding) >>
              bandkey::LuminanceShift;
          break;
        case 2:
          v = s[1];
          break;
        case 3:
          v = s[2];
          break;
        case 4:
          v = s[3];
          break;
        default:
          v = s[0];
      }
      if (v > full) v = full;
      ++bins[full == 255 ? v : hostsim::Host16ToEight(v)];
      std::memcpy(d, s, 4 * sizeof(Channel));
      const std::uint32_t k = table[v];
      if (full == 255) {
        const std::uint32_t p = k * s[0] + 128;
        d[0] = static_cast<Channel>((p + (p >> 8)) >> 8);
      } else {
        d[0] = static_cast<Channel>((k * s[0] + 16383) >> 15);
      }
    }
  }
}

// The three side by side in every iteration, so that a change in the machine's load touches them
// alike; the medians and their ratios become the benchmark's counters.
void KeyFrame(benchmark::State& state, int depth, int channel, const std::string& image) {
  Frames& f = FramesOf(depth);
  Image& input = f.inputs[image];
  const hostsim::Module module(BANDKEY_MODULE_PATH);
  hostsim::Effect effect(module);
  effect.Open();
  keyer::KeyValues values = kKey;
  values.channel = channel;
  keyer::SetValues(effect, values);
  std::vector<std::uint32_t> table(input.FullValue() + 1);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<std::uint32_t>(table.size() - 1 - i);
  std::array<std::int32_t, 256> bins{};

  using Clock = std::chrono::steady_clock;
  const auto milliseconds = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  std::vector<double> pass, copy, naive;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::memcpy(f.output.Bytes().data(), input.Bytes().data(), input.Bytes().size());
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    effect.ProgressCalls().clear();
    if (hostsim::Render(effect, input, f.output).code != 0) state.SkipWithError("render failed");
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    if (depth == 8)
      NaivePass<std::uint8_t>(input, f.output, channel, table, bins);
    else
      NaivePass<std::uint16_t>(input, f.output, channel, table, bins);
    benchmark::DoNotOptimize(bins.data());
    benchmark::ClobberMemory();
    auto t3 = Clock::now();
    copy.push_back(milliseconds(t1 - t0));
    pass.push_back(milliseconds(t2 - t1));
    naive.push_back(milliseconds(t3 - t2));
  }
  effect.Close();
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["pass_ms"] = median(pass);
  state.counters["memcpy_ms"] = median(copy);
  state.counters["naive_ms"] = median(naive);
  state.counters["pass/memcpy"] = median(pass) / median(copy);
  state.counters["pass/naive"] = median(pass) / median(naive);
}

// Built once per render; it should cost nothing beside the pass.
void BuildKeyTable(benchmark::State& state, int depth) {
  const bandkey::KeyCurve curve{60, 200, 30, 30, 0};
  auto table8 = std::make_unique<bandkey::KeyTable8>();
  auto table16 = std::make_unique<bandkey::KeyTable16>();
  for (auto _ : state) {
    if (depth == 8)
      bandkey::FillKeyTable8(curve, *table8);
    else
      bandkey::FillKeyTable16(curve, *table16);
    benchmark::ClobberMemory();
  }
}

// Keeps each run's counters and time by name, for the table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) results[run.run_name.function_name] = run;
  }
  std::map<std::string, Run> results;
};

std::string Name(const char* kind, int depth, int channel = 0, const std::string& image = "") {
  std::string name = std::string(kind) + "/" + std::to_string(depth) + "bit";
  if (channel != 0) name += std::string("/") + kChannels[channel] + "/" + image;
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  for (int depth : {8, 16}) {
    benchmark::RegisterBenchmark(Name("keytable", depth).c_str(), [depth](benchmark::State& s) {
      BuildKeyTable(s, depth);
    })->Unit(benchmark::kMicrosecond);
    for (const char* image : {"photo", "noise"}) {
      for (int channel = 1; channel <= 5; ++channel) {
        benchmark::RegisterBenchmark(
            Name("key", depth, channel, image).c_str(),
            [=](benchmark::State& s) { KeyFrame(s, depth, channel, image); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(15);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRender pass, %d x %d, one thread, medians of 15 (target: pass / memcpy <= 2)\n",
              kWidth, kHeight);
  std::printf("%-6s %-10s %-6s %9s %10s %9s %13s %12s\n", "depth", "channel", "image", "pass ms",
              "memcpy ms", "naive ms", "pass/memcpy", "pass/naive");
  for (int depth : {8, 16}) {
    for (const char* image : {"photo", "noise"}) {
      for (int channel = 1; channel <= 5; ++channel) {
        const auto found = reporter.results.find(Name("key", depth, channel, image));
        if (found == reporter.results.end()) continue;
        auto c = found->second.counters;
        std::printf("%-6d %-10s %-6s %9.2f %10.2f %9.2f %13.2f %12.2f\n", depth, kChannels[channel],
                    image, double(c["pass_ms"]), double(c["memcpy_ms"]), double(c["naive_ms"]),
                    double(c["pass/memcpy"]), double(c["pass/naive"]));
      }
    }
  }
  for (int depth : {8, 16}) {
    const auto found = reporter.results.find(Name("keytable", depth));
    if (found != reporter.results.end())
      std::printf("%d-bit key table built in %.1f us\n", depth,
                  found->second.GetAdjustedRealTime());
  }
  benchmark::Shutdown();
  return 0;
}
