#include "image_io.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include "commands.h"
#include "cores.h"
#include "keyer/files.h"
#include "output_file.h"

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

// OpenImageIO asks between chunks of rows whether to go on.
bool Abandon(void*, float) {
  return StopRequested();
}

std::atomic<int> gCodecThreads{0};  // 0: every CPU this process may use

template <class T>
OIIO::TypeDesc TypeOfSample() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return OIIO::TypeDesc::UINT8;
  if constexpr (std::is_same_v<T, std::uint16_t>) return OIIO::TypeDesc::UINT16;
  if constexpr (std::is_same_v<T, Imath::half>) return OIIO::TypeDesc::HALF;
  return OIIO::TypeDesc::FLOAT;
}

template <class T>
T FullSample() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return 255;
  if constexpr (std::is_same_v<T, std::uint16_t>) return 65535;
  return T(1.0f);
}

// Where a file's channels are: its first channels other than alpha are its colour (grey when
// there are fewer than three), and `alpha` is alpha's index or -1.
struct Layout {
  int channels;
  int alpha;
  int Colours() const { return alpha >= 0 ? channels - 1 : channels; }
  // Channels that lie where the four samples want them, alpha last: the file's rows can be
  // read straight into the image and spread in place.
  bool InPlace() const { return channels <= 4 && (alpha < 0 || alpha == channels - 1); }
};

void FailedRead(OIIO::ImageInput& in, const std::string& path) {
  if (StopRequested()) throw Interrupted{};
  Fail(path, "cannot read the pixels (" + Trimmed(in.geterror()) + ")");
}

// Once the file's channels are read into the first slots of each pixel: grey spreads to R, G and
// B, and alpha moves to its slot, full where the file has none.
template <class T>
void Spread(std::vector<T>& samples, Layout layout) {
  if (layout.channels == 4) return;
  const bool grey = layout.Colours() < 3;
  const T full = FullSample<T>();
  for (T *p = samples.data(), *end = p + samples.size(); p != end; p += 4) {
    const T alpha = layout.alpha >= 0 ? p[layout.alpha] : full;
    if (grey) p[1] = p[2] = p[0];
    p[3] = alpha;
  }
}

// Any other layout goes through a few rows at a time, of the first slice.
template <class T>
void ReadByRows(OIIO::ImageInput& in, const std::string& path, Layout layout,
                std::vector<T>& samples) {
  const OIIO::ImageSpec& spec = in.spec();
  const int n = layout.channels;
  std::vector<int> colour;
  for (int c = 0; c < n && colour.size() < 3; ++c)
    if (c != layout.alpha) colour.push_back(c);
  // Grey; an image of alpha alone is its own grey.
  while (colour.size() < 3) colour.push_back(colour.empty() ? 0 : colour.front());
  std::vector<T> rows(static_cast<std::size_t>(spec.width) * kChunkRows * n);
  for (int y = 0; y < spec.height; y += kChunkRows) {
    if (StopRequested()) throw Interrupted{};
    const int count = std::min(kChunkRows, spec.height - y);
    if (!in.read_scanlines(0, 0, spec.y + y, spec.y + y + count, spec.z, 0, n, TypeOfSample<T>(),
                           rows.data()))
      FailedRead(in, path);
    T* out = &samples[static_cast<std::size_t>(y) * spec.width * 4];
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * spec.width; ++i, out += 4) {
      const T* p = &rows[i * n];
      for (int c = 0; c < 3; ++c) out[c] = p[colour[c]];
      out[3] = layout.alpha >= 0 ? p[layout.alpha] : FullSample<T>();
    }
  }
}

template <class T>
void ReadPixels(OIIO::ImageInput& in, const std::string& path, Layout layout,
                std::vector<T>& samples) {
  // Of a volume only the first slice is read: the image has room for no more.
  if (!layout.InPlace() || in.spec().depth > 1) return ReadByRows(in, path, layout, samples);
  // Whole, so that the reader may decode its chunks on several threads.
  if (!in.read_image(0, 0, 0, layout.channels, TypeOfSample<T>(), samples.data(), 4 * sizeof(T),
                     OIIO::AutoStride, OIIO::AutoStride, Abandon))
    FailedRead(in, path);
  Spread(samples, layout);
}

// The format's own convention for alpha, where it has one.
bool PremultipliedFormat(const std::string& format) {
  return format == "openexr";
}
bool StraightFormat(const std::string& format) {
  return format != "openexr" && format != "tiff";
}

// The file written into a new temporary through a proxy over its descriptor, then synced and
// renamed into place. `unassociated` marks alpha straight, which also keeps writers of straight
// formats from dividing the values by it. Success is the writer's word and the proxy's: a writer
// may not say that a write failed, and the proxy knows the system's reason when one did.
template <class Write>
void WriteFile(const std::string& path, OIIO::ImageSpec spec, bool unassociated,
               const Compression& compression, Write write) {
  auto made = OIIO::ImageOutput::create(path);
  if (!made) Fail(path, "cannot write this kind of file (" + Trimmed(OIIO::geterror()) + ")");
  const std::string format = made->format_name();
  if (spec.nchannels == 4 && !made->supports("alpha"))
    Fail(path, format + " files keep no alpha; write PNG, TIFF or EXR instead");
  if (!made->supports("ioproxy"))
    Fail(path, format +
                   " files cannot be written with every write checked; write PNG, TIFF, "
                   "EXR or DPX instead");
  if (spec.nchannels == 4) spec.alpha_channel = 3;
  if (unassociated) spec.attribute("oiio:UnassociatedAlpha", 1);
  ApplyCompression(compression, format, spec);
  WriteOutput(path, [&](const keyer::Temporary& temporary) {
    DescriptorProxy proxy(temporary);
    // Gone before the proxy: a writer's destructor may still write.
    const std::unique_ptr<OIIO::ImageOutput> out = std::move(made);
    const auto failed = [&] {
      const std::string reason = proxy.Failure();
      Fail(path,
           "cannot write the file (" + (reason.empty() ? Trimmed(out->geterror()) : reason) + ")");
    };
    out->threads(gCodecThreads);
    if (!out->set_ioproxy(&proxy)) failed();
    if (!out->open(temporary.path, spec)) failed();
    if (!write(*out) && !StopRequested()) failed();
    if (StopRequested()) throw Interrupted{};
    if (!out->close() || !proxy.Failure().empty()) failed();
  });
}

// `fill(firstRow, rowCount, buffer)` gives the rows in `dataType`, a few at a time.
template <class Fill>
void WriteRows(const std::string& path, const OIIO::ImageSpec& spec, OIIO::TypeDesc dataType,
               bool unassociated, const Compression& compression, Fill fill) {
  WriteFile(path, spec, unassociated, compression, [&](OIIO::ImageOutput& out) {
    std::vector<unsigned char> rows(static_cast<std::size_t>(spec.width) * kChunkRows *
                                    spec.nchannels * dataType.size());
    for (int y = 0; y < spec.height; y += kChunkRows) {
      if (StopRequested()) return false;
      const int count = std::min(kChunkRows, spec.height - y);
      fill(y, count, rows.data());
      if (!out.write_scanlines(y, y + count, 0, dataType, rows.data())) return false;
    }
    return true;
  });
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
  Rgba rgba;
  Visit([&](const auto& samples) {
    for (int c = 0; c < 4; ++c) rgba[c] = static_cast<float>(samples[index * 4 + c]);
  });
  return rgba;
}

void FileImage::SetPixel(std::size_t index, const Rgba& rgba) {
  Visit([&](auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    for (int c = 0; c < 4; ++c) samples[index * 4 + c] = static_cast<T>(rgba[c]);
  });
}

void FileImage::Allocate() {
  Visit([&](auto& samples) { samples.resize(Pixels() * 4); });
}

const void* FileImage::Data() const {
  return Visit([](const auto& samples) -> const void* { return samples.data(); });
}

int CodecThreads() {
  const int threads = gCodecThreads;
  return threads > 0 ? threads : static_cast<int>(UsableCpus());
}

void BalanceCodecThreads(std::size_t workers) {
  const unsigned cpus = UsableCpus();
  gCodecThreads =
      static_cast<int>(std::max<std::size_t>(1, cpus / std::max<std::size_t>(workers, 1)));
  // The library's own pool is sized by the machine's count until it is told otherwise.
  try {
    OIIO::attribute("threads", static_cast<int>(cpus));
  } catch (const std::system_error&) {
    // The pool has the threads it could start; the codecs work with those.
  }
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
  Layout layout{n, spec.alpha_channel};
  if (layout.alpha < 0 && (n == 2 || n == 4)) layout.alpha = n - 1;
  if (layout.alpha >= n || layout.Colours() == 2) Fail(path, "unsupported channel layout");

  FileImage image;
  image.width = spec.width;
  image.height = spec.height;
  image.sample = SampleOf(spec.format);
  image.premultiplied =
      layout.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  if (options.premultiplied) {
    image.premultiplied = layout.alpha >= 0 && *options.premultiplied;
    image.conventionGiven = true;
  }
  image.Allocate();
  in->threads(gCodecThreads);
  image.Visit([&](auto& samples) { ReadPixels(*in, path, layout, samples); });
  return image;
}

void WriteImage(const std::string& path, const FileImage& image, const Compression& compression) {
  std::string format;
  if (auto probe = OIIO::ImageOutput::create(path)) format = probe->format_name();
  Sample sample = image.sample;
  if (!image.Integer() && format != "openexr" && format != "tiff") sample = Sample::kUint16;
  const bool premultiplied = image.conventionGiven         ? image.premultiplied
                             : PremultipliedFormat(format) ? true
                             : StraightFormat(format)      ? false
                                                           : image.premultiplied;
  const OIIO::ImageSpec spec(image.width, image.height, 4, TypeOf(sample));
  const bool unassociated = !premultiplied || StraightFormat(format);
  if (sample == image.sample && premultiplied == image.premultiplied) {
    // As the samples are: whole, so that the writer may compress its chunks on several threads.
    WriteFile(path, spec, unassociated, compression, [&](OIIO::ImageOutput& out) {
      return out.write_image(TypeOf(sample), image.Data(), OIIO::AutoStride, OIIO::AutoStride,
                             OIIO::AutoStride, Abandon);
    });
    return;
  }
  // The rows go over in a type that holds the file's values exactly.
  const auto write = [&](auto zero, OIIO::TypeDesc dataType) {
    using T = decltype(zero);
    WriteRows(path, spec, dataType, unassociated, compression,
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

void WriteImage(const std::string& path, const hostsim::Image& image,
                const Compression& compression) {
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
  WriteImage(path, file, compression);
}

void WriteMatte(const std::string& path, const hostsim::Image& image,
                const Compression& compression) {
  const int w = image.Width();
  OIIO::ImageSpec spec(w, image.Height(), 1,
                       image.Deep() ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
  const auto alpha = [&](int x, int y) {
    const std::uint32_t a = image.At(x, y, hostsim::kAlpha);
    return image.Deep() ? hostsim::Host16ToSixteen(a) : a;
  };
  if (image.Deep()) {
    WriteRows(path, spec, OIIO::TypeDesc::UINT16, true, compression,
              [&](int y, int count, unsigned char* rows) {
                auto* out = reinterpret_cast<std::uint16_t*>(rows);
                for (int r = 0; r < count; ++r)
                  for (int x = 0; x < w; ++x)
                    out[r * w + x] = static_cast<std::uint16_t>(alpha(x, y + r));
              });
    return;
  }
  WriteRows(path, spec, OIIO::TypeDesc::UINT8, true, compression,
            [&](int y, int count, unsigned char* rows) {
              for (int r = 0; r < count; ++r)
                for (int x = 0; x < w; ++x)
                  rows[r * w + x] = static_cast<std::uint8_t>(alpha(x, y + r));
            });
}

void WriteOverCheckerboard(const std::string& path, const hostsim::Image& image,
                           const Compression& compression) {
  constexpr int kSquare = 16;
  const int w = image.Width();
  const double full = image.FullValue();
  const OIIO::ImageSpec spec(w, image.Height(), 3, OIIO::TypeDesc::UINT8);
  WriteRows(path, spec, OIIO::TypeDesc::UINT8, true, compression,
            [&](int y0, int count, unsigned char* rows) {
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
