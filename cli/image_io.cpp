#include "image_io.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "commands.h"
#include "keyer/files.h"

namespace cli {

namespace {

// Rows read or written at a time: bounded memory beside the image, and a prompt stop.
constexpr int kChunkRows = 64;

[[noreturn]] void Fail(const std::string& path, const std::string& problem) {
  throw CommandError{path + ": " + problem};
}

// OpenImageIO's messages, on one line.
std::string Trimmed(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "unknown error" : text;
}

Sample SampleOf(OIIO::TypeDesc type) {
  switch (type.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8:
      return Sample::kUint8;
    case OIIO::TypeDesc::HALF:
      return Sample::kHalf;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
      return Sample::kFloat;
    default:
      return Sample::kUint16;
  }
}

OIIO::TypeDesc TypeOf(Sample sample) {
  switch (sample) {
    case Sample::kUint8:
      return OIIO::TypeDesc::UINT8;
    case Sample::kUint16:
      return OIIO::TypeDesc::UINT16;
    case Sample::kHalf:
      return OIIO::TypeDesc::HALF;
    case Sample::kFloat:
      break;
  }
  return OIIO::TypeDesc::FLOAT;
}

float FullOf(Sample sample) {
  return sample == Sample::kUint8 ? 255.0f : sample == Sample::kUint16 ? 65535.0f : 1.0f;
}

// Channel c (0 R, 1 G, 2 B, 3 A) of a file pixel with `n` channels and alpha at `alpha` (or -1).
template <class T>
float FileChannel(const T* pixel, int n, int alpha, int c, float full) {
  if (c == 3) return alpha >= 0 ? static_cast<float>(pixel[alpha]) : full;
  const int colours = alpha >= 0 ? n - 1 : n;
  return static_cast<float>(pixel[colours >= 3 ? c : 0]);  // grey otherwise
}

template <class T>
void ReadPixels(OIIO::ImageInput& in, const std::string& path, int alpha, FileImage& image) {
  const OIIO::ImageSpec& spec = in.spec();
  const int n = spec.nchannels;
  const float full = image.Full();
  std::vector<T> rows(static_cast<std::size_t>(spec.width) * kChunkRows * n);
  const OIIO::TypeDesc type = std::is_same_v<T, float>      ? OIIO::TypeDesc::FLOAT
                              : std::is_same_v<T, uint16_t> ? OIIO::TypeDesc::UINT16
                                                            : OIIO::TypeDesc::UINT8;
  for (int y = 0; y < spec.height; y += kChunkRows) {
    if (StopRequested()) throw Interrupted{};
    const int count = std::min(kChunkRows, spec.height - y);
    if (!in.read_scanlines(0, 0, spec.y + y, spec.y + y + count, spec.z, 0, n, type, rows.data()))
      Fail(path, "cannot read the pixels (" + Trimmed(in.geterror()) + ")");
    const std::size_t first = static_cast<std::size_t>(y) * spec.width;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * spec.width; ++i) {
      const T* p = &rows[i * n];
      FileImage::Rgba out;
      for (int c = 0; c < 4; ++c) out[c] = FileChannel(p, n, alpha, c, full);
      image.SetPixel(first + i, out);
    }
  }
}

// The format's own convention for alpha, where it has one.
bool PremultipliedFormat(const std::string& format) {
  return format == "openexr";
}
bool StraightFormat(const std::string& format) {
  return format != "openexr" && format != "tiff";
}

// Temporaries are named while they exist, so that an interrupt can remove them.
class TemporaryName {
 public:
  explicit TemporaryName(const std::string& path) : path_(path) { KeepTemporary(path_); }
  ~TemporaryName() { ForgetTemporary(path_); }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

 private:
  std::string path_;
};

// `fill(firstRow, rowCount, buffer)` gives the rows in `dataType`; the file is written under a
// temporary name and renamed into place. `unassociated` marks alpha straight, which also keeps
// writers of straight formats from dividing the values by it.
template <class Fill>
void WriteRows(const std::string& path, OIIO::ImageSpec spec, OIIO::TypeDesc dataType,
               bool unassociated, Fill fill) {
  try {
    keyer::WriteWhole(path, [&](const std::string& temporary) {
      const TemporaryName named(temporary);
      auto out = OIIO::ImageOutput::create(path);
      if (!out) Fail(path, "cannot write this kind of file (" + Trimmed(OIIO::geterror()) + ")");
      if (spec.nchannels == 4 && !out->supports("alpha"))
        Fail(path, std::string(out->format_name()) +
                       " files keep no alpha; write PNG, TIFF or EXR instead");
      if (spec.nchannels == 4) spec.alpha_channel = 3;
      if (unassociated) spec.attribute("oiio:UnassociatedAlpha", 1);
      if (!out->open(temporary, spec))
        Fail(path, "cannot write the file (" + Trimmed(out->geterror()) + ")");
      std::vector<unsigned char> rows(static_cast<std::size_t>(spec.width) * kChunkRows *
                                      spec.nchannels * dataType.size());
      for (int y = 0; y < spec.height; y += kChunkRows) {
        if (StopRequested()) throw Interrupted{};
        const int count = std::min(kChunkRows, spec.height - y);
        fill(y, count, rows.data());
        if (!out->write_scanlines(y, y + count, 0, dataType, rows.data()))
          Fail(path, "cannot write the file (" + Trimmed(out->geterror()) + ")");
      }
      if (!out->close()) Fail(path, "cannot write the file (" + Trimmed(out->geterror()) + ")");
    });
  } catch (const keyer::FileError& e) {
    throw CommandError{e.what()};
  }
}

template <class T>
T Quantised(float normalised, float full) {
  if (!(normalised > 0.0f)) return 0;  // also NaN
  return static_cast<T>(std::lround(std::min(normalised, 1.0f) * full));
}

// The image's rows in `sample` and the convention asked for.
template <class T>
void FillRows(const FileImage& image, Sample sample, bool premultiplied, int y, int count, T* out) {
  const bool same = sample == image.sample && premultiplied == image.premultiplied;
  const float from = image.Full(), to = FullOf(sample);
  const std::size_t first = static_cast<std::size_t>(y) * image.width;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count) * image.width; ++i) {
    const FileImage::Rgba p = image.Pixel(first + i);
    for (int c = 0; c < 4; ++c) {
      if (same) {
        out[i * 4 + c] = static_cast<T>(p[c]);  // as read: bit for bit
        continue;
      }
      float v = p[c] / from;
      const float a = p[3] / from;
      if (c < 3 && premultiplied && !image.premultiplied) v *= a;
      if (c < 3 && !premultiplied && image.premultiplied && a > 0.0f) v /= a;
      out[i * 4 + c] = std::is_same_v<T, float> ? static_cast<T>(v) : Quantised<T>(v, to);
    }
  }
}

}  // namespace

float FileImage::Full() const {
  return FullOf(sample);
}

FileImage::Rgba FileImage::Pixel(std::size_t index) const {
  if (!Integer())
    return {numbers[index * 4], numbers[index * 4 + 1], numbers[index * 4 + 2],
            numbers[index * 4 + 3]};
  Rgba rgba;
  for (int c = 0; c < 4; ++c) rgba[c] = codes[index * 4 + c];
  return rgba;
}

void FileImage::SetPixel(std::size_t index, const Rgba& rgba) {
  for (int c = 0; c < 4; ++c) {
    if (Integer())
      codes[index * 4 + c] = static_cast<std::uint16_t>(rgba[c]);
    else
      numbers[index * 4 + c] = rgba[c];
  }
}

void FileImage::Allocate() {
  if (Integer())
    codes.resize(Pixels() * 4);
  else
    numbers.resize(Pixels() * 4);
}

std::uint64_t HostPixelLimit() {
  // A row of a 16-bit world is addressed by 32-bit RowBytes, and the histogram's bins are
  // signed 32-bit counts.
  return INT32_MAX;
}

std::uint64_t DefaultMaxPixels(std::size_t workers) {
  // The file's values (floats at most), the host's input and output worlds, and the rows in
  // flight.
  constexpr std::uint64_t kBytesPerPixel = 16 + 8 + 8 + 8;
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  const std::uint64_t memory = pages > 0 && pageSize > 0
                                   ? static_cast<std::uint64_t>(pages) * pageSize
                                   : std::uint64_t{4} << 30;
  const std::uint64_t fits = memory / 2 / kBytesPerPixel / std::max<std::size_t>(workers, 1);
  return std::min(fits, HostPixelLimit());
}

FileImage ReadImage(const std::string& path, const ReadOptions& options) {
  if (std::error_code error; !std::filesystem::exists(path, error)) Fail(path, "no such file");
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) Fail(path, "cannot read the image (" + Trimmed(OIIO::geterror()) + ")");
  const OIIO::ImageSpec spec = in->spec();
  const int n = spec.nchannels;
  if (n < 1 || spec.width <= 0 || spec.height <= 0) Fail(path, "the image has no pixels");
  const std::uint64_t pixels = static_cast<std::uint64_t>(spec.width) * spec.height;
  const std::string size = std::to_string(spec.width) + " x " + std::to_string(spec.height);
  const std::uint64_t limit = options.maxPixels > 0 ? options.maxPixels : DefaultMaxPixels(1);
  if (pixels > limit)
    Fail(path, size + " is larger than the limit of " + std::to_string(limit) +
                   " pixels; --max-pixels raises it");
  if (pixels > HostPixelLimit() || spec.width > INT32_MAX / 8)
    Fail(path, size + " is larger than a host image can be");
  int alpha = spec.alpha_channel;
  if (alpha < 0 && (n == 2 || n == 4)) alpha = n - 1;
  if (alpha >= n || n - (alpha >= 0 ? 1 : 0) == 2) Fail(path, "unsupported channel layout");

  FileImage image;
  image.width = spec.width;
  image.height = spec.height;
  image.sample = SampleOf(spec.format);
  image.premultiplied = alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  if (options.premultiplied) {
    image.premultiplied = alpha >= 0 && *options.premultiplied;
    image.conventionGiven = true;
  }
  image.Allocate();
  switch (image.sample) {
    case Sample::kUint8:
      ReadPixels<std::uint8_t>(*in, path, alpha, image);
      break;
    case Sample::kUint16:
      ReadPixels<std::uint16_t>(*in, path, alpha, image);
      break;
    default:
      ReadPixels<float>(*in, path, alpha, image);
  }
  return image;
}

void WriteImage(const std::string& path, const FileImage& image) {
  std::string format;
  if (auto probe = OIIO::ImageOutput::create(path)) format = probe->format_name();
  Sample sample = image.sample;
  if (!image.Integer() && format != "openexr" && format != "tiff") sample = Sample::kUint16;
  const bool premultiplied = image.conventionGiven         ? image.premultiplied
                             : PremultipliedFormat(format) ? true
                             : StraightFormat(format)      ? false
                                                           : image.premultiplied;
  OIIO::ImageSpec spec(image.width, image.height, 4, TypeOf(sample));
  // The rows go over in a type that holds the file's values exactly.
  const auto write = [&](auto zero, OIIO::TypeDesc dataType) {
    using T = decltype(zero);
    WriteRows(path, spec, dataType, !premultiplied || StraightFormat(format),
              [&](int y, int count, unsigned char* rows) {
                FillRows(image, sample, premultiplied, y, count, reinterpret_cast<T*>(rows));
              });
  };
  if (sample == Sample::kUint8)
    write(std::uint8_t{}, OIIO::TypeDesc::UINT8);
  else if (sample == Sample::kUint16)
    write(std::uint16_t{}, OIIO::TypeDesc::UINT16);
  else
    write(float{}, OIIO::TypeDesc::FLOAT);
}

void WriteImage(const std::string& path, const hostsim::Image& image) {
  FileImage file;
  file.width = image.Width();
  file.height = image.Height();
  file.sample = image.Deep() ? Sample::kUint16 : Sample::kUint8;
  file.Allocate();
  for (int y = 0; y < file.height; ++y)
    for (int x = 0; x < file.width; ++x) {
      FileImage::Rgba p;
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t v = image.At(x, y, c == 3 ? hostsim::kAlpha : c + 1);
        p[c] = static_cast<float>(image.Deep() ? hostsim::Host16ToSixteen(v) : v);
      }
      file.SetPixel(static_cast<std::size_t>(y) * file.width + x, p);
    }
  WriteImage(path, file);
}

void WriteMatte(const std::string& path, const hostsim::Image& image) {
  const int w = image.Width();
  OIIO::ImageSpec spec(w, image.Height(), 1,
                       image.Deep() ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
  const auto alpha = [&](int x, int y) {
    const std::uint32_t a = image.At(x, y, hostsim::kAlpha);
    return image.Deep() ? hostsim::Host16ToSixteen(a) : a;
  };
  if (image.Deep()) {
    WriteRows(path, spec, OIIO::TypeDesc::UINT16, true, [&](int y, int count, unsigned char* rows) {
      auto* out = reinterpret_cast<std::uint16_t*>(rows);
      for (int r = 0; r < count; ++r)
        for (int x = 0; x < w; ++x) out[r * w + x] = static_cast<std::uint16_t>(alpha(x, y + r));
    });
    return;
  }
  WriteRows(path, spec, OIIO::TypeDesc::UINT8, true, [&](int y, int count, unsigned char* rows) {
    for (int r = 0; r < count; ++r)
      for (int x = 0; x < w; ++x) rows[r * w + x] = static_cast<std::uint8_t>(alpha(x, y + r));
  });
}

void WriteOverCheckerboard(const std::string& path, const hostsim::Image& image) {
  constexpr int kSquare = 16;
  const int w = image.Width();
  const double full = image.FullValue();
  const OIIO::ImageSpec spec(w, image.Height(), 3, OIIO::TypeDesc::UINT8);
  WriteRows(path, spec, OIIO::TypeDesc::UINT8, true, [&](int y0, int count, unsigned char* rows) {
    for (int r = 0; r < count; ++r) {
      const int y = y0 + r;
      for (int x = 0; x < w; ++x) {
        const double back = ((x / kSquare + y / kSquare) % 2 == 0) ? 0.40 : 0.60;
        const double a = std::min(image.At(x, y, hostsim::kAlpha) / full, 1.0);
        for (int c = 0; c < 3; ++c) {
          const double v = std::min(image.At(x, y, c + 1) / full, 1.0);
          rows[(static_cast<std::size_t>(r) * w + x) * 3 + c] =
              static_cast<std::uint8_t>(std::lround((v * a + back * (1 - a)) * 255));
        }
      }
    }
  });
}

}  // namespace cli
