// The render pass, single-threaded, on a 3840 × 2160 frame and on a 7680 × 4320 one (larger than
// any cache), for each channel at both depths and on three kinds of picture: a smooth gradient
// with grain, noise, and a photograph tiled. Beside each pass, on the same buffers: memcpy of the
// frame (the floor: the pass reads the input and writes the output once), the module's counting
// of the histogram alone (what is left once the table and the multiply are free) and a
// straightforward per-pixel loop. The caches are emptied before each of them, so that every one
// meets them in the same state, and the three pictures take turns within each iteration. After
// the usual table, the medians are printed side by side with the medians of the ratios within an
// iteration (a machine whose load changes moves both sides of those alike), and the kernel set
// that ran.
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
#include "render/row_kernel.h"
#include "statistics.h"

namespace {

using bench::Median;
using bench::Ratios;
using hostsim::Image;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{3840, 2160}, {7680, 4320}};
constexpr int kRuns = 15;
constexpr const char* kChannels[] = {"", "luminance", "red", "green", "blue", "alpha"};
constexpr const char* kImages[] = {"smooth", "noise", "photo"};
const keyer::KeyValues kKey{keyer::ChannelLuminance, 60, 200, 30, 30, 0};
// Read through before each timed step; larger than the last-level caches of the machines we use.
constexpr std::size_t kEvictionBytes = std::size_t{256} << 20;

// The photograph tiled over the frame; it has no alpha, so alpha falls off towards the right
// as a matte would.
Image PhotoFrame(Size size, int depth) {
  const std::string path = BANDKEY_SOURCE_DIR "/data/coffee.png";
  auto in = OIIO::ImageInput::open(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  const OIIO::ImageSpec& spec = in->spec();
  std::vector<unsigned char> rgb(static_cast<std::size_t>(spec.width) * spec.height * 3);
  if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, rgb.data()))
    throw std::runtime_error("cannot read " + path);
  Image frame(size.width, size.height, depth);
  const auto scale = [depth](std::uint32_t v) {
    return depth == 16 ? hostsim::EightToHost16(v) : v;
  };
  const int half = size.width / 2;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const unsigned char* p =
          &rgb[(static_cast<std::size_t>(y % spec.height) * spec.width + x % spec.width) * 3];
      const std::uint32_t alpha = x < half ? 255 : 255 - (x - half) * 255 / size.width;
      frame.SetPixel(x, y, scale(alpha), scale(p[0]), scale(p[1]), scale(p[2]));
    }
  }
  return frame;
}

Image NoiseFrame(Size size, int depth) {
  Image frame(size.width, size.height, depth);
  std::mt19937 random(42);
  std::uniform_int_distribution<std::uint32_t> value(0, frame.FullValue());
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      frame.SetPixel(x, y, value(random), value(random), value(random), value(random));
  return frame;
}

// Gradients across the frame, one per channel, with a grain of about one 8-bit step: long runs
// of equal and near-equal values, as skies and backdrops have.
Image SmoothFrame(Size size, int depth) {
  Image frame(size.width, size.height, depth);
  const double full = frame.FullValue();
  const double step = full / 255;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> grain(-step, step);
  const auto value = [&](double fraction) {
    return static_cast<std::uint32_t>(std::clamp(fraction * full + grain(random), 0.0, full));
  };
  for (int y = 0; y < size.height; ++y) {
    const double v = double(y) / size.height;
    for (int x = 0; x < size.width; ++x) {
      const double u = double(x) / size.width;
      frame.SetPixel(x, y, value(1 - u / 4), value(0.2 + 0.6 * u), value(0.1 + 0.5 * v),
                     value(0.3 + 0.3 * (u + v)));
    }
  }
  return frame;
}

struct Frames {
  Size size{};
  int depth = 0;
  std::map<std::string, Image> inputs;
  Image output;
};

// One frame size and depth at a time: the large 16-bit frames take a gigabyte together.
Frames& FramesOf(Size size, int depth) {
  static Frames frames;
  if (frames.size.width != size.width || frames.depth != depth) {
    frames = Frames{size, depth, {}, {}};
    frames.inputs["smooth"] = SmoothFrame(size, depth);
    frames.inputs["noise"] = NoiseFrame(size, depth);
    frames.inputs["photo"] = PhotoFrame(size, depth);
    frames.output = Image(size.width, size.height, depth);
    std::memset(frames.output.Bytes().data(), 0, frames.output.Bytes().size());
  }
  return frames;
}

void EmptyCaches() {
  static std::vector<std::uint64_t> sweep(kEvictionBytes / sizeof(std::uint64_t), 1);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < sweep.size(); i += 8) sum += sweep[i];
  benchmark::DoNotOptimize(sum);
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

// The module's own counting, row by row, without the table, the multiply or the stores.
template <class Pixel>
std::uint32_t CountOnly(const Image& input, int channel) {
  const bandkey::CountKernel<Pixel> count = bandkey::ChooseCountKernel<Pixel>(channel);
  auto counts = std::make_unique<bandkey::HistogramCounts>();
  for (int y = 0; y < input.Height(); ++y) {
    count(reinterpret_cast<const Pixel*>(input.Bytes().data() +
                                         static_cast<std::size_t>(y) * input.RowBytes()),
          input.Width(), *counts);
  }
  return counts->lanes[0][0];
}

// For one channel, the three pictures in turn in every iteration, and for each of them the
// copy, the pass, the counting alone and the plain loop, each after the caches were emptied: a
// change in the machine's load touches them alike. The medians and the medians of the ratios
// within an iteration (a change in the load between iterations cancels out of those) become the
// counters.
void KeyFrames(benchmark::State& state, Size size, int depth, int channel) {
  Frames& f = FramesOf(size, depth);
  const hostsim::Module module(BANDKEY_MODULE_PATH);
  hostsim::Effect effect(module);
  effect.Open();
  keyer::KeyValues values = kKey;
  values.channel = channel;
  keyer::SetValues(effect, values);
  std::vector<std::uint32_t> table(f.output.FullValue() + 1);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<std::uint32_t>(table.size() - 1 - i);
  std::array<std::int32_t, 256> bins{};

  using Clock = std::chrono::steady_clock;
  const auto timed = [](auto&& step) {
    EmptyCaches();
    const auto start = Clock::now();
    step();
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  struct Times {
    std::vector<double> pass, copy, count, naive;
  };
  std::map<std::string, Times> times;
  // Page faults and the store's creation are not what is measured.
  hostsim::Render(effect, f.inputs.begin()->second, f.output);
  for (auto _ : state) {
    for (const char* image : kImages) {
      Image& input = f.inputs[image];
      Times& t = times[image];
      t.copy.push_back(timed([&] {
        std::memcpy(f.output.Bytes().data(), input.Bytes().data(), input.Bytes().size());
      }));
      t.pass.push_back(timed([&] {
        effect.ProgressCalls().clear();
        if (hostsim::Render(effect, input, f.output).code != 0)
          state.SkipWithError("render failed");
      }));
      t.count.push_back(timed([&] {
        benchmark::DoNotOptimize(depth == 8 ? CountOnly<bandkey::Pixel8>(input, channel)
                                            : CountOnly<bandkey::Pixel16>(input, channel));
      }));
      t.naive.push_back(timed([&] {
        if (depth == 8)
          NaivePass<std::uint8_t>(input, f.output, channel, table, bins);
        else
          NaivePass<std::uint16_t>(input, f.output, channel, table, bins);
        benchmark::DoNotOptimize(bins.data());
      }));
    }
  }
  effect.Close();
  for (const char* image : kImages) {
    const Times& t = times[image];
    const std::string name(image);
    state.counters[name + "_pass_ms"] = Median(t.pass);
    state.counters[name + "_memcpy_ms"] = Median(t.copy);
    state.counters[name + "_count_ms"] = Median(t.count);
    state.counters[name + "_naive_ms"] = Median(t.naive);
    state.counters[name + "_per_memcpy"] = Median(Ratios(t.pass, t.copy));
    state.counters[name + "_per_count"] = Median(Ratios(t.pass, t.count));
    state.counters[name + "_per_naive"] = Median(Ratios(t.pass, t.naive));
    state.counters[name + "_per_noise"] = Median(Ratios(t.pass, times["noise"].pass));
  }
}

// Built once per render; it should cost nothing beside the pass.
void BuildKeyTable(benchmark::State& state, int depth) {
  const bandkey::KeyCurve curve{{60, 200, 30, 30}, false};
  auto table8 = std::make_unique<bandkey::KeyTable8>();
  auto table16 = std::make_unique<bandkey::KeyTable16>();
  for (auto _ : state) {
    if (depth == 8)
      bandkey::FillKeyTable<bandkey::Pixel8>(curve, *table8);
    else
      bandkey::FillKeyTable<bandkey::Pixel16>(curve, *table16);
    benchmark::ClobberMemory();
  }
}

// Keeps each run's counters and time by name, for the table at the end, and whether one ended in
// an error.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      results[run.run_name.function_name] = run;
      failed = failed || run.error_occurred;
    }
  }
  std::map<std::string, Run> results;
  bool failed = false;
};

std::string Name(const char* kind, int depth) {
  return std::string(kind) + "/" + std::to_string(depth) + "bit";
}

std::string Name(Size size, int depth, int channel) {
  return "key/" + std::to_string(size.width) + "x" + std::to_string(size.height) + "/" +
         std::to_string(depth) + "bit/" + kChannels[channel];
}

void PrintTable(RatioReporter& reporter) {
  std::printf(
      "\nRender pass, one thread, medians of %d; ratios are medians of the ratios within an "
      "iteration; kernel set: %s\n",
      kRuns, bandkey::KernelSetName());
  std::printf("%-9s %-5s %-9s %-6s %8s %9s %8s %8s %8s %8s %8s %8s\n", "frame", "depth", "channel",
              "image", "pass ms", "memcpy ms", "count ms", "naive ms", "/memcpy", "/count",
              "/naive", "/noise");
  for (const Size size : kSizes) {
    for (int depth : {8, 16}) {
      for (int channel = 1; channel <= 5; ++channel) {
        const auto found = reporter.results.find(Name(size, depth, channel));
        if (found == reporter.results.end()) continue;
        auto c = found->second.counters;
        for (const std::string image : kImages) {
          const auto counter = [&](const char* what) { return double(c[image + what]); };
          std::printf("%4dx%-4d %-5d %-9s %-6s %8.2f %9.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n",
                      size.width, size.height, depth, kChannels[channel], image.c_str(),
                      counter("_pass_ms"), counter("_memcpy_ms"), counter("_count_ms"),
                      counter("_naive_ms"), counter("_per_memcpy"), counter("_per_count"),
                      counter("_per_naive"), counter("_per_noise"));
        }
      }
    }
  }
  for (int depth : {8, 16}) {
    const auto found = reporter.results.find(Name("keytable", depth));
    if (found != reporter.results.end())
      std::printf("%d-bit key table built in %.1f us\n", depth,
                  found->second.GetAdjustedRealTime());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int depth : {8, 16}) {
    benchmark::RegisterBenchmark(Name("keytable", depth).c_str(), [depth](benchmark::State& s) {
      BuildKeyTable(s, depth);
    })->Unit(benchmark::kMicrosecond);
  }
  for (const Size size : kSizes) {
    for (int depth : {8, 16}) {
      for (int channel = 1; channel <= 5; ++channel) {
        benchmark::RegisterBenchmark(
            Name(size, depth, channel).c_str(),
            [=](benchmark::State& s) { KeyFrames(s, size, depth, channel); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kRuns);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  // Plain text, without colours: make bench's output is kept in logs.
  RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  benchmark::Shutdown();
  return reporter.failed ? 1 : 0;
}
