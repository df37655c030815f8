#include "files/formats.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <utility>

#include "files/png_read.h"
#include "files/tiff_strips.h"
#include "files/written_by_name.h"
#include "system/messages.h"
#include "system/sizes.h"

namespace engine {

namespace {

// --- The types each format holds -----------------------------------------------------------------

WrittenType Refused(std::string problem) {
  return {Sample::kUint8, std::move(problem)};
}

WrittenType InPng(Sample sample) {
  switch (sample) {
    case Sample::kUint8:
    case Sample::kUint16:
      return {sample, ""};
    case Sample::kHalf:
    case Sample::kFloat:
    case Sample::kDouble:
      return Refused("PNG holds no floating-point samples; write EXR or TIFF");
    case Sample::kInt8:
    case Sample::kInt16:
      return Refused("PNG holds no signed samples; write TIFF or EXR");
    case Sample::kInt32:
      return Refused("PNG holds no signed samples; write TIFF");
    case Sample::kUint32:
      break;
  }
  return Refused("PNG holds no 32-bit samples; write TIFF or EXR");
}

WrittenType InExr(Sample sample) {
  switch (sample) {
    case Sample::kUint8:
    case Sample::kInt8:
      return {Sample::kHalf, ""};
    case Sample::kUint16:
    case Sample::kInt16:
      return {Sample::kFloat, ""};
    case Sample::kInt32:
      return Refused("EXR holds no signed 32-bit samples; write TIFF");
    case Sample::kDouble:
      return Refused("EXR holds no 64-bit samples; write TIFF");
    default:
      return {sample, ""};
  }
}

WrittenType InDpx(Sample sample) {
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
WrittenType InTiff(Sample sample) {
  return {sample == Sample::kHalf ? Sample::kFloat : sample, ""};
}

// --- What a file of each format needs at least --------------------------------------------------

// The bytes of `spec`'s pixels at `bitsPerPixel`.
std::uint64_t DataBytes(const OIIO::ImageSpec& spec, std::uint64_t bitsPerPixel) {
  return Product(spec.width, spec.height, std::max(spec.depth, 1)) * bitsPerPixel / 8;
}

// The bytes of `spec`'s pixels as the file says it stores them; palette files store one index a
// pixel.
std::uint64_t StoredDataBytes(const OIIO::ImageSpec& spec) {
  const bool palette = spec.get_int_attribute("tiff:PhotometricInterpretation", -1) == 3;
  return DataBytes(
      spec, palette ? Size(spec.get_int_attribute("oiio:BitsPerSample", 8))
                    : Product(spec.nchannels,
                              spec.get_int_attribute("oiio:BitsPerSample",
                                                     static_cast<int>(spec.format.size() * 8))));
}

// Deflate's best ratio is 1032 to 1; the least is half of what that gives (and half of every
// byte, uncompressed), for packed and subsampled samples.
std::uint64_t Deflated(std::uint64_t data) {
  return data / 1032 / 2;
}

bool DeflateMethod(const std::string& method) {
  return method == "zip" || method == "zips" || method == "deflate";
}

// Where a file's compression attribute says zip (or deflate), or none for the formats that name
// it so.
std::uint64_t ByCompression(const OIIO::ImageSpec& spec, bool noneStores) {
  const std::string compression = spec.get_string_attribute("compression");
  if (noneStores && compression == "none") return StoredDataBytes(spec) / 2;
  if (DeflateMethod(compression)) return Deflated(StoredDataBytes(spec));
  return 0;
}

// The common PNG inflated whole, a few times quicker than libpng's stream (png_read.h).
bool ReadCommonPng(const Run&, const std::string& path, int, const OIIO::ImageSpec& spec,
                   std::span<unsigned char> pixels, int) {
  if (!spec.channelformats.empty() ||
      (spec.format != OIIO::TypeDesc::UINT8 && spec.format != OIIO::TypeDesc::UINT16))
    return false;
  const PngDecode png = ReadPng(
      path, {spec.width, spec.height, spec.nchannels, static_cast<int>(spec.format.size() * 8)},
      pixels);
  if (png.how == PngDecode::kDamaged) FailWith(path, "cannot read the pixels (" + png.reason + ")");
  return png.how == PngDecode::kDecoded;
}

// PNG always deflates, and may store one bit a pixel.
std::uint64_t PngLeastBytes(const std::string&, const OIIO::ImageSpec& spec, std::size_t) {
  return Deflated(DataBytes(spec, 1));
}

std::uint64_t TiffOrExrLeastBytes(const std::string&, const OIIO::ImageSpec& spec, std::size_t) {
  return ByCompression(spec, true);
}

// Where the image element's data begins, and its samples, a 32-bit word holding three 10-bit
// samples where they are filled; 0 where the header cannot be read. OpenImageIO 2.4 reads a DPX
// cut short without a word.
std::uint64_t DpxElementBytes(const std::string& path, const OIIO::ImageSpec& spec,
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

// DPX stores every byte.
std::uint64_t DpxLeastBytes(const std::string& path, const OIIO::ImageSpec& spec,
                            std::size_t element) {
  return std::max(StoredDataBytes(spec) / 2, DpxElementBytes(path, spec, element));
}

// --- What each format's reader reads wrongly
// ------------------------------------------------------

// OpenImageIO 2.4's DPX reader leaves the last samples of a 10-bit row unread when the row's
// samples do not fill its last 32-bit word (three to a word).
bool DpxTornRows(const OIIO::ImageSpec& spec) {
  return spec.get_int_attribute("oiio:BitsPerSample", 0) == 10 &&
         static_cast<std::int64_t>(spec.width) * spec.nchannels % 3 != 0;
}

std::string DpxRefusal(const OIIO::ImageSpec& spec) {
  // The sample sizes a DPX may declare; OpenImageIO 2.4 reads others as made-up doubles.
  const int bits = spec.get_int_attribute("oiio:BitsPerSample", 1);
  if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 && bits != 64)
    return "the file declares " + std::to_string(bits) +
           " bits a sample, so its pixels cannot be read";
  if (DpxTornRows(spec))
    return "a 10-bit DPX whose rows of " + std::to_string(spec.width) + " x " +
           std::to_string(spec.nchannels) +
           " samples end inside a 32-bit word: this build's DPX reader loses the last samples of "
           "each such row, so it is not keyed";
  return "";
}

// The colour model of a TIFF whose samples OpenImageIO gives as RGB or grey although they are
// not (CMYK is converted on reading and would be written back as four inks holding R, G, B and
// the key), or whose channels are not colour at all; empty for the models that are keyed.
std::string UnkeyedTiffColourModel(const OIIO::ImageSpec& spec) {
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

std::string TiffRefusal(const OIIO::ImageSpec& spec) {
  // OpenImageIO 2.4's TIFF reader reads 64-bit samples only in whole strips, and not in tiles
  // at all.
  if (spec.tile_width > 0 && WideSamples(spec))
    return "a tiled TIFF of 64-bit samples, which this build's TIFF reader (OpenImageIO 2.4) "
           "reads wrongly, so it is not keyed";
  if (const std::string model = UnkeyedTiffColourModel(spec); !model.empty())
    return "its colour model is " + model + ", not RGB or grey; only RGB and grey images are keyed";
  return "";
}

// --- How each format's writer is asked for a compression
// ------------------------------------------

// libpng's row filter flags, as OpenImageIO's "png:filter" takes them.
constexpr int kPngFilterNone = 0x08;
constexpr int kPngFilterUp = 0x20;

void PngCompression(const Compression& compression, OIIO::ImageSpec& spec) {
  const int level = compression.level;
  spec.attribute("png:compressionLevel", level);
  // Filters only help the deflater; stored rows are best left as they are.
  if (level == 0)
    spec.attribute("png:filter", kPngFilterNone);
  else if (compression.quickFilter)
    spec.attribute("png:filter", kPngFilterUp);
}

void ZipCompression(const Compression& compression, OIIO::ImageSpec& spec) {
  const int level = compression.level;
  spec.attribute("compression", level == 0 ? std::string("none") : "zip:" + std::to_string(level));
}

// The nearest lossless compression for a lossy one of EXR or TIFF; empty for a lossless one.
std::string LosslessForExrOrTiff(const std::string& compression, const OIIO::ImageSpec& spec) {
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

// --- The table --------------------------------------------------------------------------------

constexpr std::array<std::string_view, 1> kPngExtensions = {"png"};
constexpr std::array<std::string_view, 6> kTiffExtensions = {"tif", "tiff", "tx",
                                                             "env", "sm",   "vsm"};
constexpr std::array<std::string_view, 3> kExrExtensions = {"exr", "sxr", "mxr"};
constexpr std::array<std::string_view, 1> kDpxExtensions = {"dpx"};

// OpenImageIO 2.4's DPX writer holds one, three or four channels, and aborts the process on two.
constexpr std::array<int, 3> kDpxChannelCounts = {1, 3, 4};
// How the input's rows and image were padded, not what the result is.
constexpr std::array<std::string_view, 2> kDpxLayout = {"dpx:EndOfLinePadding",
                                                        "dpx:EndOfImagePadding"};

// EXR and DPX premultiplied (DPX says nothing of it, and is read so), PNG straight, TIFF as its
// alpha's tag says. Every one of their writers holds alpha and writes through a proxy. The
// quirks are OpenImageIO 2.4's:
// - TIFF is read one tile or row a call, on the calling thread (ReadPieceByPiece): its reader
//   inflates the strips (or tiles) of one call on its pool, whatever threads it is given, and
//   when one of them fails (a cut file) frees the compressed data while the others are still
//   being inflated from it.
// - TIFF tiles (WriteWholeTiles): its writer, given a region, copies the short tiles at the
//   right and bottom edges wrongly when given TypeUnknown, and pads them with whatever its own
//   buffer held whatever the type; given a whole tile it writes that as it is.
// - TIFF with EXIF: its writer writes a broken file through a proxy when it adds an EXIF
//   directory (for EXIF and GPS data, and for sRGB), so such files are written by name.
// - EXR parts some tiled and some in scanlines: its writer fails, or crashes when a tiled part
//   comes first.
// - PNG: its writer keeps no orientation (it writes no EXIF).
// - DPX orientation: its writer records orientations 3 and 4 as each other and those that turn
//   by 90 degrees with the width and height swapped, so that its reader reads other pixels.
// - DPX grey with alpha: its writer holds one, three or four channels (above).
// - DPX 10-bit rows that end inside a word: its reader loses their ends; a result that would
//   have such rows (a 10-bit input that gained alpha) is written in 16 bits, which hold the
//   same values.
const std::array<ResultFormat, 4> kResultFormats = {{
    {.name = "png",
     .extensions = kPngExtensions,
     .convention = Convention::kStraight,
     .severalImages = false,
     .typePerChannel = false,
     .mostChannels = 4,
     .tiles = false,
     .written = InPng,
     .reading = {.ownDecode = ReadCommonPng, .leastBytes = PngLeastBytes},
     .writing = {.compress = PngCompression, .turnLost = "which PNG cannot record"}},
    {.name = "tiff",
     .extensions = kTiffExtensions,
     .convention = Convention::kAsTagged,
     .severalImages = true,
     .typePerChannel = false,
     .mostChannels = 0,
     .tiles = true,
     .written = InTiff,
     // OpenImageIO 2.4 deflates zip strips through zlib's whole-buffer calls only when it has
     // two threads for them (on its pool).
     .reading = {.pieceByPiece = true,
                 .ownDecode = ReadDeflatedStrips,
                 .refusal = TiffRefusal,
                 .leastBytes = TiffOrExrLeastBytes},
     .writing = {.leastThreads = 2,
                 .compress = ZipCompression,
                 .keepsOwnCompression = true,
                 .lossless = LosslessForExrOrTiff,
                 .wholeTiles = true,
                 .exifByName = true}},
    {.name = "openexr",
     .extensions = kExrExtensions,
     .convention = Convention::kPremultiplied,
     .severalImages = true,
     .typePerChannel = true,
     .mostChannels = 0,
     .tiles = true,
     .written = InExr,
     .reading = {.leastBytes = TiffOrExrLeastBytes},
     .writing = {.compress = ZipCompression,
                 .keepsOwnCompression = true,
                 .lossless = LosslessForExrOrTiff,
                 .mixedTilingRefused = true,
                 .severalImagesProblem = ExrPartsProblem}},
    {.name = "dpx",
     .extensions = kDpxExtensions,
     .convention = Convention::kPremultiplied,
     .severalImages = false,
     .typePerChannel = false,
     .mostChannels = 4,
     .tiles = false,
     .written = InDpx,
     .reading = {.refusal = DpxRefusal, .tornRows = DpxTornRows, .leastBytes = DpxLeastBytes},
     .writing = {.keepsOwnCompression = true,
                 .channelCounts = kDpxChannelCounts,
                 .channelCountsSaid = "one, three or four channels (grey, RGB, RGBA)",
                 .greyAlphaAsRgba = "dpx:ImageDescriptor",
                 .inputLayout = kDpxLayout,
                 .turnLost = "which this build's DPX writer (OpenImageIO 2.4) records wrongly"}},
}};

}  // namespace

const ResultFormat* ResultFormatNamed(std::string_view name) {
  for (const ResultFormat& format : kResultFormats)
    if (format.name == name) return &format;
  return nullptr;
}

std::span<const ResultFormat> ResultFormats() {
  return kResultFormats;
}

std::string FormatTitle(std::string_view name) {
  if (name == "openexr") return "EXR";
  if (name == "targa") return "TGA";
  if (name == "jpeg2000") return "JPEG 2000";
  if (name == "webp") return "WebP";
  std::string title(name);
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return title;
}

std::string ResultFormatList() {
  std::string list;
  for (std::size_t i = 0; i < kResultFormats.size(); ++i) {
    if (i > 0) list += i + 1 == kResultFormats.size() ? " or " : ", ";
    list += FormatTitle(kResultFormats[i].name);
  }
  return list;
}

ResultTarget ResultTargetFor(const std::string& path) {
  ResultTarget target;
  target.path = path;
  // OpenImageIO finds a writer by the name's extension, in any case.
  const std::string extension = OIIO::Strutil::lower(OIIO::Filesystem::extension(path, false));
  for (const ResultFormat& format : kResultFormats)
    if (std::find(format.extensions.begin(), format.extensions.end(), extension) !=
        format.extensions.end()) {
      target.format = format.name;
      target.facts = &format;
      return target;
    }
  // Any other name is OpenImageIO's to place (a name without an extension is taken as a
  // format's), for the message.
  const std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  if (!out) {
    OIIO::geterror();  // nothing is kept pending for the next file
    target.problem = "cannot write this kind of file; write " + ResultFormatList();
    return target;
  }
  target.format = out->format_name();
  target.facts = ResultFormatNamed(target.format);
  if (target.facts == nullptr)
    target.problem = FormatTitle(target.format) +
                     (out->supports("alpha") ? " files cannot hold the result losslessly"
                                             : " files keep no alpha") +
                     "; write " + ResultFormatList();
  return target;
}

std::string ResultFormatProblem(const std::string& path) {
  return ResultTargetFor(path).problem;
}

std::uint64_t LeastFileBytes(const std::string& path, const OIIO::ImageSpec& spec,
                             std::string_view format, std::size_t image) {
  if (const ResultFormat* facts = ResultFormatNamed(format);
      facts != nullptr && facts->reading.leastBytes != nullptr)
    return facts->reading.leastBytes(path, spec, image);
  return ByCompression(spec, false);
}

bool WideSamples(const OIIO::ImageSpec& spec) {
  for (int c = 0; c < spec.nchannels; ++c)
    if (spec.channelformat(c).size() > 4) return true;
  return false;
}

}  // namespace engine
