// Every pixel bandkey writes was read: files made here with each format's own library (libtiff,
// libpng, OpenEXR; DPX, which has none, through OpenImageIO) and mutants of them are keyed with a
// key that keeps every alpha as it is, and the result, read back with the same library, must
// hold the input's samples bit for bit, as that library decodes them. A file the library cannot
// read must be refused; a file the command keys must be one the library reads.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputPart.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/bandkey_command.h"

namespace {

namespace fs = std::filesystem;
using bandkey_test::Bytes;
using bandkey_test::Lines;
using bandkey_test::Outcome;
using bandkey_test::RunBandkey;

// The half samples of OpenEXR slices are read in place from 32-bit slots.
static_assert(std::endian::native == std::endian::little);

// Every pixel's alpha is multiplied by 1 and so stays as it is; colour is left as stored.
const char* const kKeepEverything =
    " --straight --channel luminance --black-point 0 --white-point 255 --black-softness 0 "
    "--white-softness 0";

// More samples than any fixture holds many times over: a mutated header claiming more is not
// read by the test's own readers.
constexpr std::uint64_t kMostSamples = std::uint64_t{1} << 26;

// --- Pictures: a file's images as its own library decodes them -----------------------------------

enum class Kind { kU8, kU16, kU32, kHalf, kFloat };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kU8:
      return "uint8";
    case Kind::kU16:
      return "uint16";
    case Kind::kU32:
      return "uint32";
    case Kind::kHalf:
      return "half";
    case Kind::kFloat:
      return "float";
  }
  return "?";
}

// The bits of 1.0 or of an integer type's largest code: the alpha a file without one gains.
std::uint32_t FullBits(Kind k) {
  switch (k) {
    case Kind::kU8:
      return 0xff;
    case Kind::kU16:
      return 0xffff;
    case Kind::kU32:
      return 0xffffffff;
    case Kind::kHalf:
      return 0x3c00;
    case Kind::kFloat:
      return 0x3f800000;
  }
  return 0;
}

struct Channel {
  std::string name;  // EXR's own; the place of the sample in the pixel for the other formats
  Kind kind = Kind::kU8;
  std::vector<std::uint32_t> bits;  // each sample's bits, row after row
};

// One image of a file (a TIFF page, an EXR part) over its data window.
struct Picture {
  std::string name;  // an EXR part's
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<Channel> channels;
};

struct Decoded {
  std::vector<Picture> images;
  std::string error;       // the library's: empty when it read every pixel
  bool unchecked = false;  // a file the test's reader does not decode (error says what)
  std::string notes;       // what the library said that is not about the pixels
};

Decoded Failed(std::string error) {
  Decoded d;
  d.error = std::move(error);
  return d;
}
Decoded Unchecked(std::string what) {
  Decoded d = Failed(std::move(what));
  d.unchecked = true;
  return d;
}

Decoded One(Picture p) {
  Decoded d;
  d.images.push_back(std::move(p));
  return d;
}

std::string Value(Kind k, std::uint32_t bits) {
  std::ostringstream s;
  if (k == Kind::kFloat) {
    s << std::bit_cast<float>(bits) << " (0x" << std::hex << bits << ")";
  } else if (k == Kind::kHalf) {
    s << "half 0x" << std::hex << bits;
  } else {
    s << bits;
  }
  return s.str();
}

// What differs between the input and the result, each as a line; none when the result holds
// every sample of the input and, in the one channel it may have gained, full alpha.
std::vector<std::string> Differences(const Decoded& input, const Decoded& result) {
  std::vector<std::string> said;
  if (input.images.size() != result.images.size()) {
    said.push_back(std::to_string(input.images.size()) + " images in, " +
                   std::to_string(result.images.size()) + " out");
    return said;
  }
  int gained = 0;
  for (std::size_t i = 0; i < input.images.size(); ++i) {
    const Picture& in = input.images[i];
    const Picture& out = result.images[i];
    const std::string where = "image " + std::to_string(i) + (in.name.empty() ? "" : " " + in.name);
    if (in.name != out.name || in.x != out.x || in.y != out.y || in.width != out.width ||
        in.height != out.height) {
      said.push_back(where + ": " + std::to_string(in.width) + " x " + std::to_string(in.height) +
                     " at " + std::to_string(in.x) + "," + std::to_string(in.y) + " became " +
                     out.name + " " + std::to_string(out.width) + " x " +
                     std::to_string(out.height) + " at " + std::to_string(out.x) + "," +
                     std::to_string(out.y));
      continue;
    }
    for (const Channel& c : out.channels) {
      const auto was = std::find_if(in.channels.begin(), in.channels.end(),
                                    [&](const Channel& d) { return d.name == c.name; });
      if (was != in.channels.end()) continue;
      ++gained;
      const std::uint32_t full = FullBits(c.kind);
      const auto n =
          std::count_if(c.bits.begin(), c.bits.end(), [&](std::uint32_t b) { return b != full; });
      if (n > 0)
        said.push_back(where + ": the gained channel " + c.name + " is not full alpha in " +
                       std::to_string(n) + " samples");
    }
    for (const Channel& c : in.channels) {
      const auto now = std::find_if(out.channels.begin(), out.channels.end(),
                                    [&](const Channel& d) { return d.name == c.name; });
      if (now == out.channels.end()) {
        said.push_back(where + ": channel " + c.name + " is gone");
        continue;
      }
      if (now->kind != c.kind) {
        said.push_back(where + ": channel " + c.name + " was " + KindName(c.kind) + ", is " +
                       KindName(now->kind));
        continue;
      }
      std::size_t wrong = 0, first = 0;
      for (std::size_t s = 0; s < c.bits.size(); ++s)
        if (c.bits[s] != now->bits[s] && wrong++ == 0) first = s;
      if (wrong == 0) continue;
      const auto w = static_cast<std::size_t>(in.width);
      said.push_back(where + ": channel " + c.name + " differs in " + std::to_string(wrong) +
                     " of " + std::to_string(c.bits.size()) + " samples, first at (" +
                     std::to_string(in.x + static_cast<int>(first % w)) + ", " +
                     std::to_string(in.y + static_cast<int>(first / w)) + "): read " +
                     Value(c.kind, c.bits[first]) + ", written " + Value(c.kind, now->bits[first]));
    }
  }
  if (gained > 1) said.push_back(std::to_string(gained) + " channels gained; alpha is one");
  return said;
}

// --- A deterministic pattern -------------------------------------------------------------------

std::uint32_t Mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352d;
  v ^= v >> 15;
  v *= 0x846ca68b;
  return v ^ (v >> 16);
}

float PatternFloat(std::uint32_t h) {
  // Below 0, above 1 and within, on a few hundred steps: what the key clips and what it reads.
  return static_cast<float>(h % 1750) / 1000.0f - 0.25f;
}

std::uint32_t PatternBits(Kind k, std::uint32_t h) {
  switch (k) {
    case Kind::kU8:
      return h & 0xff;
    case Kind::kU16:
      return h & 0xffff;
    case Kind::kU32:
      return h;
    case Kind::kHalf:
      return Imath::half(PatternFloat(h)).bits();
    case Kind::kFloat:
      return std::bit_cast<std::uint32_t>(PatternFloat(h));
  }
  return 0;
}

// Channels named by their place, as TIFF, PNG and DPX have them.
Picture Pattern(int width, int height, int channels, Kind kind, std::uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  for (int c = 0; c < channels; ++c) {
    Channel ch{std::to_string(c), kind, {}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        ch.bits.push_back(PatternBits(
            kind, Mix(seed * 0x9e3779b9u + static_cast<std::uint32_t>((y * width + x) * 8 + c))));
    p.channels.push_back(std::move(ch));
  }
  return p;
}

std::size_t KindBytes(Kind k) {
  return k == Kind::kU8 ? 1 : (k == Kind::kU16 || k == Kind::kHalf) ? 2 : 4;
}

void PutSample(unsigned char* to, Kind k, std::uint32_t bits) {
  if (KindBytes(k) == 1) {
    *to = static_cast<unsigned char>(bits);
  } else if (KindBytes(k) == 2) {
    const auto v = static_cast<std::uint16_t>(bits);
    std::memcpy(to, &v, 2);
  } else {
    std::memcpy(to, &bits, 4);
  }
}

std::uint32_t GetSample(const unsigned char* from, Kind k) {
  if (KindBytes(k) == 1) return *from;
  if (KindBytes(k) == 2) {
    std::uint16_t v;
    std::memcpy(&v, from, 2);
    return v;
  }
  std::uint32_t v;
  std::memcpy(&v, from, 4);
  return v;
}

// --- TIFF through libtiff ----------------------------------------------------------------------

struct TiffLayout {
  int tile = 0;          // square tiles of this size; 0 for strips
  int rowsPerStrip = 0;  // 0: the whole image in one strip
  bool separate = false;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;
  std::uint16_t alpha = 0;        // EXTRASAMPLE_UNASSALPHA or _ASSOCALPHA on the last channel
  std::uint16_t photometric = 0;  // 0: RGB for three channels or more, else grey
  bool bigEndian = false;
};

int TiffMessage(TIFF*, void* said, const char* module, const char* format, va_list args) {
  auto& text = *static_cast<std::string*>(said);
  if (text.empty()) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    text = std::string(module != nullptr ? module : "libtiff") + ": " + line;
  }
  return 1;  // said; the global handler stays quiet
}
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// A libtiff handle whose errors are kept in `error` and whose warnings are dropped.
struct TiffFile {
  TiffFile(const std::string& path, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffMessage, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 << 20);
    tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
  }
  ~TiffFile() {
    if (tif != nullptr) TIFFClose(tif);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  TIFF* tif = nullptr;
  std::string error;
};

// Fills each strip or tile from the picture; the pad beyond the image's edge is not zero, so a
// reader that takes it shows.
void WriteTiff(const std::string& path, const Picture& p, const TiffLayout& layout) {
  TiffFile file(path, layout.bigEndian ? "wb" : "w");
  ASSERT_NE(file.tif, nullptr) << file.error;
  TIFF* tif = file.tif;
  const Kind kind = p.channels.front().kind;
  const auto spp = static_cast<std::uint16_t>(p.channels.size());
  const auto bytes = KindBytes(kind);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bytes * 8));
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
               kind == Kind::kFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               layout.photometric != 0 ? layout.photometric
               : spp >= 3              ? PHOTOMETRIC_RGB
                                       : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
  if (layout.alpha != 0) {
    const std::uint16_t extra[] = {layout.alpha};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const int planes = layout.separate ? spp : 1;
  const std::size_t perPixel = layout.separate ? 1 : spp;
  // A block of `w` x `h` pixels from (x0, y0) of plane `plane`, rows of `stride` pixels.
  const auto block = [&](int x0, int y0, int w, int h, int stride, int plane) {
    std::vector<unsigned char> b(
        static_cast<std::size_t>(stride) * static_cast<std::size_t>(h) * perPixel * bytes, 0x5a);
    for (int y = 0; y < h && y0 + y < p.height; ++y)
      for (int x = 0; x < w && x0 + x < p.width; ++x)
        for (std::size_t c = 0; c < perPixel; ++c) {
          const std::size_t channel = layout.separate ? static_cast<std::size_t>(plane) : c;
          const auto at = static_cast<std::size_t>((y0 + y) * p.width + x0 + x);
          PutSample(b.data() + ((static_cast<std::size_t>(y * stride + x)) * perPixel + c) * bytes,
                    kind, p.channels[channel].bits[at]);
        }
    return b;
  };
  if (layout.tile > 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(layout.tile));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(layout.tile));
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < p.height; y += layout.tile)
        for (int x = 0; x < p.width; x += layout.tile) {
          std::vector<unsigned char> b = block(x, y, layout.tile, layout.tile, layout.tile, plane);
          ASSERT_GE(TIFFWriteEncodedTile(tif,
                                         TIFFComputeTile(tif, static_cast<std::uint32_t>(x),
                                                         static_cast<std::uint32_t>(y), 0,
                                                         static_cast<std::uint16_t>(plane)),
                                         b.data(), static_cast<tmsize_t>(b.size())),
                    0)
              << file.error;
        }
  } else {
    const int rows = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : p.height;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < p.height; y += rows) {
        const int h = std::min(rows, p.height - y);
        std::vector<unsigned char> b = block(0, y, p.width, h, p.width, plane);
        ASSERT_GE(TIFFWriteEncodedStrip(tif,
                                        TIFFComputeStrip(tif, static_cast<std::uint32_t>(y),
                                                         static_cast<std::uint16_t>(plane)),
                                        b.data(), static_cast<tmsize_t>(b.size())),
                  0)
            << file.error;
      }
  }
  ASSERT_TRUE(file.error.empty()) << file.error;
}

// Every page's raw samples, strip by strip or tile by tile as stored, each plane on its own;
// libtiff undoes the compression and the predictor.
Decoded ReadTiff(const std::string& path) {
  TiffFile file(path, "r");
  if (file.tif == nullptr) return Failed(file.error.empty() ? "cannot open" : file.error);
  TIFF* tif = file.tif;
  Decoded d;
  do {
    // What libtiff says of a directory it read all the same is of tags it left out, not of
    // pixels: those are judged by what the strips and tiles give.
    if (!file.error.empty()) d.notes += "libtiff on the directory: " + file.error + "; ";
    file.error.clear();
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                  photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Without the tag libtiff, and readers over it, take grey or RGB by the samples.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
      photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    Kind kind;
    if (format == SAMPLEFORMAT_UINT && bps == 8)
      kind = Kind::kU8;
    else if (format == SAMPLEFORMAT_UINT && bps == 16)
      kind = Kind::kU16;
    else if (format == SAMPLEFORMAT_UINT && bps == 32)
      kind = Kind::kU32;
    else if (format == SAMPLEFORMAT_IEEEFP && bps == 16)
      kind = Kind::kHalf;
    else if (format == SAMPLEFORMAT_IEEEFP && bps == 32)
      kind = Kind::kFloat;
    else
      return Unchecked(std::to_string(bps) + "-bit samples of format " + std::to_string(format));
    // Raw samples are the pixels only where the reader converts nothing: grey, RGB, and CMYK,
    // which a reader must keep as its four inks to write them back.
    if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB &&
        photometric != PHOTOMETRIC_SEPARATED)
      return Unchecked("photometric interpretation " + std::to_string(photometric));
    if (width == 0 || height == 0) return Failed("no pixels");
    if (std::uint64_t{width} * height * spp > kMostSamples)
      return Unchecked("claims " + std::to_string(width) + " x " + std::to_string(height));
    const std::size_t bytes = KindBytes(kind);
    Picture p;
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
    for (int c = 0; c < spp; ++c)
      p.channels.push_back(
          {std::to_string(c), kind, std::vector<std::uint32_t>(std::size_t{width} * height)});
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? spp : 1;
    const std::size_t perPixel = separate ? 1 : spp;
    // Copies a decoded block of `w` pixels a row at (x0, y0) of plane `plane`.
    const auto take = [&](const std::vector<unsigned char>& b, std::uint32_t x0, std::uint32_t y0,
                          std::uint32_t w, std::uint32_t h, int plane) {
      for (std::uint32_t y = 0; y < h && y0 + y < height; ++y)
        for (std::uint32_t x = 0; x < w && x0 + x < width; ++x)
          for (std::size_t c = 0; c < perPixel; ++c) {
            const std::size_t channel = separate ? static_cast<std::size_t>(plane) : c;
            p.channels[channel].bits[std::size_t{y0 + y} * width + x0 + x] =
                GetSample(b.data() + ((std::size_t{y} * w + x) * perPixel + c) * bytes, kind);
          }
    };
    if (TIFFIsTiled(tif)) {
      std::uint32_t tw = 0, th = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
      if (tw == 0 || th == 0 || std::uint64_t{tw} * th * perPixel * bytes > (64u << 20))
        return Failed("tiles of " + std::to_string(tw) + " x " + std::to_string(th));
      std::vector<unsigned char> b(std::size_t{tw} * th * perPixel * bytes);
      for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < height; y += th)
          for (std::uint32_t x = 0; x < width; x += tw) {
            const std::uint32_t t =
                TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane));
            if (TIFFReadEncodedTile(tif, t, b.data(), static_cast<tmsize_t>(b.size())) !=
                static_cast<tmsize_t>(b.size()))
              return Failed(file.error.empty() ? "tile " + std::to_string(t) + " unread"
                                               : file.error);
            take(b, x, y, tw, th, plane);
          }
    } else {
      std::uint32_t rows = height;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
      rows = std::min(std::max<std::uint32_t>(rows, 1), height);
      std::vector<unsigned char> b(std::size_t{rows} * width * perPixel * bytes);
      for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < height; y += rows) {
          const std::uint32_t h = std::min(rows, height - y);
          const std::uint32_t s = TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane));
          const tmsize_t want = static_cast<tmsize_t>(std::size_t{h} * width * perPixel * bytes);
          if (TIFFReadEncodedStrip(tif, s, b.data(), want) != want)
            return Failed(file.error.empty() ? "strip " + std::to_string(s) + " unread"
                                             : file.error);
          take(b, 0, y, width, h, plane);
        }
    }
    if (!file.error.empty()) return Failed(file.error);
    d.images.push_back(std::move(p));
  } while (TIFFReadDirectory(tif));
  // A next directory libtiff cannot read holds no page that a reader could key.
  if (!file.error.empty()) d.notes += "libtiff after the last page: " + file.error;
  return d;
}

// --- PNG through libpng ------------------------------------------------------------------------

// Kept where libpng's error function finds it, so that what it holds outlives the jump.
struct PngSays {
  std::jmp_buf jump;
  std::string error;
};

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* says = static_cast<PngSays*>(png_get_error_ptr(png));
  says->error = message;
  std::longjmp(says->jump, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Runs `work`, whose frame holds nothing with a destructor, with libpng's errors caught: false
// when one was raised, its message in `says`. The jump point is alone in this frame, so that no
// variable of the caller is held in a register across it.
bool PngCatching(PngSays& says, const std::function<void()>& work) {
  if (setjmp(says.jump) != 0) return false;
  work();
  return true;
}

struct PngLayout {
  int paletteBits = 0;  // a palette of 2^bits colours, indexed; 0 for direct colour
  bool interlaced = false;
  int filters = 0;  // the filters libpng may choose from (PNG_FILTER_*); 0 for its default
};

// The palette's colours, and the picture made of them, for palette files.
std::vector<png_color> Palette(int bits) {
  std::vector<png_color> colours(std::size_t{1} << bits);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const std::uint32_t h = Mix(static_cast<std::uint32_t>(i) + 77);
    colours[i] = {static_cast<png_byte>(h), static_cast<png_byte>(h >> 8),
                  static_cast<png_byte>(h >> 16)};
  }
  return colours;
}
std::vector<unsigned> PaletteIndices(int width, int height, int bits) {
  std::vector<unsigned> indices;
  for (int i = 0; i < width * height; ++i)
    indices.push_back(Mix(static_cast<std::uint32_t>(i) * 3 + 5) & ((1u << bits) - 1));
  return indices;
}
Picture PalettePicture(int width, int height, int bits) {
  Picture p = Pattern(width, height, 3, Kind::kU8, 0);
  const std::vector<png_color> colours = Palette(bits);
  const std::vector<unsigned> indices = PaletteIndices(width, height, bits);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    p.channels[0].bits[i] = colours[indices[i]].red;
    p.channels[1].bits[i] = colours[indices[i]].green;
    p.channels[2].bits[i] = colours[indices[i]].blue;
  }
  return p;
}

void WritePng(const std::string& path, const Picture& p, const PngLayout& layout) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  PngSays says;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &says, PngError, PngWarning);
  png_infop info = png_create_info_struct(png);
  const Kind kind = p.channels.front().kind;
  const std::size_t n = p.channels.size();
  const int depth = layout.paletteBits > 0 ? layout.paletteBits : kind == Kind::kU16 ? 16 : 8;
  const std::vector<png_color> colours = Palette(std::max(layout.paletteBits, 1));
  const std::vector<unsigned> indices =
      PaletteIndices(p.width, p.height, std::max(layout.paletteBits, 1));
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(p.height));
  for (int y = 0; y < p.height; ++y) {
    std::vector<png_byte>& row = rows[static_cast<std::size_t>(y)];
    row.assign(static_cast<std::size_t>(p.width) * n * 2 + 1, 0);
    for (int x = 0; x < p.width; ++x) {
      const auto at = static_cast<std::size_t>(y * p.width + x);
      if (layout.paletteBits > 0) {
        const int perByte = 8 / layout.paletteBits;
        const auto shift = (perByte - 1 - x % perByte) * layout.paletteBits;
        row[static_cast<std::size_t>(x / perByte)] |= static_cast<png_byte>(indices[at] << shift);
        continue;
      }
      for (std::size_t c = 0; c < n; ++c) {
        const std::uint32_t v = p.channels[c].bits[at];
        if (depth == 16) {
          row[(static_cast<std::size_t>(x) * n + c) * 2] = static_cast<png_byte>(v >> 8);
          row[(static_cast<std::size_t>(x) * n + c) * 2 + 1] = static_cast<png_byte>(v);
        } else {
          row[static_cast<std::size_t>(x) * n + c] = static_cast<png_byte>(v);
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  PngCatching(says, [&] {
    png_init_io(png, f);
    const int type = layout.paletteBits > 0 ? PNG_COLOR_TYPE_PALETTE
                     : n == 1               ? PNG_COLOR_TYPE_GRAY
                     : n == 2               ? PNG_COLOR_TYPE_GRAY_ALPHA
                     : n == 3               ? PNG_COLOR_TYPE_RGB
                                            : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 depth, type, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.paletteBits > 0)
      png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    if (layout.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filters);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
  });
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  ASSERT_TRUE(says.error.empty()) << says.error;
}

// The samples libpng gives with no transform but the palette's colours (and a tRNS chunk's
// alpha, as readers add it): 16-bit samples as the file's big-endian pairs.
Decoded ReadPng(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Failed("cannot open");
  PngSays says;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &says, PngError, PngWarning);
  png_infop info = png_create_info_struct(png);
  png_uint_32 width = 0, height = 0;
  int channels = 0;
  bool wide = false;
  std::size_t rowBytes = 0;
  bool read = PngCatching(says, [&] {
    png_init_io(png, f);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (type != PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) < 8) {
      says.error = "grey of fewer than 8 bits";
      return;
    }
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    channels = png_get_channels(png, info);
    wide = png_get_bit_depth(png, info) == 16;
    rowBytes = png_get_rowbytes(png, info);
  });
  if (read && says.error.empty() &&
      std::uint64_t{width} * height * static_cast<std::uint64_t>(channels) > kMostSamples)
    says.error = "claims " + std::to_string(width) + " x " + std::to_string(height);
  const bool unchecked = read && !says.error.empty();
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  if (read && !unchecked) {
    pixels.resize(rowBytes * height);
    for (png_uint_32 y = 0; y < height; ++y) rows.push_back(pixels.data() + y * rowBytes);
    read = PngCatching(says, [&] { png_read_image(png, rows.data()); });
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  if (unchecked) return Unchecked(says.error);
  if (!read) return Failed(says.error);
  Picture p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  for (int c = 0; c < channels; ++c) {
    Channel ch{std::to_string(c), wide ? Kind::kU16 : Kind::kU8, {}};
    for (png_uint_32 y = 0; y < height; ++y)
      for (png_uint_32 x = 0; x < width; ++x) {
        const png_byte* at = rows[y] + (std::size_t{x} * static_cast<std::size_t>(channels) +
                                        static_cast<std::size_t>(c)) *
                                           (wide ? 2 : 1);
        ch.bits.push_back(wide ? (std::uint32_t{at[0]} << 8 | at[1]) : at[0]);
      }
    p.channels.push_back(std::move(ch));
  }
  return One(std::move(p));
}

// --- EXR through OpenEXR's C++ library ---------------------------------------------------------

Imf::PixelType ExrType(Kind k) {
  return k == Kind::kHalf ? Imf::HALF : k == Kind::kFloat ? Imf::FLOAT : Imf::UINT;
}

struct ExrPart {
  Picture picture;  // named channels, with the data window's place
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  int tile = 0;  // square tiles of this size; 0 for scanlines
};

// The frame buffer over a picture's channels, one 32-bit slot a sample.
Imf::FrameBuffer Slots(Picture& p) {
  Imf::FrameBuffer frame;
  const Imath::Box2i window({p.x, p.y}, {p.x + p.width - 1, p.y + p.height - 1});
  for (Channel& c : p.channels)
    frame.insert(c.name,
                 Imf::Slice::Make(ExrType(c.kind), c.bits.data(), window, sizeof(std::uint32_t),
                                  sizeof(std::uint32_t) * static_cast<std::size_t>(p.width)));
  return frame;
}

void WriteExr(const std::string& path, std::vector<ExrPart> parts) {
  std::vector<Imf::Header> headers;
  for (const ExrPart& part : parts) {
    const Picture& p = part.picture;
    // The display window is larger than the data window, which need not start at its origin.
    Imf::Header h(Imath::Box2i({0, 0}, {p.x + p.width + 3, p.y + p.height + 2}),
                  Imath::Box2i({p.x, p.y}, {p.x + p.width - 1, p.y + p.height - 1}));
    h.compression() = part.compression;
    if (!p.name.empty()) h.setName(p.name);
    h.setType(part.tile > 0 ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    if (part.tile > 0)
      h.setTileDescription(Imf::TileDescription(static_cast<unsigned>(part.tile),
                                                static_cast<unsigned>(part.tile), Imf::ONE_LEVEL));
    for (const Channel& c : p.channels) h.channels().insert(c.name, Imf::Channel(ExrType(c.kind)));
    headers.push_back(h);
  }
  Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Picture& p = parts[i].picture;
    if (parts[i].tile > 0) {
      Imf::TiledOutputPart out(file, static_cast<int>(i));
      out.setFrameBuffer(Slots(p));
      out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    } else {
      Imf::OutputPart out(file, static_cast<int>(i));
      out.setFrameBuffer(Slots(p));
      out.writePixels(p.height);
    }
  }
}

// Every part, every channel in the file's own type, tiled or not.
Decoded ReadExr(const std::string& path) {
  try {
    Imf::MultiPartInputFile file(path.c_str());
    Decoded d;
    for (int i = 0; i < file.parts(); ++i) {
      const Imf::Header& h = file.header(i);
      if (h.hasType() && (h.type() == Imf::DEEPSCANLINE || h.type() == Imf::DEEPTILE))
        return Unchecked("deep part");
      const Imath::Box2i& w = h.dataWindow();
      Picture p;
      p.name = h.hasName() ? h.name() : "";
      p.x = w.min.x;
      p.y = w.min.y;
      const std::int64_t width = std::int64_t{w.max.x} - w.min.x + 1;
      const std::int64_t height = std::int64_t{w.max.y} - w.min.y + 1;
      std::uint64_t channels = 0;
      for (auto c = h.channels().begin(); c != h.channels().end(); ++c) ++channels;
      if (width <= 0 || height <= 0) return Failed("an empty data window");
      if (static_cast<std::uint64_t>(width * height) * std::max<std::uint64_t>(channels, 1) >
          kMostSamples)
        return Unchecked("claims " + std::to_string(width) + " x " + std::to_string(height));
      p.width = static_cast<int>(width);
      p.height = static_cast<int>(height);
      for (auto c = h.channels().begin(); c != h.channels().end(); ++c) {
        if (c.channel().xSampling != 1 || c.channel().ySampling != 1)
          return Unchecked("subsampled channel " + std::string(c.name()));
        const Kind kind = c.channel().type == Imf::HALF    ? Kind::kHalf
                          : c.channel().type == Imf::FLOAT ? Kind::kFloat
                                                           : Kind::kU32;
        p.channels.push_back({c.name(), kind, std::vector<std::uint32_t>(width * height)});
      }
      Imf::InputPart in(file, i);
      in.setFrameBuffer(Slots(p));
      in.readPixels(w.min.y, w.max.y);
      // Half samples are in the low two bytes of their slots; the others were never written.
      for (Channel& c : p.channels)
        if (c.kind == Kind::kHalf)
          for (std::uint32_t& b : c.bits) b &= 0xffff;
      d.images.push_back(std::move(p));
    }
    return d;
  } catch (const std::exception& e) {
    return Failed(e.what());
  }
}

// --- DPX, whose own library OpenImageIO is -------------------------------------------------------

void WriteDpx(const std::string& path, const Picture& p, int bits) {
  const Kind kind = p.channels.front().kind;
  OIIO::ImageSpec spec(p.width, p.height, static_cast<int>(p.channels.size()),
                       kind == Kind::kU8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
  spec.attribute("oiio:BitsPerSample", bits);
  std::vector<unsigned char> pixels(spec.image_bytes());
  const std::size_t bytes = KindBytes(kind);
  for (std::size_t i = 0; i < p.channels.front().bits.size(); ++i)
    for (std::size_t c = 0; c < p.channels.size(); ++c)
      PutSample(pixels.data() + (i * p.channels.size() + c) * bytes, kind, p.channels[c].bits[i]);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, spec) && out->write_image(spec.format, pixels.data()) && out->close())
      << out->geterror();
}

// Whether a DPX holds its first image: a bit size the format has, and the bytes it needs from where
// its header puts the pixels (OpenImageIO's reader reads a file cut short, or of 0 bits, without a
// word). Rows start on a 32-bit word when 10-bit samples are packed three to one.
std::string DpxCutShort(const std::string& bytes, const OIIO::ImageSpec& spec) {
  if (bytes.size() < 8) return "no header";
  const bool big = bytes.compare(0, 4, "SDPX") == 0;
  std::uint32_t offset = 0;
  for (int i = 0; i < 4; ++i)
    offset |= std::uint32_t{static_cast<unsigned char>(
                  bytes[static_cast<std::size_t>(big ? i : 3 - i) + 4])}
              << (8 * (3 - i));
  const std::uint64_t samples =
      static_cast<std::uint64_t>(spec.width) * static_cast<std::uint64_t>(spec.nchannels);
  // The first image element's bit size, where the header puts it.
  const int bits = bytes.size() > 803 ? static_cast<unsigned char>(bytes[803]) : 0;
  if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 && bits != 64)
    return "a bit size of " + std::to_string(bits);
  const std::uint64_t row = bits == 10   ? (samples + 2) / 3 * 4
                            : bits == 12 ? samples * 2
                                         : (samples * static_cast<std::uint64_t>(bits) + 7) / 8;
  const std::uint64_t needs = offset + row * static_cast<std::uint64_t>(spec.height);
  if (bytes.size() >= needs) return "";
  return "cut short: its pixels need " + std::to_string(needs) + " bytes, it has " +
         std::to_string(bytes.size());
}

Decoded ReadDpx(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return Failed(OIIO::geterror());
  Decoded d;
  for (int s = 0; in->seek_subimage(s, 0); ++s) {
    const OIIO::ImageSpec spec = in->spec();
    if (s == 0)
      if (const std::string cut = DpxCutShort(Bytes(path), spec); !cut.empty()) return Failed(cut);
    Kind kind;
    if (spec.format == OIIO::TypeDesc::UINT8)
      kind = Kind::kU8;
    else if (spec.format == OIIO::TypeDesc::UINT16)
      kind = Kind::kU16;
    else if (spec.format == OIIO::TypeDesc::UINT32)
      kind = Kind::kU32;
    else if (spec.format == OIIO::TypeDesc::HALF)
      kind = Kind::kHalf;
    else if (spec.format == OIIO::TypeDesc::FLOAT)
      kind = Kind::kFloat;
    else
      return Unchecked(std::string("samples of ") + spec.format.c_str());
    if (!spec.channelformats.empty()) return Unchecked("a type a channel");
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) return Failed("no pixels");
    if (static_cast<std::uint64_t>(spec.image_pixels()) *
            static_cast<std::uint64_t>(spec.nchannels) >
        kMostSamples)
      return Unchecked("claims " + std::to_string(spec.width) + " x " +
                       std::to_string(spec.height));
    std::vector<unsigned char> pixels(spec.image_bytes());
    if (!in->read_image(s, 0, 0, spec.nchannels, spec.format, pixels.data()) || in->has_error())
      return Failed(in->geterror());
    Picture p;
    p.x = spec.x;
    p.y = spec.y;
    p.width = spec.width;
    p.height = spec.height;
    const std::size_t n = static_cast<std::size_t>(spec.nchannels), bytes = KindBytes(kind);
    for (std::size_t c = 0; c < n; ++c) {
      Channel ch{std::to_string(c), kind, {}};
      for (std::size_t i = 0; i < static_cast<std::size_t>(spec.image_pixels()); ++i)
        ch.bits.push_back(GetSample(pixels.data() + (i * n + c) * bytes, kind));
      p.channels.push_back(std::move(ch));
    }
    d.images.push_back(std::move(p));
  }
  in->geterror();  // the failed seek's word that there is no more
  return d;
}

// --- The fixtures ------------------------------------------------------------------------------

struct Fixture {
  std::string name;       // also the test's
  std::string extension;  // and the format the result is written in
  std::function<void(const std::string&)> make;
  std::function<Decoded(const std::string&)> read;
  Decoded written;        // what the writer was given; empty where it quantises (DPX 10-bit)
  std::string refusal{};  // what the command says instead of keying a file it must not key
};

Fixture Tiff(std::string name, Picture p, TiffLayout layout) {
  return {std::move(name), ".tif",
          [p, layout](const std::string& path) { WriteTiff(path, p, layout); }, ReadTiff, One(p)};
}

Fixture Png(std::string name, Picture p, PngLayout layout = {}) {
  return {std::move(name), ".png",
          [p, layout](const std::string& path) { WritePng(path, p, layout); }, ReadPng, One(p)};
}

// EXR channels are named; the pattern's places become these names.
Picture Named(Picture p, std::vector<std::string> names, std::string part = "", int x = 0,
              int y = 0) {
  for (std::size_t c = 0; c < names.size(); ++c) p.channels[c].name = names[c];
  // OpenEXR keeps its channels sorted by name.
  std::sort(p.channels.begin(), p.channels.end(),
            [](const Channel& a, const Channel& b) { return a.name < b.name; });
  p.name = std::move(part);
  p.x = x;
  p.y = y;
  return p;
}

Fixture Exr(std::string name, std::vector<ExrPart> parts) {
  Decoded written;
  for (const ExrPart& part : parts) written.images.push_back(part.picture);
  // A single part's file has no part name.
  if (parts.size() == 1) written.images.front().name.clear();
  return {std::move(name), ".exr", [parts](const std::string& path) { WriteExr(path, parts); },
          ReadExr, parts.front().compression == Imf::DWAA_COMPRESSION ? Decoded{} : written};
}

Fixture Dpx(std::string name, Picture p, int bits) {
  return {std::move(name), ".dpx", [p, bits](const std::string& path) { WriteDpx(path, p, bits); },
          ReadDpx, bits % 8 == 0 ? One(p) : Decoded{}};
}

Picture Mixed(Picture colour, Picture more) {
  for (Channel& c : more.channels) colour.channels.push_back(std::move(c));
  return colour;
}

void PrintTo(const Fixture& f, std::ostream* out) {
  *out << f.name;
}

std::vector<Fixture> AllFixtures() {
  using K = Kind;
  std::vector<Fixture> f;
  // Tiles whose edges the image does and does not reach; strips of several heights; planes.
  f.push_back(Tiff("tiff_tiled_rgb16_1000x700_t64_zip", Pattern(1000, 700, 3, K::kU16, 1),
                   {.tile = 64, .compression = COMPRESSION_ADOBE_DEFLATE}));
  f.push_back(Tiff("tiff_tiled_rgb8_17x16_t16", Pattern(17, 16, 3, K::kU8, 2), {.tile = 16}));
  f.push_back(Tiff("tiff_tiled_rgb8_32x32_t16", Pattern(32, 32, 3, K::kU8, 3), {.tile = 16}));
  f.push_back(Tiff("tiff_tiled_rgba8_45x37_t16_lzw", Pattern(45, 37, 4, K::kU8, 4),
                   {.tile = 16, .compression = COMPRESSION_LZW, .alpha = EXTRASAMPLE_UNASSALPHA}));
  f.push_back(Tiff("tiff_tiled_float_33x29_t16_zip_predictor", Pattern(33, 29, 3, K::kFloat, 5),
                   {.tile = 16,
                    .compression = COMPRESSION_ADOBE_DEFLATE,
                    .predictor = PREDICTOR_FLOATINGPOINT}));
  f.push_back(
      Tiff("tiff_strips1_rgb16_31x23_lzw_predictor", Pattern(31, 23, 3, K::kU16, 6),
           {.rowsPerStrip = 1, .compression = COMPRESSION_LZW, .predictor = PREDICTOR_HORIZONTAL}));
  f.push_back(Tiff("tiff_strips7_rgb8_31x23_zip", Pattern(31, 23, 3, K::kU8, 7),
                   {.rowsPerStrip = 7, .compression = COMPRESSION_ADOBE_DEFLATE}));
  f.push_back(Tiff("tiff_strip_whole_rgba16_29x19", Pattern(29, 19, 4, K::kU16, 8),
                   {.alpha = EXTRASAMPLE_ASSOCALPHA}));
  f.push_back(Tiff("tiff_strips7_rgba16_23x30_zip_predictor", Pattern(23, 30, 4, K::kU16, 9),
                   {.rowsPerStrip = 7,
                    .compression = COMPRESSION_ADOBE_DEFLATE,
                    .predictor = PREDICTOR_HORIZONTAL,
                    .alpha = EXTRASAMPLE_UNASSALPHA}));
  f.push_back(Tiff("tiff_strips5_float_rgba_21x17_lzw_predictor", Pattern(21, 17, 4, K::kFloat, 10),
                   {.rowsPerStrip = 5,
                    .compression = COMPRESSION_LZW,
                    .predictor = PREDICTOR_FLOATINGPOINT,
                    .alpha = EXTRASAMPLE_UNASSALPHA}));
  f.push_back(Tiff("tiff_separate_strips5_rgb16_27x22_lzw", Pattern(27, 22, 3, K::kU16, 11),
                   {.rowsPerStrip = 5, .separate = true, .compression = COMPRESSION_LZW}));
  f.push_back(Tiff("tiff_separate_tiles16_rgba8_35x21_zip_predictor",
                   Pattern(35, 21, 4, K::kU8, 12),
                   {.tile = 16,
                    .separate = true,
                    .compression = COMPRESSION_ADOBE_DEFLATE,
                    .predictor = PREDICTOR_HORIZONTAL,
                    .alpha = EXTRASAMPLE_UNASSALPHA}));
  // Deflated strips, which are read whole: of the other byte order, of floats with their
  // predictor, and a last strip of fewer rows.
  f.push_back(Tiff("tiff_strips9_rgba16_37x41_zip_predictor_big_endian",
                   Pattern(37, 41, 4, K::kU16, 21),
                   {.rowsPerStrip = 9,
                    .compression = COMPRESSION_ADOBE_DEFLATE,
                    .predictor = PREDICTOR_HORIZONTAL,
                    .alpha = EXTRASAMPLE_UNASSALPHA,
                    .bigEndian = true}));
  f.push_back(Tiff("tiff_strips6_float_rgb_25x19_zip_predictor", Pattern(25, 19, 3, K::kFloat, 22),
                   {.rowsPerStrip = 6,
                    .compression = COMPRESSION_ADOBE_DEFLATE,
                    .predictor = PREDICTOR_FLOATINGPOINT}));
  f.push_back(Tiff("tiff_strips5_grey_alpha8_23x17_zip", Pattern(23, 17, 2, K::kU8, 23),
                   {.rowsPerStrip = 5,
                    .compression = COMPRESSION_ADOBE_DEFLATE,
                    .alpha = EXTRASAMPLE_ASSOCALPHA}));
  f.push_back(
      Tiff("tiff_strips3_grey16_19x13", Pattern(19, 13, 1, K::kU16, 13), {.rowsPerStrip = 3}));
  f.push_back(Tiff("tiff_strips4_rgb32_13x11_zip", Pattern(13, 11, 3, K::kU32, 14),
                   {.rowsPerStrip = 4, .compression = COMPRESSION_ADOBE_DEFLATE}));
  // Four inks, which would come back as R, G, B and the key: refused.
  f.push_back(Tiff(
      "tiff_cmyk8_25x18_lzw", Pattern(25, 18, 4, K::kU8, 15),
      {.rowsPerStrip = 6, .compression = COMPRESSION_LZW, .photometric = PHOTOMETRIC_SEPARATED}));
  f.back().refusal = "its colour model is CMYK (separated inks)";
  // PNG of each colour type and depth; a palette of 16 colours and of 256.
  f.push_back(Png("png_grey8_23x17", Pattern(23, 17, 1, K::kU8, 20)));
  f.push_back(Png("png_grey16_23x17", Pattern(23, 17, 1, K::kU16, 21)));
  f.push_back(Png("png_grey_alpha8_21x19", Pattern(21, 19, 2, K::kU8, 22)));
  f.push_back(Png("png_grey_alpha16_21x19", Pattern(21, 19, 2, K::kU16, 23)));
  f.push_back(Png("png_rgb8_37x29", Pattern(37, 29, 3, K::kU8, 24)));
  f.push_back(
      Png("png_rgb16_37x29_interlaced", Pattern(37, 29, 3, K::kU16, 25), {.interlaced = true}));
  f.push_back(
      Png("png_rgba8_31x27_interlaced", Pattern(31, 27, 4, K::kU8, 26), {.interlaced = true}));
  f.push_back(Png("png_rgba16_31x27", Pattern(31, 27, 4, K::kU16, 27)));
  // Each filter alone, at sizes of one pixel, one column, one row and three columns.
  f.push_back(
      Png("png_rgba8_40x23_up", Pattern(40, 23, 4, K::kU8, 50), {.filters = PNG_FILTER_UP}));
  f.push_back(
      Png("png_rgba8_40x23_sub", Pattern(40, 23, 4, K::kU8, 51), {.filters = PNG_FILTER_SUB}));
  f.push_back(
      Png("png_rgb8_1x31_average", Pattern(1, 31, 3, K::kU8, 52), {.filters = PNG_FILTER_AVG}));
  f.push_back(Png("png_grey_alpha16_29x1_paeth", Pattern(29, 1, 2, K::kU16, 53),
                  {.filters = PNG_FILTER_PAETH}));
  f.push_back(
      Png("png_rgba16_3x19_paeth", Pattern(3, 19, 4, K::kU16, 54), {.filters = PNG_FILTER_PAETH}));
  f.push_back(Png("png_grey8_1x1", Pattern(1, 1, 1, K::kU8, 55), {.filters = PNG_FILTER_SUB}));
  f.push_back(Png("png_palette8_33x21", PalettePicture(33, 21, 8), {.paletteBits = 8}));
  f.push_back(Png("png_palette4_33x21", PalettePicture(33, 21, 4), {.paletteBits = 4}));
  // EXR: scanlines of each lossless codec and a lossy one, tiles at an offset window with short
  // edges, and parts of several types.
  const std::vector<std::string> rgb{"B", "G", "R"}, rgba{"A", "B", "G", "R"};
  f.push_back(Exr("exr_rgb_half_41x23_zip",
                  {{Named(Pattern(41, 23, 3, K::kHalf, 30), rgb), Imf::ZIP_COMPRESSION}}));
  f.push_back(Exr("exr_rgba_float_41x23_piz",
                  {{Named(Pattern(41, 23, 4, K::kFloat, 31), rgba), Imf::PIZ_COMPRESSION}}));
  f.push_back(Exr("exr_rgb_half_67x45_dwaa",
                  {{Named(Pattern(67, 45, 3, K::kHalf, 32), rgb), Imf::DWAA_COMPRESSION}}));
  f.push_back(Exr("exr_rgb_half_17x9_none",
                  {{Named(Pattern(17, 9, 3, K::kHalf, 33), rgb), Imf::NO_COMPRESSION}}));
  f.push_back(Exr("exr_rgba_half_27x13_rle",
                  {{Named(Pattern(27, 13, 4, K::kHalf, 39), rgba), Imf::RLE_COMPRESSION}}));
  f.push_back(
      Exr("exr_tiled_rgba_half_37x23_t16_window_5_3",
          {{Named(Pattern(37, 23, 4, K::kHalf, 34), rgba, "", 5, 3), Imf::ZIP_COMPRESSION, 16}}));
  f.push_back(
      Exr("exr_tiled_rgb_uint_19x21_t8_piz",
          {{Named(Pattern(19, 21, 3, K::kU32, 35), rgb, "", -2, -1), Imf::PIZ_COMPRESSION, 8}}));
  f.push_back(Exr("exr_parts_beauty_and_mask",
                  {{Named(Pattern(29, 17, 4, K::kHalf, 36), rgba, "beauty"), Imf::ZIP_COMPRESSION},
                   {Named(Mixed(Pattern(29, 17, 1, K::kU32, 37), Pattern(29, 17, 1, K::kFloat, 38)),
                          {"id", "Z"}, "mask"),
                    Imf::PIZ_COMPRESSION}}));
  f.push_back(
      Exr("exr_parts_scanline_and_tiled",
          {{Named(Pattern(23, 19, 3, K::kFloat, 43), rgb, "colour"), Imf::ZIP_COMPRESSION},
           {Named(Pattern(23, 19, 1, K::kHalf, 44), {"Z"}, "depth"), Imf::ZIP_COMPRESSION, 16}}));
  f.back().refusal = "some tiled and some in scanlines";
  f.push_back(
      Exr("exr_parts_tiled_and_scanline",
          {{Named(Pattern(23, 19, 3, K::kFloat, 45), rgb, "colour"), Imf::ZIP_COMPRESSION, 16},
           {Named(Pattern(23, 19, 1, K::kHalf, 46), {"Z"}, "depth"), Imf::ZIP_COMPRESSION}}));
  f.back().refusal = "some tiled and some in scanlines";
  // DPX, read through OpenImageIO on both sides.
  f.push_back(Dpx("dpx_rgb8_31x17", Pattern(31, 17, 3, K::kU8, 40), 8));
  f.push_back(Dpx("dpx_rgb10_31x17", Pattern(31, 17, 3, K::kU16, 41), 10));
  f.push_back(Dpx("dpx_rgba16_29x15", Pattern(29, 15, 4, K::kU16, 42), 16));
  return f;
}

// --- Keying and judging --------------------------------------------------------------------------

// What the command did with one file.
struct Keyed {
  enum { kKeyed, kRefused, kOther } how = kOther;
  std::string said;  // its line of refusal, or what it printed otherwise
};

std::string Head(const std::string& text) {
  return text.size() > 600 ? text.substr(0, 600) + "..." : text;
}

// A refusal is one line naming the file, or its result when that cannot be written; a warning
// about the file is no refusal.
bool IsRefusal(const std::string& line, const std::string& input, const std::string& result) {
  for (const std::string& named : {input, result}) {
    const std::string prefix = "bandkey: " + named + ": ";
    if (line.rfind(prefix, 0) == 0 && line.compare(prefix.size(), 8, "warning:") != 0) return true;
  }
  return false;
}

Keyed KeyOne(const std::string& input, const std::string& result) {
  const Outcome r = RunBandkey("render " + input + " -o " + result + kKeepEverything);
  std::vector<std::string> refusals, others;
  for (const std::string& line : Lines(r.text)) {
    if (IsRefusal(line, input, result))
      refusals.push_back(line);
    else if (line.rfind("bandkey: " + input + ": warning:", 0) != 0 &&
             line.rfind(result + ": ", 0) != 0)
      others.push_back(line);
  }
  if (r.exitCode == 0 && fs::exists(result) && refusals.empty() && others.empty())
    return {Keyed::kKeyed, ""};
  if (r.exitCode == 1 && !fs::exists(result) && refusals.size() == 1 && others.empty())
    return {Keyed::kRefused, refusals.front()};
  return {Keyed::kOther, "exit " + std::to_string(r.exitCode) +
                             (fs::exists(result) ? ", a result written" : ", no result") +
                             ", said: " + Head(r.text)};
}

// The rule for one file: a file the command keys must be one its library reads, and the result
// must hold what the library read; a file the command refuses needs no more. Empty when kept.
std::string Judge(const Decoded& input, const Keyed& keyed, const std::string& result,
                  const std::function<Decoded(const std::string&)>& read) {
  switch (keyed.how) {
    case Keyed::kOther:
      return "the command did neither key nor refuse it: " + keyed.said;
    case Keyed::kRefused:
      return "";
    case Keyed::kKeyed:
      break;
  }
  if (input.unchecked) return "";  // nothing to hold it to; the caller says so
  if (!input.error.empty())
    return "its library says \"" + input.error + "\", yet the command keyed it (exit 0)";
  const Decoded out = read(result);
  if (!out.error.empty()) return "its result cannot be read back: " + out.error;
  std::string said;
  for (const std::string& d : Differences(input, out)) said += (said.empty() ? "" : "; ") + d;
  return said.empty() ? "" : "the result is not the input: " + said;
}

// --- Mutants -------------------------------------------------------------------------------------

struct Mutant {
  std::uint32_t seed;
  std::string bytes;
  std::string how;
};

// Bytes flipped, the file cut short or a range zeroed; the same seed makes the same mutant.
Mutant Mutate(const std::string& whole, std::uint32_t seed) {
  std::mt19937 engine(seed);
  const auto random = [&] { return static_cast<std::uint32_t>(engine()); };
  Mutant m{seed, whole, ""};
  const auto size = static_cast<std::uint32_t>(whole.size());
  const auto at = [&](std::uint32_t from) { return from + random() % (size - from); };
  switch (random() % 4) {
    case 0: {  // a few bytes anywhere, the header included
      const std::uint32_t n = 1 + random() % 4;
      m.how = "bytes xored:";
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t where = at(0);
        const auto with = static_cast<unsigned char>(1 + random() % 255);
        m.bytes[where] = static_cast<char>(static_cast<unsigned char>(m.bytes[where]) ^ with);
        m.how += " " + std::to_string(where) + "^" + std::to_string(with);
      }
      break;
    }
    case 1: {  // one byte past the first tenth, where the pixels mostly are
      const std::uint32_t where = at(size / 10);
      const auto with = static_cast<unsigned char>(1u << (random() % 8));
      m.bytes[where] = static_cast<char>(static_cast<unsigned char>(m.bytes[where]) ^ with);
      m.how = "byte xored: " + std::to_string(where) + "^" + std::to_string(with);
      break;
    }
    case 2: {
      const std::uint32_t keep = at(0);
      m.bytes.resize(keep);
      m.how = "cut to " + std::to_string(keep) + " of " + std::to_string(size) + " bytes";
      break;
    }
    default: {
      const std::uint32_t where = at(0);
      const std::uint32_t n = std::min(1 + random() % 96, size - where);
      std::fill_n(m.bytes.begin() + where, n, '\0');
      m.how = std::to_string(n) + " bytes zeroed at " + std::to_string(where);
      break;
    }
  }
  return m;
}

// Mutants a fixture, 8 unless BANDKEY_MUTANTS says how many for a longer campaign.
std::uint32_t MutantCount() {
  const char* asked = std::getenv("BANDKEY_MUTANTS");
  return asked != nullptr ? static_cast<std::uint32_t>(std::strtoul(asked, nullptr, 10)) : 8;
}

std::uint32_t NameSeed(const std::string& name) {
  std::uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class DifferentialReads : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("bandkey-differential-" + GetParam().name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    original = (dir / ("original" + GetParam().extension)).string();
    GetParam().make(original);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string original;
};

using Fixtures = DifferentialReads;
using Mutants = DifferentialReads;

// Each file kind keys; the result holds what the format's library reads of the input, and the
// library reads what the fixture wrote.
TEST_P(Fixtures, KeyAsTheirLibraryReadsThem) {
  if (HasFatalFailure()) return;
  const Fixture& f = GetParam();
  const Decoded input = f.read(original);
  ASSERT_EQ(input.error, "") << "the fixture is not one its library reads";
  if (!f.written.images.empty())
    for (const std::string& d : Differences(f.written, input))
      ADD_FAILURE() << "the library does not read what was written: " << d;
  const std::string result = (dir / ("keyed" + f.extension)).string();
  const Keyed keyed = KeyOne(original, result);
  if (!f.refusal.empty()) {
    EXPECT_EQ(keyed.how, Keyed::kRefused) << f.name;
    EXPECT_NE(keyed.said.find(f.refusal), std::string::npos) << f.name << ": " << keyed.said;
    return;
  }
  ASSERT_EQ(keyed.how, Keyed::kKeyed) << f.name << ": " << keyed.said;
  if (const std::string fault = Judge(input, keyed, result, f.read); !fault.empty())
    ADD_FAILURE() << f.name << ": " << fault;
}

// Mutants of each file, keyed in one batch: none may be keyed from what its library cannot
// read, nor keyed to other pixels than those its library reads. A batch that crashes or says
// what is not a refusal of one of its files is run again a file at a time.
TEST_P(Mutants, KeyOnlyWhatTheirLibraryReads) {
  if (HasFatalFailure()) return;
  const Fixture& f = GetParam();
  const std::string whole = Bytes(original);
  ASSERT_FALSE(whole.empty());
  std::vector<Mutant> mutants;
  for (std::uint32_t m = 0; m < MutantCount(); ++m) {
    mutants.push_back(Mutate(whole, NameSeed(f.name) + m));
    Put((dir / "in" / ("m" + std::to_string(mutants.back().seed) + f.extension)).string(),
        mutants.back().bytes);
  }
  const std::string inputs = (dir / "in").string(), results = (dir / "out").string() + "/";
  const Outcome batch =
      RunBandkey("render " + inputs + " -o " + results + " -q -j 2" + kKeepEverything);
  const auto inputOf = [&](const Mutant& m) {
    return inputs + "/m" + std::to_string(m.seed) + f.extension;
  };
  const auto resultOf = [&](const Mutant& m) {
    return results + "m" + std::to_string(m.seed) + f.extension;
  };
  std::vector<Keyed> outcomes(mutants.size());
  bool clear = batch.exitCode == 0 || batch.exitCode == 1;
  std::vector<std::string> lines = Lines(batch.text);
  for (std::size_t i = 0; i < mutants.size() && clear; ++i) {
    const std::string input = inputOf(mutants[i]), result = resultOf(mutants[i]);
    const auto said = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return IsRefusal(l, input, result);
    });
    const bool written = fs::exists(resultOf(mutants[i]));
    if (said != lines.end() && !written) {
      outcomes[i] = {Keyed::kRefused, *said};
      lines.erase(said);
    } else if (said == lines.end() && written) {
      outcomes[i] = {Keyed::kKeyed, ""};
    } else {
      clear = false;
    }
  }
  for (const std::string& line : lines)
    clear = clear && (line.find(" images failed") != std::string::npos ||
                      line.find(": warning: ") != std::string::npos);
  if (!clear) {
    std::cout << "the batch of " << f.name << "'s mutants said more than refusals (exit "
              << batch.exitCode << "): " << Head(batch.text) << "\nkeying each on its own\n";
    for (std::size_t i = 0; i < mutants.size(); ++i) {
      fs::remove(resultOf(mutants[i]));
      outcomes[i] = KeyOne(inputOf(mutants[i]), resultOf(mutants[i]));
    }
  }
  int keyed = 0, refused = 0, refusedReadable = 0;
  const char* keep = std::getenv("BANDKEY_KEEP_MUTANTS");
  for (std::size_t i = 0; i < mutants.size(); ++i) {
    const Mutant& m = mutants[i];
    const Decoded input = f.read(inputOf(m));
    keyed += outcomes[i].how == Keyed::kKeyed;
    refused += outcomes[i].how == Keyed::kRefused;
    if (outcomes[i].how == Keyed::kRefused && input.error.empty()) {
      // Lost nothing; said, for whoever reads the log.
      ++refusedReadable;
      std::cout << f.name << " mutant seed " << m.seed << " (" << m.how
                << "): refused though its library reads it: " << outcomes[i].said << "\n";
    }
    if (input.unchecked && outcomes[i].how == Keyed::kKeyed)
      std::cout << f.name << " mutant seed " << m.seed << " (" << m.how
                << "): keyed, not checked: the test does not decode " << input.error << "\n";
    const std::string fault = Judge(input, outcomes[i], resultOf(m), f.read);
    if (fault.empty()) continue;
    if (keep != nullptr)
      Put(std::string(keep) + "/" + f.name + "-m" + std::to_string(m.seed) + f.extension, m.bytes);
    ADD_FAILURE() << f.name << " mutant seed " << m.seed << " (" << m.how << "): " << fault;
  }
  std::cout << f.name << ": " << mutants.size() << " mutants, " << keyed << " keyed, " << refused
            << " refused (" << refusedReadable << " of them readable by the library)\n";
}

// Bytes set where a header keeps what the random mutants seldom reach.
struct Edit {
  std::string name;
  std::string fixture;
  std::size_t at;
  unsigned char byte;
};

void PrintTo(const Edit& e, std::ostream* out) {
  *out << e.name;
}

class Edits : public ::testing::TestWithParam<Edit> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("bandkey-differential-" + GetParam().name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_P(Edits, KeyOnlyWhatTheirLibraryReads) {
  const Edit& e = GetParam();
  const std::vector<Fixture> all = AllFixtures();
  const auto f =
      std::find_if(all.begin(), all.end(), [&](const Fixture& g) { return g.name == e.fixture; });
  ASSERT_NE(f, all.end()) << e.fixture;
  const std::string original = (dir / ("original" + f->extension)).string();
  f->make(original);
  std::string bytes = Bytes(original);
  ASSERT_LT(e.at, bytes.size());
  bytes[e.at] = static_cast<char>(e.byte);
  const std::string edited = (dir / ("edited" + f->extension)).string();
  const std::string result = (dir / ("keyed" + f->extension)).string();
  Put(edited, bytes);
  const Decoded input = f->read(edited);
  const Keyed keyed = KeyOne(edited, result);
  if (const std::string fault = Judge(input, keyed, result, f->read); !fault.empty())
    ADD_FAILURE() << e.fixture << " with byte " << e.at << " set to " << int{e.byte} << ": "
                  << fault;
}

INSTANTIATE_TEST_SUITE_P(Files, Edits,
                         ::testing::Values(Edit{"dpx8_bit_size_0", "dpx_rgb8_31x17", 803, 0},
                                           Edit{"dpx16_bit_size_0", "dpx_rgba16_29x15", 803, 0},
                                           Edit{"dpx8_bit_size_7", "dpx_rgb8_31x17", 803, 7}),
                         [](const ::testing::TestParamInfo<Edit>& info) {
                           return info.param.name;
                         });

std::string FixtureName(const ::testing::TestParamInfo<Fixture>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, Fixtures, ::testing::ValuesIn(AllFixtures()), FixtureName);
INSTANTIATE_TEST_SUITE_P(Files, Mutants, ::testing::ValuesIn(AllFixtures()), FixtureName);

}  // namespace
