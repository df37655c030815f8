/*
 * Carries pixels between a file and the host's keying pass. ForKey builds a straight-alpha host
 * image from the file's pixels, undoing premultiplied colour and counting the pixels it had to
 * clip or found out of range. Once that image has been keyed, TakeAlpha compares the result with
 * it and writes back only the alphas that differ, so the three images must agree in size.
 */
#include "keying.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cli {

namespace {

// Expects a value from 0 to 1, which ForKey ensures by clamping first: a negative one would wrap
// to a huge unsigned number. Halves round away from zero, so 0.5 of 255 gives 128.
std::uint32_t Quantise(float normalised, std::uint32_t full) {
  return static_cast<std::uint32_t>(std::lround(normalised * static_cast<float>(full)));
}

}  // namespace

hostsim::Image ForKey(const FileImage& file, int depth, std::size_t& clipped) {
  hostsim::Image image(file.width, file.height, depth);
  const std::uint32_t hostFull = image.FullValue();
  const std::uint32_t fileFull = static_cast<std::uint32_t>(file.Full());
  // Integer files need no floating point at all.
  const bool exact = file.Integer();
  clipped = 0;
  for (int y = 0; y < file.height; ++y)
    for (int x = 0; x < file.width; ++x) {
      const FileImage::Rgba p = file.Pixel(static_cast<std::size_t>(y) * file.width + x);
      std::uint32_t host[4];
      if (exact) {
        const auto alpha = static_cast<std::uint32_t>(p[3]);
        // Premultiplied colour is divided by alpha on the way: colour/alpha of full.
        const std::uint32_t from = file.premultiplied && alpha > 0 ? alpha : fileFull;
        // With alpha 0 there is nothing to divide by, so colour is measured against the file's
        // full value. Otherwise premultiplied colour above its own alpha is outside, and a pixel
        // counts once however many channels are.
        bool outside = false;
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<std::uint32_t>(p[c]);
          outside = outside || v > from;
          host[c] = hostsim::Rescale(v, from, hostFull);
        }
        host[3] = hostsim::Rescale(alpha, fileFull, hostFull);
        if (outside) ++clipped;
      } else {
        const float a = p[3] / file.Full();
        bool outside = false;
        for (int c = 0; c < 4; ++c) {
          float v = p[c] / file.Full();
          if (c < 3 && file.premultiplied && a > 0.0f) v /= a;
          // Written as a negation so that NaN, which fails both comparisons, enters the branch
          // too.
          if (!(v >= 0.0f && v <= 1.0f)) {
            outside = true;
            v = v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f);  // NaN counts as 0
          }
          host[c] = Quantise(v, hostFull);
        }
        if (outside) ++clipped;
      }
      image.SetPixel(x, y, host[3], host[0], host[1], host[2]);
    }
  return image;
}

void TakeAlpha(FileImage& file, const hostsim::Image& input, const hostsim::Image& keyed) {
  const std::uint32_t hostFull = keyed.FullValue();
  const float full = file.Full();
  for (int y = 0; y < file.height; ++y)
    for (int x = 0; x < file.width; ++x) {
      const std::size_t index = static_cast<std::size_t>(y) * file.width + x;
      FileImage::Rgba p = file.Pixel(index);
      const std::uint32_t h = keyed.At(x, y, hostsim::kAlpha);
      // An alpha the key left alone keeps the file's exact value, with no rounding through the
      // host's scale.
      if (h == input.At(x, y, hostsim::kAlpha)) continue;
      const float alpha =
          file.Integer()
              ? static_cast<float>(hostsim::Rescale(h, hostFull, static_cast<std::uint32_t>(full)))
              : static_cast<float>(std::min(h, hostFull)) / static_cast<float>(hostFull);
      const float old = p[3];
      // Premultiplied colour follows its alpha: colour 100 at alpha 200 becomes 50 when alpha
      // drops to 100. An old alpha of 0 gives no ratio, so the colour stays.
      if (file.premultiplied && old > 0.0f) {
        for (int c = 0; c < 3; ++c) {
          const float v = p[c] / old * alpha;
          p[c] = file.Integer() ? std::clamp(std::round(v), 0.0f, full) : v;
        }
      }
      p[3] = alpha;
      file.SetPixel(index, p);
    }
}

}  // namespace cli
