#include "samples.h"

#include <algorithm>
#include <cstdint>

namespace wincheck {

namespace {

// A small generator of our own, so the images never depend on a library's distributions.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  std::uint32_t Below(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((state_ >> 33) % bound);
  }

 private:
  std::uint64_t state_;
};

// Alpha values where the multiply rounds differently: transparent, opaque, half and its
// neighbours.
std::uint32_t EdgeAlpha(int depth, int i) {
  const std::uint32_t full = depth == 16 ? 32768 : 255;
  const std::uint32_t values[] = {full, 0, full / 2, full / 2 + 1, 1, full - 1};
  return values[i % 6];
}

Sample Ramp(int depth) {
  const std::uint32_t full = depth == 16 ? 32768 : 255;
  // Every value from 0 to full in each channel, in a different order per channel.
  const int width = depth == 16 ? 257 : 64;
  const int height = static_cast<int>((full + 1 + std::uint32_t(width) - 1) / std::uint32_t(width));
  Sample s{"ramp" + std::to_string(depth), hostsim::Image(width, height, depth)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t i = std::min<std::uint32_t>(std::uint32_t(y * width + x), full);
      s.image.SetPixel(x, y, EdgeAlpha(depth, x + y), i, full - i, (i * 7) % (full + 1));
    }
  return s;
}

Sample NoiseImage(int depth, int width, int height, std::uint64_t seed) {
  const std::uint32_t full = depth == 16 ? 32768 : 255;
  Sample s{"noise" + std::to_string(depth), hostsim::Image(width, height, depth)};
  Noise noise(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A fifth of the pixels take the extreme values, which the noise seldom reaches.
      const auto value = [&] {
        const std::uint32_t pick = noise.Below(10);
        return pick == 0 ? 0 : pick == 1 ? full : noise.Below(full + 1);
      };
      const std::uint32_t a = value();
      const std::uint32_t r = value();
      const std::uint32_t g = value();
      s.image.SetPixel(x, y, a, r, g, value());
    }
  return s;
}

Sample Column(int depth, int height) {
  const std::uint32_t full = depth == 16 ? 32768 : 255;
  Sample s{"column" + std::to_string(depth), hostsim::Image(1, height, depth)};
  for (int y = 0; y < height; ++y) {
    const std::uint32_t v = full * std::uint32_t(y) / std::uint32_t(height - 1);
    s.image.SetPixel(0, y, EdgeAlpha(depth, y), v, v, full - v);
  }
  return s;
}

}  // namespace

std::vector<Sample> MakeSamples() {
  std::vector<Sample> samples;
  for (int depth : {8, 16}) {
    samples.push_back(Ramp(depth));
    samples.push_back(NoiseImage(depth, 123, 77, 0x5eed0000u + std::uint64_t(depth)));
    samples.push_back(Column(depth, 67));
  }
  return samples;
}

}  // namespace wincheck
