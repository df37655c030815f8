#include "image_io.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "commands.h"
#include "keyer/files.h"

namespace cli {

namespace {

using hostsim::kFull16;

[[noreturn]] void Fail(const std::string& path, const std::string& problem) {
  throw CommandError{path + ": " + problem};
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown error" : text;
}

// File values (16-bit integers, 0-65535, or floats, 0-1) to the host's 16-bit scale and back,
// rounded to nearest; host values above full count as full.
std::uint32_t From16(std::uint16_t v) {
  return (std::uint32_t{v} * kFull16 + 32767) / 65535;
}
std::uint16_t To16(std::uint32_t v) {
  return static_cast<std::uint16_t>((std::min(v, kFull16) * 65535 + kFull16 / 2) / kFull16);
}
std::uint32_t FromFloat(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  return static_cast<std::uint32_t>(std::lround(std::min(v, 1.0f) * float{kFull16}));
}
float ToFloat(std::uint32_t v) {
  return static_cast<float>(std::min(v, kFull16)) / kFull16;
}

// Channel c (0 R, 1 G, 2 B, 3 A) of a file pixel with `n` channels and alpha at `alpha` (or -1).
template <class T>
T FileChannel(const T* pixel, int n, int alpha, int c, T full) {
  if (c == 3) return alpha >= 0 ? pixel[alpha] : full;
  const int colours = alpha >= 0 ? n - 1 : n;
  if (colours >= 3) return pixel[c];
  return pixel[0];  // grey
}

template <class T, class Convert>
void FillImage(hostsim::Image& image, const std::vector<T>& data, int n, int alpha, T full,
               Convert convert) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const T* p = &data[(static_cast<std::size_t>(y) * image.Width() + x) * n];
      image.SetPixel(x, y, convert(FileChannel(p, n, alpha, 3, full)),
                     convert(FileChannel(p, n, alpha, 0, full)),
                     convert(FileChannel(p, n, alpha, 1, full)),
                     convert(FileChannel(p, n, alpha, 2, full)));
    }
  }
}

// The file written under a temporary name and renamed into place.
void WritePixels(const std::string& path, int width, int height, int channels,
                 OIIO::TypeDesc fileType, OIIO::TypeDesc dataType, const void* data) {
  try {
    keyer::WriteWhole(path, [&](const std::string& temporary) {
      auto out = OIIO::ImageOutput::create(path);
      if (!out) Fail(path, "cannot write this kind of file (" + Trimmed(OIIO::geterror()) + ")");
      if (channels == 4 && !out->supports("alpha"))
        Fail(path, std::string(out->format_name()) +
                       " files keep no alpha; write PNG, TIFF or EXR instead");
      OIIO::ImageSpec spec(width, height, channels, fileType);
      if (channels == 4) spec.alpha_channel = 3;
      spec.attribute("oiio:UnassociatedAlpha", 1);
      const bool written =
          out->open(temporary, spec) && out->write_image(dataType, data) && out->close();
      if (!written) Fail(path, "cannot write the file (" + Trimmed(out->geterror()) + ")");
    });
  } catch (const keyer::FileError& e) {
    throw CommandError{e.what()};
  }
}

}  // namespace

LoadedImage ReadImage(const std::string& path) {
  if (!std::filesystem::exists(path)) Fail(path, "no such file");
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) Fail(path, "cannot read the image (" + Trimmed(OIIO::geterror()) + ")");
  const OIIO::ImageSpec spec = in->spec();
  const int n = spec.nchannels;
  if (n < 1 || spec.width <= 0 || spec.height <= 0) Fail(path, "the image has no pixels");
  if (spec.width > 65536 || spec.height > 65536) Fail(path, "the image is too large");
  int alpha = spec.alpha_channel;
  if (alpha < 0 && (n == 2 || n == 4)) alpha = n - 1;
  if (alpha >= n || n - (alpha >= 0 ? 1 : 0) == 2) Fail(path, "unsupported channel layout");

  const OIIO::TypeDesc::BASETYPE base = static_cast<OIIO::TypeDesc::BASETYPE>(spec.format.basetype);
  LoadedImage loaded;
  const std::size_t values = static_cast<std::size_t>(spec.width) * spec.height * n;
  bool ok = false;
  if (base == OIIO::TypeDesc::UINT8 || base == OIIO::TypeDesc::INT8) {
    std::vector<std::uint8_t> data(values);
    ok = in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT8, data.data());
    loaded.image = hostsim::Image(spec.width, spec.height, 8);
    FillImage<std::uint8_t>(loaded.image, data, n, alpha, 255, [](std::uint8_t v) { return v; });
  } else if (base == OIIO::TypeDesc::HALF || base == OIIO::TypeDesc::FLOAT ||
             base == OIIO::TypeDesc::DOUBLE) {
    std::vector<float> data(values);
    ok = in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, data.data());
    loaded.image = hostsim::Image(spec.width, spec.height, 16);
    loaded.format.floatingPoint = true;
    FillImage<float>(loaded.image, data, n, alpha, 1.0f, &FromFloat);
  } else {
    std::vector<std::uint16_t> data(values);
    ok = in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT16, data.data());
    loaded.image = hostsim::Image(spec.width, spec.height, 16);
    FillImage<std::uint16_t>(loaded.image, data, n, alpha, 65535, &From16);
  }
  if (!ok) Fail(path, "cannot read the pixels (" + Trimmed(in->geterror()) + ")");
  return loaded;
}

void WriteImage(const std::string& path, const hostsim::Image& image, const ImageFormat& format) {
  const int w = image.Width(), h = image.Height();
  const std::size_t values = static_cast<std::size_t>(w) * h * 4;
  // ARGB in, RGBA out.
  const auto fileOrder = [](int c) { return c == 3 ? hostsim::kAlpha : c + 1; };
  if (!image.Deep()) {
    std::vector<std::uint8_t> data(values);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          data[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
              static_cast<std::uint8_t>(image.At(x, y, fileOrder(c)));
    WritePixels(path, w, h, 4, OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT8, data.data());
    return;
  }
  if (format.floatingPoint) {
    auto probe = OIIO::ImageOutput::create(path);
    if (probe && probe->supports("alpha") && std::string(probe->format_name()) == "openexr") {
      std::vector<float> data(values);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c)
            data[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
                ToFloat(image.At(x, y, fileOrder(c)));
      WritePixels(path, w, h, 4, OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT, data.data());
      return;
    }
  }
  std::vector<std::uint16_t> data(values);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        data[(static_cast<std::size_t>(y) * w + x) * 4 + c] = To16(image.At(x, y, fileOrder(c)));
  WritePixels(path, w, h, 4, OIIO::TypeDesc::UINT16, OIIO::TypeDesc::UINT16, data.data());
}

void WriteMatte(const std::string& path, const hostsim::Image& image) {
  const int w = image.Width(), h = image.Height();
  std::vector<std::uint16_t> data(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t a = image.At(x, y, hostsim::kAlpha);
      data[static_cast<std::size_t>(y) * w + x] =
          image.Deep() ? To16(a) : static_cast<std::uint16_t>(a);
    }
  if (image.Deep()) {
    WritePixels(path, w, h, 1, OIIO::TypeDesc::UINT16, OIIO::TypeDesc::UINT16, data.data());
    return;
  }
  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  WritePixels(path, w, h, 1, OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT8, bytes.data());
}

void WriteOverCheckerboard(const std::string& path, const hostsim::Image& image) {
  constexpr int kSquare = 16;
  const int w = image.Width(), h = image.Height();
  const double full = image.FullValue();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double back = ((x / kSquare + y / kSquare) % 2 == 0) ? 0.40 : 0.60;
      const double a = std::min(image.At(x, y, hostsim::kAlpha) / full, 1.0);
      for (int c = 0; c < 3; ++c) {
        const double v = std::min(image.At(x, y, c + 1) / full, 1.0);
        data[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::lround((v * a + back * (1 - a)) * 255));
      }
    }
  }
  WritePixels(path, w, h, 3, OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT8, data.data());
}

}  // namespace cli
