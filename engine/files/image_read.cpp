// Reading: a file's every image into a plate, each header checked before its pixels are
// allocated, and the part and layer keyed chosen.
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/formats.h"
#include "files/image_io.h"
#include "files/image_io_internal.h"
#include "system/messages.h"
#include "system/run.h"
#include "system/sizes.h"

namespace engine {

namespace {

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
                              : Trimmed(error, path)) +
               ")");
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
  // Appended, not assigned: GCC 12 at -O3 takes the assignment of a literal here for an
  // overlapping copy (a false -Werror=restrict).
  channels.alphaName.push_back('A');
  return channels;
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

// The first bytes of the file, as hexadecimal and as text (any byte that is not printable
// ASCII as a dot), for saying what a file that is no image holds: "25 50 44 46, \"%PDF\"".
std::string FirstBytes(const std::string& path) {
  constexpr std::size_t kShown = 8;
  std::array<char, kShown> bytes{};
  std::ifstream file(path, std::ios::binary);
  file.read(bytes.data(), static_cast<std::streamsize>(kShown));
  const auto count = static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0));
  std::string hex, text;
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    constexpr char kDigits[] = "0123456789abcdef";
    if (!hex.empty()) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
    text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
  }
  return hex + ", \"" + text + "\"";
}

// Why no reader opened the file, in plain words. OpenImageIO 2.4 names the file in its own
// words (a private temporary's path, for the standard input), and says an empty file or one no
// reader knows no plainer than "could not find a format reader".
std::string Unopened(const std::string& path, const std::string& error) {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(path, ignored) &&
      std::filesystem::file_size(path, ignored) == 0)
    return "the file is empty";
  if (error.find("could not find a format reader") != std::string::npos)
    return "holds no image this build reads (its first bytes: " + FirstBytes(path) + ")";
  return "cannot read the image (" + Trimmed(error, path) + ")";
}

// A file open for reading, with the header of every image in it.
struct OpenFile {
  std::unique_ptr<OIIO::ImageInput> in;
  std::vector<OIIO::ImageSpec> specs;
  std::string format;  // the reader's name for it
};

OpenFile Open(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    FailWith(path, error ? PlainReason(error) : "no such file");
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  OpenFile file;
  bool mipmapped = false;
  {
    const std::lock_guard<std::mutex> lock(gHeaderMutex);
    file.in = OIIO::ImageInput::open(path, &config);
    // Every image's header, under the lock, as the first one's.
    for (int s = 0; file.in && file.in->seek_subimage(s, 0); ++s) {
      file.specs.push_back(file.in->spec());
      if (file.in->seek_subimage(s, 1)) mipmapped = true;
    }
    if (file.in) file.in->geterror();  // the failed seek's word that there is no more
  }
  if (!file.in) FailWith(path, Unopened(path, OIIO::geterror()));
  if (file.specs.empty()) FailWith(path, "the file holds no image");
  if (mipmapped)
    FailWith(path, "holds MIP levels; its first level alone would be written, so it is not keyed");
  file.format = file.in->format_name();
  return file;
}

// Image `s` of the file refused where its reader or a host cannot take it, before any pixel is
// allocated. `holds` is the file's size, where known.
void CheckHeader(const std::string& path, const OpenFile& file, std::size_t s, std::uint64_t limit,
                 std::optional<std::uint64_t> holds) {
  const OIIO::ImageSpec& spec = file.specs[s];
  const std::string where = file.specs.size() > 1 ? "image " + PartName(spec, s) + ": " : "";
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
  if (const int bits = spec.get_int_attribute("oiio:BitsPerSample", 1); bits <= 0)
    FailWith(path, where + "the file declares " + std::to_string(bits) +
                       " bits a sample, so its pixels cannot be read");
  // What this build's reader of the format reads wrongly (its row of formats.h).
  if (const ResultFormat* facts = ResultFormatNamed(file.format);
      facts != nullptr && facts->reading.refusal != nullptr)
    if (const std::string refusal = facts->reading.refusal(spec); !refusal.empty())
      FailWith(path, where + refusal);
  // A header may claim far more than the file can hold: such a file is cut short (or made
  // to look large), and is refused before its pixels are allocated.
  const std::uint64_t needs = LeastFileBytes(path, spec, file.format, s);
  if (holds && *holds < needs)
    FailWith(path, "the file is cut short: its " + size + " pixels need at least " +
                       std::to_string(needs) + " bytes, it has " + std::to_string(*holds));
}

// The part keyed and its layer: the part asked for, else the first that holds the layer, colour
// by its names in any part before channels that are colour only by their place.
std::pair<std::size_t, LayerChannels> ChooseKeyed(const std::string& path,
                                                  const std::vector<OIIO::ImageSpec>& specs,
                                                  const ReadOptions& options) {
  std::optional<std::size_t> keyed;
  std::optional<LayerChannels> layer;
  if (!options.part.empty()) {
    keyed = PartAsked(specs, options.part);
    if (!keyed)
      FailWith(path, "has no image " + options.part + " (it holds " + std::to_string(specs.size()) +
                         (specs.size() == 1 ? " image" : " images, numbered from 0") + ")");
    layer = ChooseLayer(specs[*keyed], options.layer, true);
  } else {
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
  return {*keyed, *layer};
}

// Whether the keyed part's colour is stored premultiplied: as the user said, else as its alpha
// is marked; without alpha the two conventions are one, and the result's alpha is then its
// format's.
void TakeConvention(Plate& plate, const OIIO::ImageSpec& keyed, const ReadOptions& options) {
  plate.premultiplied =
      plate.alpha >= 0 ? keyed.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0
                       : ConventionIs(ResultFormatNamed(plate.format), Convention::kPremultiplied);
  if (options.premultiplied) {
    plate.premultiplied = *options.premultiplied;
    plate.conventionGiven = true;
  }
}

// Every image's pixels into the plate's parts, whole in the file's own types, so that the reader
// may decode its chunks on several threads and nothing is converted; or piece by piece where
// the format's reader needs it (its row of formats.h). A batch gives every worker one codec
// thread anyway.
void ReadPixels(Run& run, OpenFile& file, const std::string& path, Plate& plate) {
  const ResultFormat* facts = ResultFormatNamed(file.format);
  const bool pieceByPiece = facts != nullptr && facts->reading.pieceByPiece;
  const auto ownDecode = facts != nullptr ? facts->reading.ownDecode : nullptr;
  plate.parts.resize(file.specs.size());
  for (std::size_t s = 0; s < file.specs.size(); ++s) {
    Plate::Part& part = plate.parts[s];
    part.spec = file.specs[s];
    // Zero as made (ZeroAsMade).
    part.pixels.resize(Product(part.spec.width, part.spec.height) * PixelBytes(part.spec));
    const int image = static_cast<int>(s);
    if (ownDecode != nullptr &&
        ownDecode(run, path, image, part.spec, part.pixels, run.CodecThreads()))
      continue;
    file.in->threads(pieceByPiece ? 1 : run.CodecThreads());
    if (pieceByPiece) {
      ReadPieceByPiece(run, *file.in, path, image, part);
      continue;
    }
    CheckRead(
        run, *file.in, path,
        file.in->read_image(image, 0, 0, part.spec.nchannels, OIIO::TypeUnknown, part.pixels.data(),
                            OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride, Abandon, &run));
  }
}

}  // namespace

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
  OpenFile file = Open(path);
  const std::uint64_t limit = options.maxPixels > 0 ? options.maxPixels : DefaultMaxPixels(1);
  std::error_code error;
  const std::uint64_t holds = std::filesystem::file_size(path, error);
  for (std::size_t s = 0; s < file.specs.size(); ++s)
    CheckHeader(path, file, s, limit, error ? std::nullopt : std::optional(holds));
  Plate plate;
  plate.path = path;
  plate.format = file.format;
  const auto [keyed, layer] = ChooseKeyed(path, file.specs, options);
  plate.keyed = keyed;
  plate.colour = layer.colour;
  plate.alpha = layer.alpha;
  plate.alphaName = layer.alphaName;
  TakeConvention(plate, file.specs[plate.keyed], options);
  ReadPixels(run, file, path, plate);
  return plate;
}

}  // namespace engine
