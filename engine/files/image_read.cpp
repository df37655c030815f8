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
                              : Trimmed(error)) +
               ")");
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
  if (!file.in) FailWith(path, "cannot read the image (" + Trimmed(OIIO::geterror()) + ")");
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
  if (const int bits = spec.get_int_attribute("oiio:BitsPerSample", 1);
      bits <= 0 || (file.format == "dpx" && !DpxBits(bits)))
    FailWith(path, where + "the file declares " + std::to_string(bits) +
                       " bits a sample, so its pixels cannot be read");
  if (file.format == "tiff" && spec.tile_width > 0 && WideSamples(spec))
    FailWith(path, where +
                       "a tiled TIFF of 64-bit samples, which this build's TIFF reader "
                       "(OpenImageIO 2.4) reads wrongly, so it is not keyed");
  if (const std::string model = UnkeyedColourModel(spec, file.format); !model.empty())
    FailWith(path, where + "its colour model is " + model +
                       ", not RGB or grey; only RGB and grey images are keyed");
  if (TornDpxRows(spec, file.format))
    FailWith(path, where + "a 10-bit DPX whose rows of " + std::to_string(spec.width) + " x " +
                       std::to_string(spec.nchannels) +
                       " samples end inside a 32-bit word: this build's DPX reader loses the "
                       "last samples of each such row, so it is not keyed");
  // A header may claim far more than the file can hold: such a file is cut short (or made
  // to look large), and is refused before its pixels are allocated.
  const std::uint64_t needs =
      std::max(MinimumFileBytes(spec, file.format),
               file.format == "dpx" ? DpxMinimumBytes(path, spec, s) : std::uint64_t{0});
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
  plate.premultiplied = plate.alpha >= 0 ? keyed.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0
                                         : PremultipliedFormat(plate.format);
  if (options.premultiplied) {
    plate.premultiplied = *options.premultiplied;
    plate.conventionGiven = true;
  }
}

// Every image's pixels into the plate's parts, whole in the file's own types, so that the reader
// may decode its chunks on several threads and nothing is converted; a TIFF piece by piece.
// OpenImageIO 2.4's TIFF reader inflates the strips (or tiles) of one call on its pool, whatever
// threads it is given, and when one of them fails (a cut file) frees the compressed data while
// the others are still being inflated from it: a TIFF is read one tile or row a call, on the
// calling thread. (A batch gives every worker one codec thread anyway.)
void ReadPixels(Run& run, OpenFile& file, const std::string& path, Plate& plate) {
  const bool pieceByPiece = file.format == "tiff";
  file.in->threads(pieceByPiece ? 1 : run.CodecThreads());
  plate.parts.resize(file.specs.size());
  for (std::size_t s = 0; s < file.specs.size(); ++s) {
    Plate::Part& part = plate.parts[s];
    part.spec = file.specs[s];
    // Zero as made (ZeroAsMade).
    part.pixels.resize(Product(part.spec.width, part.spec.height) * PixelBytes(part.spec));
    if (pieceByPiece) {
      ReadPieceByPiece(run, *file.in, path, static_cast<int>(s), part);
      continue;
    }
    CheckRead(run, *file.in, path,
              file.in->read_image(static_cast<int>(s), 0, 0, part.spec.nchannels, OIIO::TypeUnknown,
                                  part.pixels.data(), OIIO::AutoStride, OIIO::AutoStride,
                                  OIIO::AutoStride, Abandon, &run));
  }
}

}  // namespace

bool TornDpxRows(const OIIO::ImageSpec& spec, const std::string& format) {
  return format == "dpx" && spec.get_int_attribute("oiio:BitsPerSample", 0) == 10 &&
         static_cast<std::int64_t>(spec.width) * spec.nchannels % 3 != 0;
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
