#include "image_io.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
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

// Nothing for a type the image has no room for.
std::optional<Sample> SampleOf(OIIO::TypeDesc type) {
  switch (type.basetype) {
    case OIIO::TypeDesc::UINT8:
      return Sample::kUint8;
    case OIIO::TypeDesc::INT8:
      return Sample::kInt8;
    case OIIO::TypeDesc::UINT16:
      return Sample::kUint16;
    case OIIO::TypeDesc::INT16:
      return Sample::kInt16;
    case OIIO::TypeDesc::UINT32:
      return Sample::kUint32;
    case OIIO::TypeDesc::INT32:
      return Sample::kInt32;
    case OIIO::TypeDesc::HALF:
      return Sample::kHalf;
    case OIIO::TypeDesc::FLOAT:
      return Sample::kFloat;
    case OIIO::TypeDesc::DOUBLE:
      return Sample::kDouble;
    default:
      return std::nullopt;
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
    case Sample::kDouble:
      return OIIO::TypeDesc::DOUBLE;
    case Sample::kInt8:
      return OIIO::TypeDesc::INT8;
    case Sample::kInt16:
      return OIIO::TypeDesc::INT16;
    case Sample::kInt32:
      return OIIO::TypeDesc::INT32;
    case Sample::kUint32:
      return OIIO::TypeDesc::UINT32;
    case Sample::kFloat:
      break;
  }
  return OIIO::TypeDesc::FLOAT;
}

double FullOf(Sample sample) {
  switch (sample) {
    case Sample::kUint8:
      return 255.0;
    case Sample::kUint16:
      return 65535.0;
    case Sample::kInt8:
      return 127.0;
    case Sample::kInt16:
      return 32767.0;
    case Sample::kInt32:
      return 2147483647.0;
    case Sample::kUint32:
      return 4294967295.0;
    default:
      return 1.0;
  }
}

// OpenImageIO asks between chunks of rows whether to go on.
bool Abandon(void*, float) {
  return StopRequested();
}

std::atomic<int> gCodecThreads{0};  // 0: every CPU this process may use

// OpenImageIO 2.4 decodes an ICC profile (PNG, JPEG, TIFF headers) with state that its first use
// sets up unguarded: two files opened at once on two threads can crash. Opening a file and
// reading its header is short, so every open takes this lock; the pixels are read in parallel.
std::mutex gHeaderMutex;

template <class T>
OIIO::TypeDesc TypeOfSample() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return OIIO::TypeDesc::UINT8;
  if constexpr (std::is_same_v<T, std::uint16_t>) return OIIO::TypeDesc::UINT16;
  if constexpr (std::is_same_v<T, Imath::half>) return OIIO::TypeDesc::HALF;
  if constexpr (std::is_same_v<T, double>) return OIIO::TypeDesc::DOUBLE;
  if constexpr (std::is_same_v<T, std::int8_t>) return OIIO::TypeDesc::INT8;
  if constexpr (std::is_same_v<T, std::int16_t>) return OIIO::TypeDesc::INT16;
  if constexpr (std::is_same_v<T, std::int32_t>) return OIIO::TypeDesc::INT32;
  if constexpr (std::is_same_v<T, std::uint32_t>) return OIIO::TypeDesc::UINT32;
  return OIIO::TypeDesc::FLOAT;
}

template <class T>
T FullSample() {
  if constexpr (std::is_integral_v<T>)
    return std::numeric_limits<T>::max();
  else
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
  bool InPlace() const { return alpha < 0 ? channels < 4 : channels <= 4 && alpha == channels - 1; }
};

// A reader may say it succeeded and leave an error pending (a TIFF strip or a JPEG cut short,
// the rest filled with whatever was in its buffer): either way the pixels are not the file's.
void CheckRead(OIIO::ImageInput& in, const std::string& path, bool read) {
  if (read && !in.has_error()) return;
  if (StopRequested()) throw Interrupted{};
  const std::string error = in.geterror();
  Fail(path, "cannot read the pixels (" +
                 (error.empty() ? std::string("the reader stopped without a reason; the file may "
                                              "be cut short")
                                : Trimmed(error)) +
                 ")");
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
    CheckRead(in, path,
              in.read_scanlines(0, 0, spec.y + y, spec.y + y + count, spec.z, 0, n,
                                TypeOfSample<T>(), rows.data()));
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
  CheckRead(in, path,
            in.read_image(0, 0, 0, layout.channels, TypeOfSample<T>(), samples.data(),
                          4 * sizeof(T), OIIO::AutoStride, OIIO::AutoStride, Abandon));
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
T Quantised(double normalised, double full) {
  if (!(normalised == normalised)) return 0;  // NaN
  const double low = std::is_signed_v<T> ? -1.0 : 0.0;
  return static_cast<T>(std::llround(std::clamp(normalised, low, 1.0) * full));
}

// The image's rows in the written type T and the convention asked for; only a change of
// convention comes here, so every pixel is computed.
template <class T>
void FillRows(const FileImage& image, bool premultiplied, int y, int count, T* out) {
  const double from = image.Full(), to = FullSample<T>();
  const std::size_t first = static_cast<std::size_t>(y) * image.width;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count) * image.width; ++i) {
    const FileImage::Rgba p = image.Pixel(first + i);
    const double a = p[3] / from;
    for (int c = 0; c < 4; ++c) {
      double v = p[c] / from;
      if (c < 3 && premultiplied && !image.premultiplied) v *= a;
      if (c < 3 && !premultiplied && image.premultiplied && a > 0.0) v /= a;
      if constexpr (std::is_integral_v<T>)
        out[i * 4 + c] = Quantised<T>(v, to);
      else
        out[i * 4 + c] = static_cast<T>(static_cast<float>(v));
    }
  }
}

// Calls `work` with a zero of the C type of `sample`.
template <class Work>
void WithType(Sample sample, Work work) {
  switch (sample) {
    case Sample::kUint8:
      return work(std::uint8_t{});
    case Sample::kUint16:
      return work(std::uint16_t{});
    case Sample::kHalf:
      return work(Imath::half{});
    case Sample::kDouble:
      return work(double{});
    case Sample::kInt8:
      return work(std::int8_t{});
    case Sample::kInt16:
      return work(std::int16_t{});
    case Sample::kInt32:
      return work(std::int32_t{});
    case Sample::kUint32:
      return work(std::uint32_t{});
    case Sample::kFloat:
      break;
  }
  work(float{});
}

// The formats that hold a result as it is, by OpenImageIO's names.
bool LosslessFormat(const std::string& format) {
  return format == "png" || format == "tiff" || format == "openexr" || format == "dpx";
}

// A format as a user knows it.
std::string FormatTitle(const std::string& format) {
  if (format == "openexr") return "EXR";
  if (format == "targa") return "TGA";
  if (format == "jpeg2000") return "JPEG 2000";
  if (format == "webp") return "WebP";
  std::string title = format;
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return title;
}

// OpenImageIO's name of the format `path` is written in, and whether it keeps alpha; no name for
// an extension it does not write.
struct Format {
  std::string name;
  bool alpha = false;
};
Format FormatOf(const std::string& path) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    OIIO::geterror();  // nothing is kept pending for the next file
    return {};
  }
  return {out->format_name(), out->supports("alpha") != 0};
}

// The type a result of `sample` is written in, in `format` (one of LosslessFormat's): its own
// where the format holds it, else a wider one that holds every value (integer codes as their
// fraction of full), else a message naming what to write instead.
struct WrittenType {
  Sample sample;
  std::string problem;
};
WrittenType WrittenSample(const std::string& format, Sample sample) {
  const auto refused = [](std::string problem) { return WrittenType{Sample::kUint8, problem}; };
  if (format == "png") {
    switch (sample) {
      case Sample::kUint8:
      case Sample::kUint16:
        return {sample, ""};
      case Sample::kHalf:
      case Sample::kFloat:
      case Sample::kDouble:
        return refused("PNG holds no floating-point samples; write EXR or TIFF");
      case Sample::kInt8:
      case Sample::kInt16:
        return refused("PNG holds no signed samples; write TIFF or EXR");
      case Sample::kInt32:
        return refused("PNG holds no signed samples; write TIFF");
      case Sample::kUint32:
        return refused("PNG holds no 32-bit samples; write TIFF or EXR");
    }
  }
  if (format == "openexr") {
    switch (sample) {
      case Sample::kUint8:
      case Sample::kInt8:
        return {Sample::kHalf, ""};
      case Sample::kUint16:
      case Sample::kInt16:
        return {Sample::kFloat, ""};
      case Sample::kInt32:
        return refused("EXR holds no signed 32-bit samples; write TIFF");
      case Sample::kDouble:
        return refused("EXR holds no 64-bit samples; write TIFF");
      default:
        return {sample, ""};
    }
  }
  if (format == "dpx") {
    switch (sample) {
      case Sample::kHalf:
      case Sample::kInt8:
      case Sample::kInt16:
        return {Sample::kFloat, ""};
      case Sample::kInt32:
      case Sample::kUint32:
        return {Sample::kDouble, ""};
      default:
        return {sample, ""};
    }
  }
  // TIFF holds every type; OpenImageIO 2.4 writes its half samples as float.
  return {sample == Sample::kHalf ? Sample::kFloat : sample, ""};
}

// The fewest bytes a file of `spec` can store its pixels in, for the formats whose codecs bound
// it: every byte for uncompressed data, deflate's best ratio (1032 to 1) for zip; half of that,
// for packed and subsampled samples. Palette files store one index a pixel, and a PNG may store
// one bit a pixel. 0 where nothing is known.
std::uint64_t MinimumFileBytes(const OIIO::ImageSpec& spec, const std::string& format) {
  const std::string compression = spec.get_string_attribute("compression");
  const bool palette = spec.get_int_attribute("tiff:PhotometricInterpretation", -1) == 3;
  const std::uint64_t bitsPerPixel =
      format == "png" ? 1
      : palette       ? spec.get_int_attribute("oiio:BitsPerSample", 8)
                      : static_cast<std::uint64_t>(spec.nchannels) *
                      spec.get_int_attribute("oiio:BitsPerSample",
                                             static_cast<int>(spec.format.size() * 8));
  const std::uint64_t data = static_cast<std::uint64_t>(spec.width) * spec.height *
                             std::max(spec.depth, 1) * bitsPerPixel / 8;
  const bool uncompressed =
      format == "dpx" || ((format == "tiff" || format == "openexr") && compression == "none");
  const bool deflated =
      format == "png" || compression == "zip" || compression == "zips" || compression == "deflate";
  if (uncompressed) return data / 2;
  if (deflated) return data / 1032 / 2;
  return 0;
}

}  // namespace

double FileImage::Full() const {
  return FullOf(sample);
}

FileImage::Rgba FileImage::Pixel(std::size_t index) const {
  Rgba rgba;
  Visit([&](const auto& samples) {
    for (int c = 0; c < 4; ++c) rgba[c] = static_cast<double>(samples[index * 4 + c]);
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
  // The file's values (doubles at most), the host's input and output worlds, and the rows in
  // flight.
  constexpr std::uint64_t kBytesPerPixel = 32 + 8 + 8 + 8;
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  const std::uint64_t memory = pages > 0 && pageSize > 0
                                   ? static_cast<std::uint64_t>(pages) * pageSize
                                   : std::uint64_t{4} << 30;
  const std::uint64_t fits = memory / 2 / kBytesPerPixel / std::max<std::size_t>(workers, 1);
  return std::min(fits, HostPixelLimit());
}

FileImage ReadImage(const std::string& path, const ReadOptions& options) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) Fail(path, "no such file");
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> in;
  bool more = false;
  {
    const std::lock_guard<std::mutex> lock(gHeaderMutex);
    in = OIIO::ImageInput::open(path, &config);
    // Only the first image of a file is keyed and written: a second one (an EXR part, a TIFF
    // page) would be lost. Its header is read here, under the lock, as the first one is.
    if (in && in->seek_subimage(1, 0)) more = true;
    if (in && !more) in->geterror();  // the failed seek's word that there is none
    if (in && !in->seek_subimage(0, 0)) in.reset();
  }
  if (!in) Fail(path, "cannot read the image (" + Trimmed(OIIO::geterror()) + ")");
  if (in->has_error()) Fail(path, "cannot read the image (" + Trimmed(in->geterror()) + ")");
  if (more)
    Fail(path,
         "holds more than one image (EXR parts, TIFF pages); its first alone would be written, "
         "so it is not keyed");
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
  const std::optional<Sample> sample = SampleOf(spec.format);
  if (!sample) Fail(path, std::string(spec.format.c_str()) + " samples are not supported");
  // A header may claim far more than the file can hold: such a file is cut short (or made to
  // look large), and is refused before its pixels are allocated.
  const std::uint64_t holds = std::filesystem::file_size(path, error);
  const std::uint64_t needs = MinimumFileBytes(spec, in->format_name());
  if (!error && holds < needs)
    Fail(path, "the file is cut short: its " + size + " pixels need at least " +
                   std::to_string(needs) + " bytes, it has " + std::to_string(holds));
  Layout layout{n, spec.alpha_channel};
  // A last channel named as alpha is alpha though the file did not say so; any other (a depth
  // Z) is not.
  if (const std::string last = spec.channel_name(n - 1);
      layout.alpha < 0 && (n == 2 || n == 4) &&
      (OIIO::Strutil::iequals(last, "A") || OIIO::Strutil::iequals(last, "alpha")))
    layout.alpha = n - 1;
  if (layout.alpha >= n || layout.Colours() == 2) Fail(path, "unsupported channel layout");

  FileImage image;
  image.width = spec.width;
  image.height = spec.height;
  image.x = spec.x;
  image.y = spec.y;
  image.display = {spec.full_x, spec.full_y, spec.full_width, spec.full_height};
  image.sample = *sample;
  image.premultiplied =
      layout.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  if (options.premultiplied) {
    image.premultiplied = layout.alpha >= 0 && *options.premultiplied;
    image.conventionGiven = true;
  }
  image.Allocate();
  // OpenImageIO 2.4's TIFF reader inflates strips on its pool and, when one of them fails (a cut
  // file), frees the compressed strips while the others are still being read from them: TIFFs
  // are decoded on the calling thread. (A batch gives every worker one codec thread anyway.)
  in->threads(std::string_view(in->format_name()) == "tiff" ? 1 : gCodecThreads.load());
  image.Visit([&](auto& samples) { ReadPixels(*in, path, layout, samples); });
  return image;
}

std::string ResultFormatProblem(const std::string& path) {
  const Format format = FormatOf(path);
  if (format.name.empty()) return "cannot write this kind of file; write PNG, TIFF or EXR";
  if (LosslessFormat(format.name)) return "";
  return FormatTitle(format.name) +
         (format.alpha ? " files cannot hold the result losslessly" : " files keep no alpha") +
         "; write PNG, TIFF or EXR";
}

void WriteImage(const std::string& path, const FileImage& image, const Compression& compression) {
  const std::string format = FormatOf(path).name;
  if (const std::string problem = ResultFormatProblem(path); !problem.empty()) Fail(path, problem);
  const WrittenType written = WrittenSample(format, image.sample);
  if (!written.problem.empty()) Fail(path, written.problem);
  const Sample sample = written.sample;
  const bool premultiplied = image.conventionGiven         ? image.premultiplied
                             : PremultipliedFormat(format) ? true
                             : StraightFormat(format)      ? false
                                                           : image.premultiplied;
  OIIO::ImageSpec spec(image.width, image.height, 4, TypeOf(sample));
  spec.x = image.x;
  spec.y = image.y;
  if (image.display.width > 0 && image.display.height > 0) {
    spec.full_x = image.display.x;
    spec.full_y = image.display.y;
    spec.full_width = image.display.width;
    spec.full_height = image.display.height;
  }
  const bool unassociated = !premultiplied || StraightFormat(format);
  if (premultiplied == image.premultiplied) {
    // As the samples are, whole, so that the writer may compress its chunks on several threads;
    // a wider written type takes them as their fraction of full.
    WriteFile(path, spec, unassociated, compression, [&](OIIO::ImageOutput& out) {
      return out.write_image(TypeOf(image.sample), image.Data(), OIIO::AutoStride, OIIO::AutoStride,
                             OIIO::AutoStride, Abandon);
    });
    return;
  }
  WithType(sample, [&](auto zero) {
    using T = decltype(zero);
    WriteRows(path, spec, TypeOfSample<T>(), unassociated, compression,
              [&](int y, int count, unsigned char* rows) {
                FillRows(image, premultiplied, y, count, reinterpret_cast<T*>(rows));
              });
  });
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
  if (const std::string problem = ResultFormatProblem(path); !problem.empty()) Fail(path, problem);
  const int w = image.Width();
  // The file's type: EXR keeps the codes as half or float, which hold them all.
  const Sample sample =
      WrittenSample(FormatOf(path).name, image.Deep() ? Sample::kUint16 : Sample::kUint8).sample;
  OIIO::ImageSpec spec(w, image.Height(), 1, TypeOf(sample));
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
  if (const std::string problem = ResultFormatProblem(path); !problem.empty()) Fail(path, problem);
  const int w = image.Width();
  const double full = image.FullValue();
  const OIIO::ImageSpec spec(w, image.Height(), 3,
                             TypeOf(WrittenSample(FormatOf(path).name, Sample::kUint8).sample));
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
