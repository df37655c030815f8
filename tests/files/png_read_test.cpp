// The common PNG's own decode (engine/files/png_read.h) held to libpng's: every colour type,
// depth and filter bit for bit, as OpenImageIO asks libpng for them; damaged image data refused
// with its reason wherever libpng refuses it; the other forms left to OpenImageIO; and the
// command refusing a damaged file after a whole frame, writing nothing for it.
#include "files/png_read.h"

#include <OpenImageIO/imageio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/bandkey_command.h"

namespace {

using engine::DecodePng;
using engine::PngDecode;
using engine::PngShape;
using ::testing::HasSubstr;
using Bytes = std::vector<unsigned char>;
using PngReads = bandkey_test::InFolder;

// --- libpng, writing and reading in memory ------------------------------------------------------

// Kept where libpng's error function finds it, so that what it holds outlives the jump.
struct LibpngSays {
  std::jmp_buf jump;
  std::string error;
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* says = static_cast<LibpngSays*>(png_get_error_ptr(png));
  says->error = message;
  std::longjmp(says->jump, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Runs `work` with libpng's errors caught: false when one was raised. The jump point is alone in
// this frame, so that no variable of the caller is held in a register across it.
bool Catching(LibpngSays& says, const std::function<void()>& work) {
  if (setjmp(says.jump) != 0) return false;
  work();
  return true;
}

int ChannelsOf(int colour) {
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// How libpng is asked to write a file.
struct Form {
  int colour = PNG_COLOR_TYPE_RGB_ALPHA;
  int depth = 8;
  int filters = PNG_ALL_FILTERS;  // one filter forced, or libpng's choice of all five per row
  bool interlaced = false;
  bool transparent = false;      // with a tRNS chunk
  std::size_t idatBytes = 8192;  // the most compressed bytes an IDAT chunk holds
};

// Samples in the file's order (16-bit ones big-endian), with runs, extremes and noise so that
// every filter's sums wrap and Paeth's predictors tie.
Bytes Samples(int width, int height, const Form& form, std::uint32_t seed) {
  const std::size_t bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
      static_cast<std::size_t>(ChannelsOf(form.colour) * std::max(form.depth, 8)) / 8;
  std::mt19937 random(seed);
  constexpr unsigned char kExtremes[] = {0, 1, 127, 128, 254, 255};
  Bytes samples(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::uint32_t r = random();
    samples[i] = r % 3 == 0   ? kExtremes[(r >> 8) % 6]
                 : r % 3 == 1 ? static_cast<unsigned char>(r >> 16)
                 : i > 4      ? samples[i - 4 + (r >> 8) % 4]
                              : 0;
  }
  if (form.colour == PNG_COLOR_TYPE_PALETTE || form.depth < 8)
    for (unsigned char& s : samples) s = static_cast<unsigned char>(s & ((1u << form.depth) - 1));
  return samples;
}

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
void Flush(png_structp) {}

// A file as libpng writes it; `samples` of 1-, 2- or 4-bit ones each hold one sample, packed here.
std::string Encode(const Form& form, int width, int height, const Bytes& samples) {
  const std::size_t bits = static_cast<std::size_t>(ChannelsOf(form.colour) * form.depth);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
  std::vector<Bytes> rows(static_cast<std::size_t>(height), Bytes(rowBytes));
  for (std::size_t y = 0; y < rows.size(); ++y)
    if (bits >= 8) {
      std::memcpy(rows[y].data(), samples.data() + y * rowBytes, rowBytes);
    } else {
      for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
        const std::size_t at = x * bits;
        rows[y][at / 8] = static_cast<unsigned char>(
            rows[y][at / 8] | samples[y * static_cast<std::size_t>(width) + x]
                                  << (8 - bits - at % 8));
      }
    }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  std::vector<png_color> palette(256);
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                  static_cast<png_byte>(i * 7)};
  const png_color_16 colour{0, 3, 200, 17, 3};
  const png_byte alphas[] = {0, 128, 255};
  std::string out;
  LibpngSays says;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &says, OnError, OnWarning);
  png_infop info = png_create_info_struct(png);
  Catching(says, [&] {
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 form.depth, form.colour,
                 form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, form.filters);
    png_set_compression_buffer_size(png, form.idatBytes);
    if (form.colour == PNG_COLOR_TYPE_PALETTE)
      png_set_PLTE(png, info, palette.data(), 1 << form.depth);
    if (form.transparent)
      png_set_tRNS(png, info, alphas, form.colour == PNG_COLOR_TYPE_PALETTE ? 3 : 0, &colour);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
  });
  png_destroy_write_struct(&png, &info);
  EXPECT_EQ(says.error, "");
  return out;
}

struct Reading {
  const std::string* file;
  std::size_t at;
};

void Take(png_structp png, png_bytep data, png_size_t length) {
  auto* from = static_cast<Reading*>(png_get_io_ptr(png));
  if (from->file->size() - from->at < length) png_error(png, "Read error: hit end of file");
  std::memcpy(data, from->file->data() + from->at, length);
  from->at += length;
}

struct Decoded {
  std::string error;  // empty: read
  PngShape shape;
  Bytes pixels;
};

// What libpng gives as OpenImageIO 2.4 asks it: every form expanded to 8 or 16 bits, a
// transparent colour to alpha, 16-bit samples in this machine's order, nothing else.
Decoded Libpng(const std::string& file) {
  Decoded d;
  Reading from{&file, 0};
  LibpngSays says;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &says, OnError, OnWarning);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  const bool read = Catching(says, [&] {
    png_set_read_fn(png, &from, Take);
    png_read_info(png, info);
    png_set_expand(png);
    if constexpr (std::endian::native == std::endian::little) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    d.shape = {static_cast<int>(png_get_image_width(png, info)),
               static_cast<int>(png_get_image_height(png, info)), png_get_channels(png, info),
               png_get_bit_depth(png, info)};
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    d.pixels.resize(rowBytes * static_cast<std::size_t>(d.shape.height));
    for (int y = 0; y < d.shape.height; ++y)
      rows.push_back(d.pixels.data() + static_cast<std::size_t>(y) * rowBytes);
    png_read_image(png, rows.data());
  });
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) d.error = says.error.empty() ? "an error" : says.error;
  return d;
}

std::size_t PixelBytes(const PngShape& shape) {
  return static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height) *
         static_cast<std::size_t>(shape.channels * shape.bits / 8);
}

// Our decode of a copy of `file` (which it may scribble on) into pixels that start as 0xab.
PngDecode Ours(std::string file, const PngShape& shape, Bytes& pixels) {
  pixels.assign(PixelBytes(shape), 0xab);
  return DecodePng({reinterpret_cast<unsigned char*>(file.data()), file.size()}, shape, pixels);
}

std::string Described(const PngDecode& d) {
  return (d.how == PngDecode::kDecoded   ? "decoded"
          : d.how == PngDecode::kNotOurs ? "left to OpenImageIO: "
                                         : "damaged: ") +
         d.reason;
}

// --- Every common form, bit for bit -------------------------------------------------------------

// Each colour type and depth, each filter forced and libpng's own choice among all five, at sizes
// of one pixel, one column, one row, three columns, and wide enough for every quick loop's step
// and tail; the image data in one IDAT chunk and in many.
TEST_F(PngReads, EveryCommonFormDecodesAsLibpngDecodesIt) {
  struct Filter {
    const char* name;
    int flags;
  };
  const Filter filters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
                            {"up", PNG_FILTER_UP},       {"average", PNG_FILTER_AVG},
                            {"paeth", PNG_FILTER_PAETH}, {"adaptive", PNG_ALL_FILTERS}};
  const int colours[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                         PNG_COLOR_TYPE_RGB_ALPHA};
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {37, 11}, {70, 6}};
  std::uint32_t seed = 1;
  for (const int colour : colours)
    for (const int depth : {8, 16})
      for (const Filter& filter : filters)
        for (const auto& [width, height] : sizes) {
          const Form form{.colour = colour,
                          .depth = depth,
                          .filters = filter.flags,
                          .idatBytes = seed % 2 == 0 ? 8192u : 64u};
          SCOPED_TRACE(std::to_string(ChannelsOf(colour)) + " channels of " +
                       std::to_string(depth) + " bits, " + filter.name + ", " +
                       std::to_string(width) + " x " + std::to_string(height) +
                       (form.idatBytes == 64 ? ", small IDATs" : ""));
          const std::string file =
              Encode(form, width, height, Samples(width, height, form, ++seed));
          const Decoded theirs = Libpng(file);
          ASSERT_EQ(theirs.error, "");
          Bytes pixels;
          const PngDecode ours = Ours(file, theirs.shape, pixels);
          ASSERT_EQ(ours.how, PngDecode::kDecoded) << Described(ours);
          ASSERT_EQ(pixels, theirs.pixels);
        }
}

// --- Damaged image data -------------------------------------------------------------------------

std::string BigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data, bool wrongCrc = false) {
  const std::string typed = type + data;
  auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return BigEndian(static_cast<std::uint32_t>(data.size())) + typed +
         BigEndian(wrongCrc ? crc ^ 1 : crc);
}

std::string Deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// A small RGBA file made by hand, so that its image data can be damaged in any one way.
constexpr PngShape kHandMade{9, 5, 4, 8};

// The rows as filtered, each a filter byte (every filter in turn) and noise.
std::string FilteredRows(int filterOfLast = 4) {
  std::mt19937 random(3);
  std::string raw;
  for (int y = 0; y < kHandMade.height; ++y) {
    raw += static_cast<char>(y == kHandMade.height - 1 ? filterOfLast : y % 5);
    for (int i = 0; i < kHandMade.width * 4; ++i) raw += static_cast<char>(random());
  }
  return raw;
}

// The file, its compressed stream cut into `pieces` IDAT chunks; `between` follows the first.
std::string HandMade(const std::string& stream, int pieces = 3, int wrongCrc = -1,
                     const std::string& between = "") {
  std::string file = "\x89PNG\r\n\x1a\n";
  file += Chunk("IHDR", BigEndian(kHandMade.width) + BigEndian(kHandMade.height) +
                            std::string("\x08\x06\0\0\0", 5));
  file += Chunk("tEXt", std::string("Comment\0made by hand", 20));
  const std::size_t step = stream.size() / static_cast<std::size_t>(pieces) + 1;
  for (int p = 0; p < pieces; ++p) {
    file += Chunk("IDAT", stream.substr(static_cast<std::size_t>(p) * step, step), p == wrongCrc);
    if (p == 0) file += between;
  }
  return file + Chunk("IEND", "");
}

TEST_F(PngReads, DamagedImageDataIsRefusedWithItsReason) {
  const std::string stream = Deflated(FilteredRows());
  const std::string whole = HandMade(stream);
  struct Case {
    const char* name;
    std::string file;
    const char* reason;
  };
  std::string badAdler = stream, badBlock = stream, dictionary = stream;
  badAdler.back() = static_cast<char>(badAdler.back() ^ 0x10);
  badBlock[2] = '\x07';  // a final block of the reserved type
  {                      // FDICT set, and the header's check bits made right again
    const unsigned cmf = static_cast<unsigned char>(dictionary[0]);
    unsigned flg = (static_cast<unsigned char>(dictionary[1]) & 0xc0u) | 0x20u;
    flg |= (31 - (cmf * 256 + flg) % 31) % 31;
    dictionary[1] = static_cast<char>(flg);
  }
  const std::size_t secondIdat = whole.find("IDAT", whole.find("IDAT") + 4);
  const std::vector<Case> cases = {
      {"a wrong CRC in the second of three IDATs", HandMade(stream, 3, 1),
       "an IDAT chunk's CRC is wrong"},
      {"a wrong CRC in the only IDAT", HandMade(stream, 1, 0), "an IDAT chunk's CRC is wrong"},
      {"cut inside the second IDAT", whole.substr(0, secondIdat + 10),
       "the file ends inside its image data"},
      {"cut after the second IDAT, its stream unfinished",
       whole.substr(0, whole.find("IDAT", secondIdat + 4) - 4), "damaged or cut short"},
      {"the stream continued after another chunk",
       HandMade(stream, 2, -1, Chunk("tEXt", std::string("a\0b", 3))), "damaged or cut short"},
      {"a row too few", HandMade(Deflated(FilteredRows().substr(37))),
       "its image data holds 148 of the 185 bytes of its rows"},
      {"a byte too few", HandMade(Deflated(FilteredRows().substr(1))),
       "its image data holds 184 of the 185 bytes of its rows"},
      {"an unknown filter type", HandMade(Deflated(FilteredRows(5))),
       "row 4 has an unknown filter type (5)"},
      {"filter type 255", HandMade(Deflated(FilteredRows(255))),
       "row 4 has an unknown filter type (255)"},
      {"a wrong Adler-32", HandMade(badAdler), "damaged or cut short"},
      {"a block of the reserved type", HandMade(badBlock), "damaged or cut short"},
      {"a preset dictionary asked for", HandMade(dictionary), "damaged or cut short"},
      {"no stream at all", HandMade("", 1), "damaged or cut short"},
  };
  Bytes pixels;
  const PngDecode intact = Ours(whole, kHandMade, pixels);
  ASSERT_EQ(intact.how, PngDecode::kDecoded) << Described(intact);
  ASSERT_EQ(Libpng(whole).error, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PngDecode ours = Ours(c.file, kHandMade, pixels);
    EXPECT_EQ(ours.how, PngDecode::kDamaged) << Described(ours);
    EXPECT_THAT(ours.reason, HasSubstr(c.reason));
    // Refused where libpng refuses, and only there.
    EXPECT_NE(Libpng(c.file).error, "");
  }
  // libpng reads the rows of data that goes on past the stream's end, or past the rows, and
  // warns of the rest: those are left to it, as they were.
  for (const std::string& file :
       {HandMade(stream + std::string(5, '\0')), HandMade(Deflated(FilteredRows() + "x"))}) {
    ASSERT_EQ(Libpng(file).error, "");
    Bytes untouched;
    EXPECT_EQ(Ours(file, kHandMade, untouched).how, PngDecode::kNotOurs);
    EXPECT_EQ(untouched, Bytes(untouched.size(), 0xab));
  }
}

// --- The forms left to OpenImageIO --------------------------------------------------------------

std::string WithChunkBeforeImageData(std::string file, const std::string& chunk) {
  file.insert(file.find("IDAT") - 4, chunk);
  return file;
}

TEST_F(PngReads, OtherFormsAreLeftToOpenImageIOUntouched) {
  const Form rgba{};
  const std::string common = Encode(rgba, 11, 7, Samples(11, 7, rgba, 9));
  struct Case {
    const char* name;
    Form form;
    std::string file;  // made from `form` when empty
  };
  const std::string actl = Chunk("acTL", BigEndian(1) + BigEndian(0));
  const std::string palette = Chunk("PLTE", std::string(6, '\x40'));
  const std::vector<Case> cases = {
      {"a palette", {.colour = PNG_COLOR_TYPE_PALETTE}, ""},
      {"a palette of 4 bits", {.colour = PNG_COLOR_TYPE_PALETTE, .depth = 4}, ""},
      {"grey of 1 bit", {.colour = PNG_COLOR_TYPE_GRAY, .depth = 1}, ""},
      {"grey of 4 bits", {.colour = PNG_COLOR_TYPE_GRAY, .depth = 4}, ""},
      {"interlaced RGBA", {.interlaced = true}, ""},
      {"interlaced grey of 16 bits",
       {.colour = PNG_COLOR_TYPE_GRAY, .depth = 16, .interlaced = true},
       ""},
      {"RGB with a transparent colour", {.colour = PNG_COLOR_TYPE_RGB, .transparent = true}, ""},
      {"grey of 16 bits with a transparent colour",
       {.colour = PNG_COLOR_TYPE_GRAY, .depth = 16, .transparent = true},
       ""},
      {"an animation", rgba, WithChunkBeforeImageData(common, actl)},
      {"RGBA with a suggested palette", rgba, WithChunkBeforeImageData(common, palette)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file =
        c.file.empty() ? Encode(c.form, 11, 7, Samples(11, 7, c.form, 4)) : c.file;
    const Decoded theirs = Libpng(file);
    ASSERT_EQ(theirs.error, "");
    Bytes pixels;
    const PngDecode ours = Ours(file, theirs.shape, pixels);
    EXPECT_EQ(ours.how, PngDecode::kNotOurs) << Described(ours);
    EXPECT_EQ(pixels, Bytes(pixels.size(), 0xab));
  }
  // A file whose header is not the one OpenImageIO read: the pixels are not laid out as asked.
  for (const PngShape& other : {PngShape{11, 7, 3, 8}, PngShape{11, 7, 4, 16},
                                PngShape{7, 11, 4, 8}, PngShape{11, 8, 4, 8}}) {
    Bytes pixels;
    const PngDecode ours = Ours(common, other, pixels);
    EXPECT_EQ(ours.how, PngDecode::kNotOurs) << Described(ours);
    EXPECT_EQ(pixels, Bytes(pixels.size(), 0xab));
  }
}

// --- Through the command ------------------------------------------------------------------------

const char* const kKeepEverything =
    " --straight --channel luminance --black-point 0 --white-point 255 --black-softness 0 "
    "--white-softness 0";

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// After a whole frame, so that a buffer left unfilled would hold its pixels: each damaged file
// is refused on its own line with its reason, and nothing is written for it.
TEST_F(PngReads, DamagedImageDataIsRefusedAfterAWholeFrame) {
  std::filesystem::create_directories(At("in"));
  std::filesystem::create_directories(At("out"));
  const std::string stream = Deflated(FilteredRows());
  Put(At("in/0-whole.png"), HandMade(stream));
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"crc.png", "an IDAT chunk's CRC is wrong"},
      {"short.png", "its image data holds 184 of the 185 bytes of its rows"},
      {"filter.png", "row 4 has an unknown filter type (5)"},
      {"cut.png", "the file ends inside its image data"},
  };
  Put(At("in/crc.png"), HandMade(stream, 3, 2));
  Put(At("in/after.png"), HandMade(stream + std::string(5, '\0')));
  Put(At("in/long.png"), HandMade(Deflated(FilteredRows() + "x")));
  Put(At("in/short.png"), HandMade(Deflated(FilteredRows().substr(1))));
  Put(At("in/filter.png"), HandMade(Deflated(FilteredRows(5))));
  const std::string whole = HandMade(stream);
  Put(At("in/cut.png"), whole.substr(0, whole.size() - 30));
  const bandkey_test::Outcome r = bandkey_test::RunBandkey(
      "render " + At("in") + " -o " + At("out/") + " --jobs 1 -q" + kKeepEverything);
  EXPECT_EQ(r.exitCode, 1) << r.text;
  EXPECT_TRUE(std::filesystem::exists(At("out/0-whole.png")));
  // Read by libpng, which warns of what follows the rows, and keyed.
  EXPECT_TRUE(std::filesystem::exists(At("out/after.png")));
  EXPECT_TRUE(std::filesystem::exists(At("out/long.png")));
  for (const auto& [name, reason] : damaged) {
    SCOPED_TRACE(name);
    EXPECT_THAT(r.text,
                HasSubstr("bandkey: " + At("in/" + name) + ": cannot read the pixels (" + reason));
    EXPECT_FALSE(std::filesystem::exists(At("out/" + name)));
  }
}

// The same pixels in a common form, decoded here, and in forms OpenImageIO decodes (interlaced, a
// palette) key to the same result.
TEST_F(PngReads, OurDecodeAndOpenImageIOsKeyAlike) {
  const Form rgb{.colour = PNG_COLOR_TYPE_RGB};
  const Bytes samples = Samples(29, 13, rgb, 21);
  // Palette indices whose colours are the samples of a grey ramp, and the ramp itself.
  Bytes indices(29 * 13), ramp(29 * 13 * 3);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    indices[i] = samples[i];
    ramp[i * 3] = samples[i];
    ramp[i * 3 + 1] = static_cast<unsigned char>(255 - samples[i]);
    ramp[i * 3 + 2] = static_cast<unsigned char>(samples[i] * 7);
  }
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {Encode(rgb, 29, 13, samples),
       Encode({.colour = PNG_COLOR_TYPE_RGB, .interlaced = true}, 29, 13, samples)},
      {Encode(rgb, 29, 13, ramp), Encode({.colour = PNG_COLOR_TYPE_PALETTE}, 29, 13, indices)},
  };
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    SCOPED_TRACE(p);
    Put(At("common.png"), pairs[p].first);
    Put(At("other.png"), pairs[p].second);
    for (const char* name : {"common", "other"}) {
      const bandkey_test::Outcome r =
          bandkey_test::RunBandkey("render " + At(std::string(name) + ".png") + " -o " +
                                   At(std::string(name) + "-keyed.png") +
                                   " -q --channel luminance --black-point 40 --white-point 200");
      ASSERT_EQ(r.exitCode, 0) << r.text;
    }
    const auto pixelsOf = [](const std::string& path) {
      auto in = OIIO::ImageInput::open(path);
      std::vector<unsigned char> px;
      if (!in) return px;
      px.resize(in->spec().image_bytes());
      in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeDesc::UINT8, px.data());
      return px;
    };
    const Bytes common = pixelsOf(At("common-keyed.png"));
    ASSERT_FALSE(common.empty());
    EXPECT_EQ(common, pixelsOf(At("other-keyed.png")));
  }
}

}  // namespace
