#include "files/image_io.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "files/formats.h"
#include "files/output_file.h"
#include "files/written_by_name.h"
#include "keyer/files.h"
#include "system/cores.h"
#include "system/messages.h"
#include "system/run.h"
#include "system/sizes.h"

namespace engine {

namespace {

// Rows read or written at a time: bounded memory beside the image, and a prompt stop.
constexpr int kChunkRows = 64;

// OpenImageIO's messages, on one line.
std::string Trimmed(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "unknown error" : text;
}

// OpenImageIO asks between chunks of rows whether to go on.
// OpenImageIO asks between chunks of rows whether to go on; `run` is the run read or written for.
bool Abandon(void* run, float) {
  return static_cast<const Run*>(run)->StopRequested();
}

// OpenImageIO 2.4 decodes an ICC profile (PNG, JPEG, TIFF headers) with state that its first use
// sets up unguarded: two files opened at once on two threads can crash. Opening a file and
// reading its header is short, so every open takes this lock; the pixels are read in parallel.
std::mutex gHeaderMutex;

// A reader may say it succeeded and leave an error pending (a TIFF strip or a JPEG cut short,
// the rest filled with whatever was in its buffer): either way the pixels are not the file's.
void CheckRead(const Run& run, OIIO::ImageInput& in, const std::string& path, bool read) {
  if (read && !in.has_error()) return;
  if (run.StopRequested()) throw Interrupted{};
  const std::string error = in.geterror();
  FailWith(path,
           "cannot read the pixels (" +
               (error.empty() ? std::string("the reader stopped without a reason; the file may "
                                            "be cut short")
                              : Trimmed(error)) +
               ")");
}

// The format's own convention for alpha, where it has one.
bool PremultipliedFormat(const std::string& format) {
  const ResultFormat* facts = ResultFormatNamed(format);
  return facts != nullptr && facts->convention == Convention::kPremultiplied;
}
bool StraightFormat(const std::string& format) {
  const ResultFormat* facts = ResultFormatNamed(format);
  return facts != nullptr && facts->convention == Convention::kStraight;
}

// EXIF data as OpenImageIO names it: "Exif:" and "GPS:" tags, and two it names plainly.
bool HasExifOrGps(const OIIO::ImageSpec& spec) {
  return std::any_of(spec.extra_attribs.begin(), spec.extra_attribs.end(),
                     [](const OIIO::ParamValue& p) {
                       const std::string name = p.name().string();
                       return OIIO::Strutil::istarts_with(name, "Exif:") ||
                              OIIO::Strutil::istarts_with(name, "GPS:") || name == "ExposureTime" ||
                              name == "FNumber";
                     });
}

bool WritesExif(const OIIO::ImageSpec& spec) {
  return OIIO::Strutil::iequals(spec.get_string_attribute("oiio:ColorSpace"), "sRGB") ||
         HasExifOrGps(spec);
}

// The images written into a new temporary through a proxy over its descriptor, then synced and
// renamed into place; `write(out, s)` writes image `s` once it is open. Success is the writer's
// word and the proxy's: a writer may not say that a write failed, and the proxy knows the
// system's reason when one did.
// Those written by name are asked of their libraries' own words (written_by_name.h). Whether
// the file went without EXIF or GPS data it was given comes back: OpenImageIO 2.4's TIFF writer
// cannot write most EXIF tags (rationals among them), leaves the whole directory out when one
// fails, and says so only in a pending error.
template <class Write>
bool WriteParts(Run& run, const std::string& path, std::unique_ptr<OIIO::ImageOutput> made,
                const std::vector<OIIO::ImageSpec>& specs, Write write) {
  if (!made) FailWith(path, "cannot write this kind of file (" + Trimmed(OIIO::geterror()) + ")");
  const std::string format = made->format_name();
  if (!made->supports("ioproxy"))
    FailWith(path, format +
                       " files cannot be written with every write checked; write PNG, TIFF, "
                       "EXR or DPX instead");
  bool exifLost = false;
  WriteOutput(run, path, [&](const keyer::Temporary& temporary) {
    DescriptorProxy proxy(temporary);
    // Gone before the proxy: a writer's destructor may still write.
    const std::unique_ptr<OIIO::ImageOutput> out = std::move(made);
    const auto failed = [&] {
      std::string reason = proxy.Failure();
      if (reason.empty()) reason = WriteRefusal(temporary);
      FailWith(path, "cannot write the file (" +
                         (reason.empty() ? Trimmed(out->geterror()) : reason) + ")");
    };
    out->threads(run.CodecThreads());
    // The writer writes through the proxy alone; the name it is given is the one some formats
    // record in the file (DPX), which is the result's own, not the temporary's nor its folder.
    // OpenImageIO 2.4's writers of several images (EXR parts, TIFF pages) do not keep to a proxy,
    // and its TIFF writer writes a broken file through one when it adds an EXIF directory (for EXIF
    // and GPS data, and for sRGB): those write the temporary by its name, and say when a write
    // fails.
    const bool one = specs.size() == 1 && !(format == "tiff" && WritesExif(specs.front()));
    const TiffWriteErrors tiffErrors(temporary.descriptor);
    if (one && !out->set_ioproxy(&proxy)) failed();
    const std::string name = one ? std::filesystem::path(path).filename().string() : temporary.path;
    const bool opened = one ? out->open(name, specs.front())
                            : out->open(name, static_cast<int>(specs.size()), specs.data());
    if (!opened) failed();
    for (std::size_t s = 0; s < specs.size(); ++s) {
      if (s > 0 && !out->open(name, specs[s], OIIO::ImageOutput::AppendSubimage)) failed();
      if (!write(*out, s) && !run.StopRequested()) failed();
      if (run.StopRequested()) throw Interrupted{};
    }
    if (!out->close() || !proxy.Failure().empty()) failed();
    exifLost = out->geterror().find("TIFFWriteCustomDirectory") != std::string::npos &&
               std::any_of(specs.begin(), specs.end(), HasExifOrGps);
    if (one) return;
    std::string problem = tiffErrors.Failure();
    if (problem.empty() && format == "openexr") problem = ExrPartsProblem(temporary.descriptor);
    if (!problem.empty()) {
      const std::string reason = WriteRefusal(temporary);
      FailWith(path, "cannot write the file (" + (reason.empty() ? problem : reason) + ")");
    }
  });
  return exifLost;
}

// One image of four channels (or fewer, without alpha). `unassociated` marks alpha straight,
// which also keeps writers of straight formats from dividing the values by it.
template <class Write>
void WriteFile(Run& run, const std::string& path, OIIO::ImageSpec spec, bool unassociated,
               const Compression& compression, Write write) {
  auto made = OIIO::ImageOutput::create(path);
  if (!made) FailWith(path, "cannot write this kind of file (" + Trimmed(OIIO::geterror()) + ")");
  const std::string format = made->format_name();
  if (spec.nchannels == 4 && !made->supports("alpha"))
    FailWith(path, format + " files keep no alpha; write PNG, TIFF or EXR instead");
  if (spec.nchannels == 4) spec.alpha_channel = 3;
  if (unassociated) spec.attribute("oiio:UnassociatedAlpha", 1);
  ApplyCompression(compression, format, spec);
  WriteParts(run, path, std::move(made), {spec},
             [&](OIIO::ImageOutput& out, std::size_t) { return write(out); });
}

// `fill(firstRow, rowCount, buffer)` gives the rows in `dataType`, a few at a time.
template <class Fill>
void WriteRows(Run& run, const std::string& path, const OIIO::ImageSpec& spec,
               OIIO::TypeDesc dataType, bool unassociated, const Compression& compression,
               Fill fill) {
  WriteFile(run, path, spec, unassociated, compression, [&](OIIO::ImageOutput& out) {
    std::vector<unsigned char> rows(Product(spec.width, kChunkRows, spec.nchannels) *
                                    dataType.size());
    for (int y = 0; y < spec.height; y += kChunkRows) {
      if (run.StopRequested()) return false;
      const int count = std::min(kChunkRows, spec.height - y);
      fill(y, count, rows.data());
      if (!out.write_scanlines(y, y + count, 0, dataType, rows.data())) return false;
    }
    return true;
  });
}

// The image's rows in the written type T and the convention asked for; only a change of
// convention comes here, so every pixel is computed.
template <class T>
void FillRows(const FileImage& image, bool premultiplied, int y, int count, T* out) {
  const double from = image.Full(), to = static_cast<T>(SampleTraits<T>::kFull);
  const std::size_t first = Product(y, image.width);
  for (std::size_t i = 0; i < Product(count, image.width); ++i) {
    const FileImage::Rgba p = image.Pixel(first + i);
    const double a = p[3] / from;
    for (std::size_t c = 0; c < 4; ++c) {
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

// The type `sample` is written in, in `format`, one of the result formats.
WrittenType WrittenSample(const std::string& format, Sample sample) {
  return ResultFormatNamed(format)->written(sample);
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
      : palette       ? Size(spec.get_int_attribute("oiio:BitsPerSample", 8))
                      : Product(spec.nchannels,
                                spec.get_int_attribute("oiio:BitsPerSample",
                                                       static_cast<int>(spec.format.size() * 8)));
  const std::uint64_t data =
      Product(spec.width, spec.height, std::max(spec.depth, 1)) * bitsPerPixel / 8;
  const bool uncompressed =
      format == "dpx" || ((format == "tiff" || format == "openexr") && compression == "none");
  const bool deflated =
      format == "png" || compression == "zip" || compression == "zips" || compression == "deflate";
  if (uncompressed) return data / 2;
  if (deflated) return data / 1032 / 2;
  return 0;
}

// --- Plates: a file's images as they are stored -------------------------------------------------

// Where channel `c` lies in a pixel of `spec`, in bytes.
std::size_t ChannelOffset(const OIIO::ImageSpec& spec, int c) {
  return spec.pixel_bytes(0, c, true);
}

std::size_t PixelBytes(const OIIO::ImageSpec& spec) {
  return spec.pixel_bytes(true);
}

// Where pixel (x, y) of the data window starts in an image's pixels, row after row.
std::size_t PixelOffset(const OIIO::ImageSpec& spec, int x, int y) {
  return (Size(y - spec.y) * Size(spec.width) + Size(x - spec.x)) * PixelBytes(spec);
}

// One channel of every pixel, from one buffer of pixels into another, converted as OpenImageIO
// converts (integer codes as their fraction of full, rounded to nearest).
void CopyChannel(int width, int height, const unsigned char* from, OIIO::TypeDesc fromType,
                 std::size_t fromStride, unsigned char* to, OIIO::TypeDesc toType,
                 std::size_t toStride) {
  if (fromType == toType) {
    // A copy; each size its own loop, which the compiler makes a move of a word.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto copy = [&](auto word) {
      for (std::size_t i = 0; i < count; ++i)
        std::memcpy(to + i * toStride, from + i * fromStride, sizeof word);
    };
    switch (fromType.size()) {
      case 1:
        return copy(std::uint8_t{});
      case 2:
        return copy(std::uint16_t{});
      case 4:
        return copy(std::uint32_t{});
      case 8:
        return copy(std::uint64_t{});
      default:
        break;
    }
  }
  const auto fromRow = static_cast<OIIO::stride_t>(fromStride * static_cast<std::size_t>(width));
  const auto toRow = static_cast<OIIO::stride_t>(toStride * static_cast<std::size_t>(width));
  OIIO::convert_image(1, width, height, 1, from, fromType, static_cast<OIIO::stride_t>(fromStride),
                      fromRow, OIIO::AutoStride, to, toType, static_cast<OIIO::stride_t>(toStride),
                      toRow, OIIO::AutoStride);
}

bool IsNamed(std::string_view name, std::string_view prefix,
             std::initializer_list<const char*> any) {
  if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = name.substr(prefix.size());
  return std::any_of(any.begin(), any.end(),
                     [&](const char* n) { return OIIO::Strutil::iequals(rest, n); });
}

int ChannelNamed(const OIIO::ImageSpec& spec, std::string_view prefix,
                 std::initializer_list<const char*> any) {
  for (int c = 0; c < spec.nchannels; ++c)
    if (IsNamed(spec.channel_name(c), prefix, any)) return c;
  return -1;
}

// The channels a layer keys in a part: its colour (R, G, B, or Y thrice) and its alpha.
struct LayerChannels {
  std::array<int, 3> colour{-1, -1, -1};
  int alpha = -1;
  std::string alphaName;
};

std::optional<LayerChannels> NamedLayer(const OIIO::ImageSpec& spec, const std::string& prefix) {
  LayerChannels layer;
  layer.colour = {ChannelNamed(spec, prefix, {"R", "red"}),
                  ChannelNamed(spec, prefix, {"G", "green"}),
                  ChannelNamed(spec, prefix, {"B", "blue"})};
  if (std::find(layer.colour.begin(), layer.colour.end(), -1) != layer.colour.end()) {
    const int grey = ChannelNamed(spec, prefix, {"Y"});
    if (grey < 0) return std::nullopt;
    layer.colour = {grey, grey, grey};
  }
  // The alpha the file declares, else the layer's channel named so; no other channel.
  if (prefix.empty() && spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels &&
      std::string_view(spec.channel_name(spec.alpha_channel)).find('.') == std::string_view::npos)
    layer.alpha = spec.alpha_channel;
  else
    layer.alpha = ChannelNamed(spec, prefix, {"A", "alpha"});
  layer.alphaName = prefix + "A";
  return layer;
}

// The layers of a part by name: the prefixes before a channel's last dot.
std::vector<std::string> LayerNames(const OIIO::ImageSpec& spec) {
  std::vector<std::string> names;
  for (int c = 0; c < spec.nchannels; ++c) {
    const std::string_view name = spec.channel_name(c);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string layer(name.substr(0, dot));
    if (std::find(names.begin(), names.end(), layer) == names.end()) names.push_back(layer);
  }
  return names;
}

// The layer asked for, or by default the unprefixed colour, else the only layer there is, else
// (`unnamed`: channels without the usual names) the first channels other than the declared
// alpha.
// A depth is never colour.
std::optional<LayerChannels> ChooseLayer(const OIIO::ImageSpec& spec, const std::string& layer,
                                         bool unnamed) {
  if (!layer.empty()) return NamedLayer(spec, layer + ".");
  if (auto unprefixed = NamedLayer(spec, "")) return unprefixed;
  if (const std::vector<std::string> layers = LayerNames(spec); layers.size() == 1)
    if (auto only = NamedLayer(spec, layers.front() + ".")) return only;
  if (!unnamed) return std::nullopt;
  std::vector<int> colour;
  for (int c = 0; c < spec.nchannels && colour.size() < 3; ++c)
    if (c != spec.alpha_channel && c != spec.z_channel &&
        !IsNamed(spec.channel_name(c), "", {"Z", "depth"}) &&
        std::string_view(spec.channel_name(c)).find('.') == std::string_view::npos)
      colour.push_back(c);
  if (colour.size() != 1 && colour.size() != 3) return std::nullopt;
  LayerChannels channels;
  for (std::size_t i = 0; i < 3; ++i) channels.colour[i] = colour[colour.size() == 3 ? i : 0];
  channels.alpha = spec.alpha_channel < spec.nchannels ? spec.alpha_channel : -1;
  channels.alphaName = "A";
  return channels;
}

std::string ChannelList(const OIIO::ImageSpec& spec) {
  std::string list;
  for (int c = 0; c < spec.nchannels; ++c)
    list += (c > 0 ? ", " : "") + std::string(spec.channel_name(c));
  return list;
}

std::string PartName(const OIIO::ImageSpec& spec, std::size_t index) {
  const std::string name = spec.get_string_attribute("oiio:subimagename");
  return name.empty() ? std::to_string(index) : std::to_string(index) + " (" + name + ")";
}

// Which of the images of `specs` a --part names: its number or its name.
std::optional<std::size_t> PartAsked(const std::vector<OIIO::ImageSpec>& specs,
                                     const std::string& asked) {
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (specs[i].get_string_attribute("oiio:subimagename") == asked) return i;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(asked.data(), asked.data() + asked.size(), index);
  if (error == std::errc() && end == asked.data() + asked.size() && index < specs.size())
    return index;
  return std::nullopt;
}

// The bits a file stores of each integer sample, where fewer than its type's (10- and 12-bit
// DPX, packed TIFF): 0 for all of them.
int StoredBits(const OIIO::ImageSpec& spec, OIIO::TypeDesc type) {
  const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
  const bool integer =
      type.basetype == OIIO::TypeDesc::UINT8 || type.basetype == OIIO::TypeDesc::UINT16;
  return integer && bits > 0 && bits < static_cast<int>(type.size() * 8) ? bits : 0;
}

// Whether an image has 64-bit samples, which OpenImageIO 2.4's TIFF reader reads only in whole
// strips, and not in tiles at all.
bool WideSamples(const OIIO::ImageSpec& spec) {
  for (int c = 0; c < spec.nchannels; ++c)
    if (spec.channelformat(c).size() > 4) return true;
  return false;
}

// Image `s` of `in` into `part`, one tile, row or strip a call, in the file's own types.
// OpenImageIO 2.4 inflates a zip TIFF's strips itself when a call spans whole strips, and leaves a
// strip whose data is broken as the buffer held it, with no error; a row at a time goes through
// libtiff, which says so ("Decoding error at scanline 32"). Its rows of 64-bit samples, though,
// it leaves unread, and the rows of separate planes libtiff cannot read out of their order: those
// go a strip a call, which it reads through libtiff.
void ReadPieceByPiece(const Run& run, OIIO::ImageInput& in, const std::string& path, int s,
                      Plate::Part& part) {
  const OIIO::ImageSpec& spec = part.spec;
  const int n = spec.nchannels;
  const std::size_t pixel = PixelBytes(spec);
  const auto row = static_cast<OIIO::stride_t>(pixel * static_cast<std::size_t>(spec.width));
  const auto at = [&](int x, int y) { return part.pixels.data() + PixelOffset(spec, x, y); };
  if (!in.seek_subimage(s, 0)) CheckRead(run, in, path, false);
  if (spec.tile_width > 0) {
    for (int y = spec.y; y < spec.y + spec.height; y += spec.tile_height)
      for (int x = spec.x; x < spec.x + spec.width; x += spec.tile_width) {
        if (run.StopRequested()) throw Interrupted{};
        const int xend = std::min(x + spec.tile_width, spec.x + spec.width);
        const int yend = std::min(y + spec.tile_height, spec.y + spec.height);
        CheckRead(run, in, path,
                  in.read_tiles(s, 0, x, xend, y, yend, spec.z, spec.z + 1, 0, n, OIIO::TypeUnknown,
                                at(x, y), static_cast<OIIO::stride_t>(pixel), row));
      }
    return;
  }
  const bool planes = spec.get_string_attribute("planarconfig") == "separate";
  const int rows = WideSamples(spec) || planes
                       ? std::max(1, spec.get_int_attribute("tiff:RowsPerStrip", spec.height))
                       : 1;
  for (int y = spec.y; y < spec.y + spec.height; y += rows) {
    if (run.StopRequested()) throw Interrupted{};
    const int yend = std::min(y + rows, spec.y + spec.height);
    CheckRead(run, in, path,
              in.read_scanlines(s, 0, y, yend, spec.z, 0, n, OIIO::TypeUnknown, at(spec.x, y),
                                static_cast<OIIO::stride_t>(pixel), row));
  }
}

// The colour model of a TIFF whose samples OpenImageIO gives as RGB or grey although they are
// not (CMYK is converted on reading and would be written back as four inks holding R, G, B and
// the key), or whose channels are not colour at all; empty for the models that are keyed.
std::string UnkeyedColourModel(const OIIO::ImageSpec& spec, const std::string& format) {
  if (format != "tiff") return "";
  switch (spec.get_int_attribute("tiff:PhotometricInterpretation", 2)) {
    case 0:  // grey, white at 0
    case 1:  // grey
    case 2:  // RGB
    case 3:  // palette
    case 6:  // YCbCr, read as RGB
      return "";
    case 4:
      return "a transparency mask";
    case 5:
      return "CMYK (separated inks)";
    case 8:
    case 9:
    case 10:
      return "CIE L*a*b*";
    case 32844:
    case 32845:
      return "LogLuv";
    default:
      return "photometric interpretation " +
             std::to_string(spec.get_int_attribute("tiff:PhotometricInterpretation"));
  }
}

// The fewest bytes a DPX holding `spec` as its image element `element` can have: where the
// element's data begins, and its samples, a 32-bit word holding three 10-bit samples where they
// are filled; 0 where the header cannot be read. OpenImageIO 2.4 reads a DPX cut short without a
// word.
std::uint64_t DpxMinimumBytes(const std::string& path, const OIIO::ImageSpec& spec,
                              std::size_t element) {
  constexpr std::size_t kElements = 780, kElementSize = 72;
  const std::size_t at = kElements + element * kElementSize;
  std::ifstream file(path, std::ios::binary);
  std::array<unsigned char, 4> magic{};
  std::array<unsigned char, kElementSize> fields{};
  if (element >= 8 || !file.read(reinterpret_cast<char*>(magic.data()), 4) ||
      !file.seekg(static_cast<std::streamoff>(at)) ||
      !file.read(reinterpret_cast<char*>(fields.data()), kElementSize))
    return 0;
  const bool big = magic[0] == 'S';
  const auto word = [&](std::size_t from, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
      value = value << 8 | fields[from + (big ? i : size - 1 - i)];
    return value;
  };
  const std::uint64_t bits = fields[23], packing = word(24, 2), offset = word(28, 4);
  const std::uint64_t samples = Product(spec.width, spec.nchannels);
  const std::uint64_t data = bits == 10 && packing != 0
                                 ? Size(spec.height) * ((samples + 2) / 3 * 4)
                                 : (Size(spec.height) * samples * bits + 7) / 8;
  return offset + data;
}

// The sample sizes a DPX may declare; OpenImageIO 2.4 reads others as made-up doubles.
bool DpxBits(int bits) {
  return bits == 1 || bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 32 ||
         bits == 64;
}

// OpenImageIO 2.4's DPX reader leaves the last samples of a 10-bit row unread when the row's
// samples do not fill its last 32-bit word (three to a word).
bool TornDpxRows(const OIIO::ImageSpec& spec, const std::string& format) {
  return format == "dpx" && spec.get_int_attribute("oiio:BitsPerSample", 0) == 10 &&
         static_cast<std::int64_t>(spec.width) * spec.nchannels % 3 != 0;
}

// The nearest lossless compression for a lossy one of EXR or TIFF; empty for a lossless one.
std::string LosslessFor(const std::string& compression, const OIIO::ImageSpec& spec) {
  const std::string method = compression.substr(0, compression.find(':'));
  if (method == "dwaa" || method == "dwab" || method == "jpeg") return "zip";
  if (method == "b44" || method == "b44a") return "piz";
  if (method == "pxr24") {
    // Lossless for half and integer channels, not for float ones.
    for (int c = 0; c < spec.nchannels; ++c)
      if (spec.channelformat(c) == OIIO::TypeDesc::FLOAT) return "zip";
  }
  return "";
}

// The one written type of every channel of `types`, for formats with one type a pixel: the
// widest of them.
Sample OneSample(const std::vector<Sample>& types) {
  if (std::all_of(types.begin(), types.end(), [&](Sample s) { return s == types.front(); }))
    return types.front();
  const auto size = [](Sample s) { return TypeOf(s).size(); };
  bool floating = false;
  Sample widest = types.front();
  for (const Sample s : types) {
    floating = floating || !IntegerSample(s);
    if (size(s) > size(widest)) widest = s;
  }
  if (!floating) return widest;
  return size(widest) > 4 ? Sample::kDouble : Sample::kFloat;
}

// Colour brought to the other convention, by the image's own alpha.
void Reassociate(FileImage& image, bool premultiplied) {
  image.Visit([&](auto samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    const double full = static_cast<T>(SampleTraits<T>::kFull);
    for (std::size_t i = 0; i < samples.size(); i += 4) {
      const double a = static_cast<double>(samples[i + 3]) / full;
      for (std::size_t c = 0; c < 3; ++c) {
        double v = static_cast<double>(samples[i + c]) / full;
        if (premultiplied)
          v *= a;
        else if (a > 0.0)
          v /= a;
        if constexpr (std::is_integral_v<T>)
          samples[i + c] = Quantised<T>(v, full);
        else
          samples[i + c] = static_cast<T>(static_cast<float>(v));
      }
    }
  });
}

// The types a part is written in, in `format`: its own where the format holds them, else wider
// ones that hold every value; EXR keeps a type a channel, the others one type a pixel.
std::vector<OIIO::TypeDesc> WrittenTypes(const std::string& path, const std::string& format,
                                         const OIIO::ImageSpec& spec) {
  std::vector<Sample> types;
  for (int c = 0; c < spec.nchannels; ++c) types.push_back(*SampleOf(spec.channelformat(c)));
  if (!ResultFormatNamed(format)->typePerChannel) types.assign(types.size(), OneSample(types));
  std::vector<OIIO::TypeDesc> written;
  for (const Sample s : types) {
    const WrittenType w = WrittenSample(format, s);
    if (!w.problem.empty()) FailWith(path, w.problem);
    written.push_back(TypeOf(w.sample));
  }
  return written;
}

// A part's pixels in other types, channel by channel.
SampleBytes Converted(const Plate::Part& part, const OIIO::ImageSpec& to) {
  const OIIO::ImageSpec& from = part.spec;
  SampleBytes pixels(Product(to.width, to.height) * PixelBytes(to));
  for (int c = 0; c < from.nchannels; ++c)
    CopyChannel(from.width, from.height, part.pixels.data() + ChannelOffset(from, c),
                from.channelformat(c), PixelBytes(from), pixels.data() + ChannelOffset(to, c),
                to.channelformat(c), PixelBytes(to));
  return pixels;
}

}  // namespace

std::uint32_t ToStoredBits(std::uint32_t code, int bits, int typeBits) {
  const std::uint32_t full = (1u << typeBits) - 1, few = (1u << bits) - 1;
  const std::uint32_t stored = (code * few + full / 2) / full;
  std::uint32_t wide = 0;
  int shift = typeBits - bits;
  for (; shift > 0; shift -= bits) wide |= stored << shift;
  return wide | stored >> -shift;
}

double FileImage::Full() const {
  return FullOf(sample);
}

FileImage::Rgba FileImage::Pixel(std::size_t index) const {
  Rgba rgba;
  Visit([&](const auto& samples) {
    for (std::size_t c = 0; c < 4; ++c) rgba[c] = static_cast<double>(samples[index * 4 + c]);
  });
  return rgba;
}

void FileImage::SetPixel(std::size_t index, const Rgba& rgba) {
  Visit([&](auto samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    for (std::size_t c = 0; c < 4; ++c) {
      // half is made from a float
      if constexpr (std::is_same_v<T, half>)
        samples[index * 4 + c] = T(static_cast<float>(rgba[c]));
      else
        samples[index * 4 + c] = static_cast<T>(rgba[c]);
    }
  });
}

void FileImage::Allocate() {
  bytes.assign(Pixels() * 4 * TypeOf(sample).size(), 0);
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
  const std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                               static_cast<std::uint64_t>(pageSize)
                                                         : std::uint64_t{4} << 30;
  const std::uint64_t fits = memory / 2 / kBytesPerPixel / std::max<std::size_t>(workers, 1);
  return std::min(fits, HostPixelLimit());
}

Plate ReadPlate(Run& run, const std::string& path, const ReadOptions& options) {
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    FailWith(path, error ? PlainReason(error) : "no such file");
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> in;
  Plate plate;
  plate.path = path;
  std::vector<OIIO::ImageSpec> specs;
  bool mipmapped = false;
  {
    const std::lock_guard<std::mutex> lock(gHeaderMutex);
    in = OIIO::ImageInput::open(path, &config);
    // Every image's header, under the lock, as the first one's.
    for (int s = 0; in && in->seek_subimage(s, 0); ++s) {
      specs.push_back(in->spec());
      if (in->seek_subimage(s, 1)) mipmapped = true;
    }
    if (in) in->geterror();  // the failed seek's word that there is no more
  }
  if (!in) FailWith(path, "cannot read the image (" + Trimmed(OIIO::geterror()) + ")");
  if (specs.empty()) FailWith(path, "the file holds no image");
  if (mipmapped)
    FailWith(path, "holds MIP levels; its first level alone would be written, so it is not keyed");
  plate.format = in->format_name();
  const std::uint64_t limit = options.maxPixels > 0 ? options.maxPixels : DefaultMaxPixels(1);
  const std::uint64_t holds = std::filesystem::file_size(path, error);
  for (std::size_t s = 0; s < specs.size(); ++s) {
    const OIIO::ImageSpec& spec = specs[s];
    const std::string where = specs.size() > 1 ? "image " + PartName(spec, s) + ": " : "";
    if (spec.nchannels < 1 || spec.width <= 0 || spec.height <= 0)
      FailWith(path, where + "the image has no pixels");
    if (spec.deep) FailWith(path, where + "deep images are not supported");
    if (spec.depth > 1) FailWith(path, where + "volumes are not supported");
    const std::uint64_t pixels = Product(spec.width, spec.height);
    const std::string size = std::to_string(spec.width) + " x " + std::to_string(spec.height);
    if (pixels > limit)
      FailWith(path, where + size + " is larger than the limit of " + std::to_string(limit) +
                         " pixels; --max-pixels raises it");
    if (pixels > HostPixelLimit() || spec.width > INT32_MAX / 8)
      FailWith(path, where + size + " is larger than a host image can be");
    for (int c = 0; c < spec.nchannels; ++c)
      if (!SampleOf(spec.channelformat(c)))
        FailWith(path,
                 where + std::string(spec.channelformat(c).c_str()) + " samples are not supported");
    if (const int bits = spec.get_int_attribute("oiio:BitsPerSample", 1);
        bits <= 0 || (plate.format == "dpx" && !DpxBits(bits)))
      FailWith(path, where + "the file declares " + std::to_string(bits) +
                         " bits a sample, so its pixels cannot be read");
    if (plate.format == "tiff" && spec.tile_width > 0 && WideSamples(spec))
      FailWith(path, where +
                         "a tiled TIFF of 64-bit samples, which this build's TIFF reader "
                         "(OpenImageIO 2.4) reads wrongly, so it is not keyed");
    if (const std::string model = UnkeyedColourModel(spec, plate.format); !model.empty())
      FailWith(path, where + "its colour model is " + model +
                         ", not RGB or grey; only RGB and grey images are keyed");
    if (TornDpxRows(spec, plate.format))
      FailWith(path, where + "a 10-bit DPX whose rows of " + std::to_string(spec.width) + " x " +
                         std::to_string(spec.nchannels) +
                         " samples end inside a 32-bit word: this build's DPX reader loses the "
                         "last samples of each such row, so it is not keyed");
    // A header may claim far more than the file can hold: such a file is cut short (or made
    // to look large), and is refused before its pixels are allocated.
    const std::uint64_t needs =
        std::max(MinimumFileBytes(spec, plate.format),
                 plate.format == "dpx" ? DpxMinimumBytes(path, spec, s) : std::uint64_t{0});
    if (!error && holds < needs)
      FailWith(path, "the file is cut short: its " + size + " pixels need at least " +
                         std::to_string(needs) + " bytes, it has " + std::to_string(holds));
  }

  // The part keyed, and its layer.
  std::optional<std::size_t> keyed;
  std::optional<LayerChannels> layer;
  if (!options.part.empty()) {
    keyed = PartAsked(specs, options.part);
    if (!keyed)
      FailWith(path, "has no image " + options.part + " (it holds " + std::to_string(specs.size()) +
                         (specs.size() == 1 ? " image" : " images, numbered from 0") + ")");
    layer = ChooseLayer(specs[*keyed], options.layer, true);
  } else {
    // Colour by its names in any part before channels that are colour only by their place.
    for (const bool unnamed : {false, true})
      for (std::size_t s = 0; s < specs.size() && !layer; ++s)
        if ((layer = ChooseLayer(specs[s], options.layer, unnamed))) keyed = s;
  }
  if (!layer) {
    const OIIO::ImageSpec& spec = specs[keyed.value_or(0)];
    if (!options.layer.empty()) {
      std::string layers;
      for (const std::string& name : LayerNames(spec))
        layers += (layers.empty() ? "" : ", ") + name;
      FailWith(path, "has no layer " + options.layer + " with colour (its layers: " +
                         (layers.empty() ? std::string("none") : layers) + ")");
    }
    FailWith(path, "has no colour channels to key (its channels: " + ChannelList(spec) +
                       "); --layer names a layer");
  }
  plate.keyed = *keyed;
  plate.colour = layer->colour;
  plate.alpha = layer->alpha;
  plate.alphaName = layer->alphaName;
  const OIIO::ImageSpec& keyedSpec = specs[plate.keyed];
  // Without alpha the two conventions are one; the result's alpha is then its format's.
  plate.premultiplied = plate.alpha >= 0
                            ? keyedSpec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0
                            : PremultipliedFormat(plate.format);
  if (options.premultiplied) {
    plate.premultiplied = *options.premultiplied;
    plate.conventionGiven = true;
  }

  // OpenImageIO 2.4's TIFF reader inflates the strips (or tiles) of one call on its pool, whatever
  // threads it is given, and when one of them fails (a cut file) frees the compressed data while
  // the others are still being inflated from it: a TIFF is read one tile or row a call, on the
  // calling thread. (A batch gives every worker one codec thread anyway.)
  const bool tiff = plate.format == "tiff";
  in->threads(tiff ? 1 : run.CodecThreads());
  plate.parts.resize(specs.size());
  for (std::size_t s = 0; s < specs.size(); ++s) {
    Plate::Part& part = plate.parts[s];
    part.spec = specs[s];
    // Zero as made (ZeroAsMade).
    part.pixels.resize(Product(part.spec.width, part.spec.height) * PixelBytes(part.spec));
    // Whole, in the file's own types, so that the reader may decode its chunks on several
    // threads and nothing is converted.
    if (tiff) {
      ReadPieceByPiece(run, *in, path, static_cast<int>(s), part);
      continue;
    }
    CheckRead(run, *in, path,
              in->read_image(static_cast<int>(s), 0, 0, part.spec.nchannels, OIIO::TypeUnknown,
                             part.pixels.data(), OIIO::AutoStride, OIIO::AutoStride,
                             OIIO::AutoStride, Abandon, &run));
  }
  return plate;
}

FileImage KeyedLayer(Plate& plate) {
  Plate::Part& part = plate.parts[plate.keyed];
  const OIIO::ImageSpec& spec = part.spec;
  std::vector<Sample> types;
  for (const int c : plate.colour) types.push_back(*SampleOf(spec.channelformat(c)));
  if (plate.alpha >= 0) types.push_back(*SampleOf(spec.channelformat(plate.alpha)));
  FileImage image;
  image.width = spec.width;
  image.height = spec.height;
  image.sample = OneSample(types);
  image.premultiplied = plate.premultiplied;
  if (std::all_of(types.begin(), types.end(), [&](Sample t) { return t == image.sample; }))
    image.storedBits = StoredBits(spec, TypeOf(image.sample));
  const OIIO::TypeDesc type = TypeOf(image.sample);
  if (spec.nchannels == 4 && plate.colour == std::array<int, 3>{0, 1, 2} && plate.alpha == 3 &&
      PixelBytes(spec) == 4 * type.size()) {
    image.bytes = std::move(part.pixels);
    plate.lent = true;
    return image;
  }
  image.Allocate();
  auto* to = static_cast<unsigned char*>(image.Data());
  const std::size_t stride = PixelBytes(spec);
  for (int slot = 0; slot < 4; ++slot) {
    const int c = slot < 3 ? plate.colour[static_cast<std::size_t>(slot)] : plate.alpha;
    if (c >= 0)
      CopyChannel(spec.width, spec.height, part.pixels.data() + ChannelOffset(spec, c),
                  spec.channelformat(c), stride, to + Size(slot) * type.size(), type,
                  4 * type.size());
  }
  if (plate.alpha < 0) {
    // Full where the file has no alpha.
    image.Visit([&](auto samples) {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      for (std::size_t i = 3; i < samples.size(); i += 4)
        samples[i] = static_cast<T>(SampleTraits<T>::kFull);
    });
  }
  return image;
}

bool WrittenPremultiplied(const Plate& plate, const std::string& path) {
  const std::string format = FormatOf(path).name;
  if (plate.conventionGiven || format == plate.format) return plate.premultiplied;
  if (PremultipliedFormat(format)) return true;
  if (StraightFormat(format)) return false;
  return plate.premultiplied;
}

void PutBack(Plate& plate, FileImage& image, bool premultiplied) {
  const bool reassociate = premultiplied != image.premultiplied;
  if (reassociate) Reassociate(image, premultiplied);
  Plate::Part& part = plate.parts[plate.keyed];
  if (plate.lent) {
    part.pixels = std::move(image.bytes);
    plate.lent = false;
    plate.premultiplied = premultiplied;
    return;
  }
  if (plate.alpha < 0) {
    // A channel more at the end of every pixel, in the colour's type.
    OIIO::ImageSpec spec = part.spec;
    std::vector<OIIO::TypeDesc> formats;
    for (int c = 0; c < spec.nchannels; ++c) formats.push_back(spec.channelformat(c));
    formats.push_back(spec.channelformat(plate.colour[0]));
    spec.channelnames.push_back(plate.alphaName);
    spec.nchannels += 1;
    spec.channelformats = formats;
    spec.format = formats.front();
    if (std::all_of(formats.begin(), formats.end(),
                    [&](OIIO::TypeDesc t) { return t == formats.front(); }))
      spec.channelformats.clear();
    if (plate.alphaName == "A") spec.alpha_channel = spec.nchannels - 1;
    const std::size_t from = PixelBytes(part.spec), to = PixelBytes(spec);
    SampleBytes pixels(part.pixels.size() / from * to);
    for (std::size_t i = 0, j = 0; i < part.pixels.size(); i += from, j += to)
      std::memcpy(&pixels[j], &part.pixels[i], from);
    part.spec = spec;
    part.pixels = std::move(pixels);
    plate.alpha = spec.nchannels - 1;
  }
  const OIIO::ImageSpec& spec = part.spec;
  const OIIO::TypeDesc type = TypeOf(image.sample);
  const auto* from = static_cast<const unsigned char*>(image.Data());
  const std::size_t stride = PixelBytes(spec);
  const auto put = [&](int slot, int c) {
    CopyChannel(spec.width, spec.height, from + Size(slot) * type.size(), type, 4 * type.size(),
                part.pixels.data() + ChannelOffset(spec, c), spec.channelformat(c), stride);
  };
  put(3, plate.alpha);
  // Premultiplied colour changed where alpha did; straight colour is as it was.
  if (premultiplied || reassociate)
    for (int slot = 0; slot < 3; ++slot)
      if (slot == 0 || plate.colour[static_cast<std::size_t>(slot)] != plate.colour[0])
        put(slot, plate.colour[static_cast<std::size_t>(slot)]);
  plate.premultiplied = premultiplied;
}

namespace {

// A grey image and its alpha as R, G, B and A, for DPX, whose writer in OpenImageIO 2.4 holds one,
// three or four channels and aborts the process on two. `pixels` hold `spec`'s two channels in
// one type.
SampleBytes GreyAsRgba(const OIIO::ImageSpec& spec, const unsigned char* pixels, int grey,
                       int alpha) {
  const std::size_t size = spec.format.size();
  SampleBytes rgba(Product(spec.width, spec.height) * 4 * size);
  for (std::size_t slot = 0; slot < 4; ++slot)
    CopyChannel(spec.width, spec.height, pixels + ChannelOffset(spec, slot < 3 ? grey : alpha),
                spec.format, PixelBytes(spec), rgba.data() + slot * size, spec.format, 4 * size);
  return rgba;
}

// A tiled TIFF, written a whole tile at a time from a cleared tile. OpenImageIO 2.4's TIFF writer,
// given a region, copies the short tiles at the right and bottom edges wrongly when given
// TypeUnknown, and pads them with whatever its own buffer held whatever the type; given a whole
// tile it writes that as it is.
bool WriteTiffTiles(const Run& run, OIIO::ImageOutput& out, const OIIO::ImageSpec& spec,
                    const unsigned char* pixels) {
  const std::size_t pixel = PixelBytes(spec);
  const std::size_t tileRow = pixel * Size(spec.tile_width);
  std::vector<unsigned char> tile(tileRow * Size(spec.tile_height));
  for (int y = spec.y; y < spec.y + spec.height; y += spec.tile_height)
    for (int x = spec.x; x < spec.x + spec.width; x += spec.tile_width) {
      if (run.StopRequested()) return false;
      const int width = std::min(spec.tile_width, spec.x + spec.width - x);
      const int height = std::min(spec.tile_height, spec.y + spec.height - y);
      std::fill(tile.begin(), tile.end(), 0);
      for (int r = 0; r < height; ++r)
        std::memcpy(tile.data() + Size(r) * tileRow, pixels + PixelOffset(spec, x, y + r),
                    Size(width) * pixel);
      if (!out.write_tile(x, y, spec.z, spec.format, tile.data())) return false;
    }
  return true;
}

}  // namespace

std::optional<AboutFile> WritePlate(Run& run, const std::string& path, const Plate& plate,
                                    const Compression& compression) {
  if (const std::string problem = ResultFormatProblem(path); !problem.empty())
    FailWith(path, problem);
  auto made = OIIO::ImageOutput::create(path);
  if (!made) FailWith(path, "cannot write this kind of file (" + Trimmed(OIIO::geterror()) + ")");
  const std::string format = made->format_name();
  const bool sameFormat = format == plate.format;
  const ResultFormat& facts = *ResultFormatNamed(format);
  if (plate.parts.size() > 1 && !facts.severalImages)
    FailWith(path, "the input holds " + std::to_string(plate.parts.size()) +
                       " images (EXR parts, TIFF pages); " + FormatTitle(format) +
                       " keeps one: write EXR or TIFF");
  if (format == "openexr" && plate.parts.size() > 1) {
    const auto tiled = [](const Plate::Part& part) { return part.spec.tile_width > 0; };
    if (std::any_of(plate.parts.begin(), plate.parts.end(), tiled) &&
        !std::all_of(plate.parts.begin(), plate.parts.end(), tiled))
      FailWith(path,
               "the input's parts are some tiled and some in scanlines, which this build's EXR "
               "writer (OpenImageIO 2.4) cannot write (it fails, or crashes when a tiled part "
               "comes first): write TIFF, or make its parts alike");
  }
  std::vector<OIIO::ImageSpec> specs;
  std::vector<SampleBytes> converted(plate.parts.size());
  std::optional<AboutFile> note;
  for (std::size_t s = 0; s < plate.parts.size(); ++s) {
    const Plate::Part& part = plate.parts[s];
    OIIO::ImageSpec spec = part.spec;
    if (facts.mostChannels > 0 && spec.nchannels > facts.mostChannels)
      FailWith(path, FormatTitle(format) + " files hold at most four channels; the image has " +
                         std::to_string(spec.nchannels) + " (" + ChannelList(spec) +
                         "): write EXR or TIFF");
    const std::vector<OIIO::TypeDesc> types = WrittenTypes(path, format, spec);
    bool same = true;
    for (int c = 0; c < spec.nchannels; ++c)
      same = same && types[static_cast<std::size_t>(c)] == spec.channelformat(c);
    if (!same) {
      spec.format = types.front();
      spec.channelformats = types;
      if (std::all_of(types.begin(), types.end(),
                      [&](OIIO::TypeDesc t) { return t == types.front(); }))
        spec.channelformats.clear();
      converted[s] = Converted(part, spec);
    }
    // What only the input's format and types mean.
    // A 10-bit DPX that gained alpha may have rows its own format's readers lose the end of:
    // it is written in 16 bits, which hold the same values.
    if (!sameFormat || !same || TornDpxRows(spec, format))
      spec.erase_attribute("oiio:BitsPerSample");
    if (!made->supports("tiles")) spec.tile_width = spec.tile_height = spec.tile_depth = 0;
    if (format == "dpx") {
      // How the input's rows and image were padded, not what this file is.
      spec.erase_attribute("dpx:EndOfLinePadding");
      spec.erase_attribute("dpx:EndOfImagePadding");
      const bool grey = plate.colour[0] == plate.colour[1] && plate.colour[1] == plate.colour[2];
      if (spec.nchannels == 2 && s == plate.keyed && grey && plate.alpha >= 0) {
        const unsigned char* pixels =
            converted[s].empty() ? part.pixels.data() : converted[s].data();
        converted[s] = GreyAsRgba(spec, pixels, plate.colour[0], plate.alpha);
        spec.nchannels = 4;
        spec.channelnames = {"R", "G", "B", "A"};
        spec.alpha_channel = 3;
        spec.erase_attribute("dpx:ImageDescriptor");
        if (!note && run.FirstTime("grey DPX as RGBA"))
          note = AboutFile{plate.path,
                           "warning: DPX keeps no grey with alpha; the result is written as RGBA, "
                           "its grey in R, G and B"};
      }
      if (spec.nchannels != 1 && spec.nchannels != 3 && spec.nchannels != 4)
        FailWith(path,
                 "DPX files are written with one, three or four channels (grey, RGB, RGBA); "
                 "the image has " +
                     std::to_string(spec.nchannels) + " (" + ChannelList(spec) +
                     "): write EXR or TIFF");
    }
    spec.erase_attribute("oiio:UnassociatedAlpha");
    if (s == plate.keyed && (!plate.premultiplied || StraightFormat(format)))
      spec.attribute("oiio:UnassociatedAlpha", 1);
    if (compression.given || !sameFormat || format == "png") {
      spec.erase_attribute("compression");
      ApplyCompression(compression, format, spec);
    } else {
      const std::string own = spec.get_string_attribute("compression");
      const std::string method = own.substr(0, own.find(':'));
      if (const std::string lossless = LosslessFor(own, spec); !lossless.empty()) {
        spec.attribute("compression", lossless);
        if (run.FirstTime("lossy compression replaced"))
          note = AboutFile{plate.path, "warning: its " + own +
                                           " compression loses detail; results are written with " +
                                           lossless + " instead (--compression chooses another)"};
      } else if (method == "zip" || method == "zips" || method == "deflate") {
        // The method the input has, at the level asked for.
        spec.attribute("compression", method + ":" + std::to_string(compression.level));
      }
    }
    specs.push_back(spec);
  }
  const auto written = [&](std::size_t s) {
    return converted[s].empty() ? plate.parts[s].pixels.data() : converted[s].data();
  };
  const bool exifLost =
      WriteParts(run, path, std::move(made), specs, [&](OIIO::ImageOutput& out, std::size_t s) {
        if (format == "tiff" && specs[s].tile_width > 0 && specs[s].channelformats.empty() &&
            specs[s].tile_depth <= 1)
          return WriteTiffTiles(run, out, specs[s], written(s));
        return out.write_image(OIIO::TypeUnknown, written(s), OIIO::AutoStride, OIIO::AutoStride,
                               OIIO::AutoStride, Abandon, &run);
      });
  if (exifLost && !note && run.FirstTime("EXIF left out"))
    note = AboutFile{plate.path,
                     "warning: the result has none of its EXIF or GPS data: this build's TIFF "
                     "writer (OpenImageIO 2.4) could not write them"};
  return note;
}

void WriteMatte(Run& run, const std::string& path, const Plate& plate,
                const Compression& compression) {
  if (const std::string problem = ResultFormatProblem(path); !problem.empty())
    FailWith(path, problem);
  const Plate::Part& part = plate.parts[plate.keyed];
  const OIIO::ImageSpec& from = part.spec;
  const OIIO::TypeDesc type = from.channelformat(plate.alpha);
  const std::string format = FormatOf(path).name;
  const WrittenType written = WrittenSample(format, *SampleOf(type));
  if (!written.problem.empty()) FailWith(path, written.problem);
  OIIO::ImageSpec spec(from.width, from.height, 1, TypeOf(written.sample));
  spec.x = from.x;
  spec.y = from.y;
  spec.full_x = from.full_x;
  spec.full_y = from.full_y;
  spec.full_width = from.full_width;
  spec.full_height = from.full_height;
  if (const float aspect = from.get_float_attribute("PixelAspectRatio", 0.0f); aspect > 0.0f)
    spec.attribute("PixelAspectRatio", aspect);
  if (format == plate.format && spec.format == type)
    if (const int bits = StoredBits(from, type); bits > 0)
      spec.attribute("oiio:BitsPerSample", bits);
  std::vector<unsigned char> alpha(Product(spec.width, spec.height) * spec.format.size());
  CopyChannel(from.width, from.height, part.pixels.data() + ChannelOffset(from, plate.alpha), type,
              PixelBytes(from), alpha.data(), spec.format, spec.format.size());
  ApplyCompression(compression, format, spec);
  spec.attribute("oiio:UnassociatedAlpha", 1);
  WriteParts(run, path, OIIO::ImageOutput::create(path), {spec},
             [&](OIIO::ImageOutput& out, std::size_t) {
               return out.write_image(spec.format, alpha.data(), OIIO::AutoStride, OIIO::AutoStride,
                                      OIIO::AutoStride, Abandon, &run);
             });
}

std::string ResultFormatProblem(const std::string& path) {
  const Format format = FormatOf(path);
  if (format.name.empty()) return "cannot write this kind of file; write PNG, TIFF or EXR";
  if (ResultFormatNamed(format.name) != nullptr) return "";
  return FormatTitle(format.name) +
         (format.alpha ? " files cannot hold the result losslessly" : " files keep no alpha") +
         "; write PNG, TIFF or EXR";
}

void WriteImage(Run& run, const std::string& path, const FileImage& image,
                const Compression& compression) {
  const std::string format = FormatOf(path).name;
  if (const std::string problem = ResultFormatProblem(path); !problem.empty())
    FailWith(path, problem);
  const WrittenType written = WrittenSample(format, image.sample);
  if (!written.problem.empty()) FailWith(path, written.problem);
  const Sample sample = written.sample;
  const bool premultiplied = PremultipliedFormat(format) ? true
                             : StraightFormat(format)    ? false
                                                         : image.premultiplied;
  OIIO::ImageSpec spec(image.width, image.height, 4, TypeOf(sample));
  const bool unassociated = !premultiplied || StraightFormat(format);
  if (premultiplied == image.premultiplied) {
    // As the samples are, whole, so that the writer may compress its chunks on several threads;
    // a wider written type takes them as their fraction of full.
    WriteFile(run, path, spec, unassociated, compression, [&](OIIO::ImageOutput& out) {
      return out.write_image(TypeOf(image.sample), image.Data(), OIIO::AutoStride, OIIO::AutoStride,
                             OIIO::AutoStride, Abandon, &run);
    });
    return;
  }
  WithSample(sample, [&](auto zero) {
    using T = decltype(zero);
    WriteRows(run, path, spec, TypeOf(SampleTraits<T>::kSample), unassociated, compression,
              [&](int y, int count, unsigned char* rows) {
                FillRows(image, premultiplied, y, count, reinterpret_cast<T*>(rows));
              });
  });
}

void WriteImage(Run& run, const std::string& path, const hostsim::Image& image,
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
        p[Size(c)] = static_cast<float>(image.Deep() ? hostsim::Host16ToSixteen(v) : v);
      }
      file.SetPixel(Product(y, file.width) + Size(x), p);
    }
  WriteImage(run, path, file, compression);
}

void WriteOverCheckerboard(Run& run, const std::string& path, const hostsim::Image& image,
                           const Compression& compression) {
  constexpr int kSquare = 16;
  if (const std::string problem = ResultFormatProblem(path); !problem.empty())
    FailWith(path, problem);
  const int w = image.Width();
  const double full = image.FullValue();
  const OIIO::ImageSpec spec(w, image.Height(), 3,
                             TypeOf(WrittenSample(FormatOf(path).name, Sample::kUint8).sample));
  WriteRows(run, path, spec, OIIO::TypeDesc::UINT8, true, compression,
            [&](int y0, int count, unsigned char* rows) {
              for (int r = 0; r < count; ++r) {
                const int y = y0 + r;
                for (int x = 0; x < w; ++x) {
                  const double back = ((x / kSquare + y / kSquare) % 2 == 0) ? 0.40 : 0.60;
                  const double a = std::min(image.At(x, y, hostsim::kAlpha) / full, 1.0);
                  for (int c = 0; c < 3; ++c) {
                    const double v = std::min(image.At(x, y, c + 1) / full, 1.0);
                    rows[(Product(r, w) + Size(x)) * 3 + Size(c)] =
                        static_cast<std::uint8_t>(std::lround((v * a + back * (1 - a)) * 255));
                  }
                }
              }
            });
}

}  // namespace engine
