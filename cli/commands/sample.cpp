// bandkey sample: a built-in test image in which every channel has something to key: a grey
// ramp, red, green and blue ramps, a colour field with soft-edged discs, and an alpha ramp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "files/formats.h"
#include "files/image_io.h"
#include "hostsim/image.h"
#include "system/messages.h"

namespace cli {

using namespace engine;

namespace {

struct SampleOptions {
  std::string output;
  int width = 768;
  int height = 512;
  int depth = 8;
};

using Colour = std::array<double, 4>;  // A, R, G, B in 0-1

// Gives 0 up to edge0, 1 from edge1 on, and between them a curve that is flat at both ends. With
// edges 2 and 6, x = 3 gives t = 0.25 and 0.0625 * 2.5 = 0.156. The edges must differ, as their
// distance is the divisor.
double SmoothStep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Each channel is the same clipped triangle wave, shifted by its offset. For h = 0 red is |0 - 3|
// - 1 = 2, clamped to 1, while green (offset 4) and blue (offset 2) come to 0; h = 1 wraps round
// to red.
Colour Hue(double h) {
  const auto c = [h](double offset) {
    return std::clamp(std::abs(std::fmod(h * 6 + offset, 6.0) - 3) - 1, 0.0, 1.0);
  };
  return {1, c(0), c(4), c(2)};
}

// u across, t down within the band, both 0-1; x and y (within the band) in pixels for the discs.
Colour SamplePixel(int band, double u, double t, double x, double y, double bandHeight,
                   double width) {
  switch (band) {
    case 0:
      return {1, u, u, u};
    case 1: {
      // Three strips down the band: t = 0.5 gives strip 1, green. At t = 1 the product is 3, which
      // min holds at 2. The + 1 below steps over alpha.
      const int strip = std::min(2, static_cast<int>(t * 3));
      Colour c{1, 0, 0, 0};
      c[static_cast<std::size_t>(strip) + 1] = u;
      return c;
    }
    case 2: {
      Colour c{1, u, t, 1 - u};
      struct Disc {
        double cx, r;
        Colour colour;
      };
      // The soft edge ends at radius + soft = 0.47 of the band's height from the centre, so a disc
      // stays inside its band.
      const double cy = bandHeight / 2, radius = bandHeight * 0.35, soft = bandHeight * 0.12;
      for (const Disc& d :
           {Disc{0.2, radius, {1, 1, 1, 1}}, Disc{0.5, radius, {1, 0.05, 0.05, 0.05}},
            Disc{0.8, radius, {1, 0.9, 0.6, 0.2}}}) {
        const double distance = std::hypot(x - d.cx * width, y - cy);
        const double inside = 1 - SmoothStep(d.r - soft, d.r + soft, distance);
        for (std::size_t k = 1; k < 4; ++k) c[k] = c[k] * (1 - inside) + d.colour[k] * inside;
      }
      return c;
    }
    default: {
      Colour c = Hue(u);
      c[0] = u;
      return c;
    }
  }
}

void WriteSample(Run& run, const SampleOptions& options) {
  hostsim::Image image(options.width, options.height, options.depth);
  const double full = image.FullValue();
  const double bandHeight = options.height / 4.0;
  for (int y = 0; y < options.height; ++y) {
    // Heights that four does not divide give uneven bands: with 6 rows a band is 1.5 high, and the
    // bands get 2, 1, 2 and 1 rows. The option's minimum of 4 gives each band a row.
    const int band = std::min(3, static_cast<int>(y / bandHeight));
    const double within = y - band * bandHeight;
    // The floor of 1 avoids dividing by zero at a height of 4. At small uneven heights t can pass
    // 1 (height 7, row 3: 1.25), which the min in SamplePixel and the clamp below absorb.
    const double t = within / std::max(1.0, bandHeight - 1);
    for (int x = 0; x < options.width; ++x) {
      // A single column would divide zero by zero; it gets u = 0 instead.
      const double u = options.width > 1 ? x / (options.width - 1.0) : 0.0;
      const Colour c = SamplePixel(band, u, t, x, within, bandHeight, options.width);
      // k follows Colour's order A, R, G, B, and Set has to number the channels alike.
      for (int k = 0; k < 4; ++k)
        image.Set(x, y, k,
                  static_cast<std::uint32_t>(
                      std::lround(std::clamp(c[static_cast<std::size_t>(k)], 0.0, 1.0) * full)));
    }
  }
  WriteImage(run, options.output, image);
  std::printf("%s: the sample image, %d x %d, %d-bit\n", options.output.c_str(), options.width,
              options.height, options.depth);
}

}  // namespace

void AddSampleCommand(CLI::App& app, Globals&, Run& run) {
  auto options = std::make_shared<SampleOptions>();
  CLI::App* command =
      app.add_subcommand("sample", "Write a test image with something to key in every channel");
  command
      ->add_option("-o,--output", options->output,
                   "The image file to write (" + ResultFormatList() + ")")
      ->required();
  command->add_option("--width", options->width, "Width in pixels")
      ->check(CLI::Range(1, 16384))
      ->capture_default_str();
  command->add_option("--height", options->height, "Height in pixels")
      ->check(CLI::Range(4, 16384))
      ->capture_default_str();
  command->add_option("--depth", options->depth, "Bits per channel")
      ->check(CLI::IsMember({8, 16}))
      ->capture_default_str();
  command->callback([options, &run] { WriteSample(run, *options); });
}

}  // namespace cli
