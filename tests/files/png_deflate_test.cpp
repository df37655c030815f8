// PNG results deflated by libdeflate: the rewrite of the stream libpng stores (engine/files/
// png_deflate.h) read back by libpng itself with every CRC checked, the chunks OpenImageIO's
// writer writes kept as it writes them, and the command's PNG results of every kind.
#include "files/png_deflate.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/compression.h"
#include "files/formats.h"
#include "support/bandkey_command.h"

namespace {

namespace fs = std::filesystem;
using bandkey_test::RunBandkey;
using ::testing::HasSubstr;
using Bytes = std::vector<unsigned char>;

std::uint32_t Mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}

// --- Chunks, read without checks and written with their CRCs ---------------------------------

struct Chunk {
  std::string type;
  Bytes data;
  bool operator==(const Chunk&) const = default;
};

std::uint32_t Big(const unsigned char* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         at[3];
}

void PutBig(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

std::vector<Chunk> ChunksOf(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = Big(&png[at]);
    if (at + 12 + length > png.size()) break;
    const auto data = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
    chunks.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), data),
                      Bytes(data, data + static_cast<std::ptrdiff_t>(length))});
    at += 12 + length;
  }
  return chunks;
}

Bytes Assembled(const std::vector<Chunk>& chunks) {
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Chunk& c : chunks) {
    PutBig(png, static_cast<std::uint32_t>(c.data.size()));
    png.insert(png.end(), c.type.begin(), c.type.end());
    png.insert(png.end(), c.data.begin(), c.data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4);
    if (!c.data.empty()) crc = crc32(crc, c.data.data(), static_cast<uInt>(c.data.size()));
    PutBig(png, static_cast<std::uint32_t>(crc));
  }
  return png;
}

std::vector<Chunk> AllBut(const std::vector<Chunk>& chunks, const std::string& type) {
  std::vector<Chunk> kept;
  std::copy_if(chunks.begin(), chunks.end(), std::back_inserter(kept),
               [&](const Chunk& c) { return c.type != type; });
  return kept;
}

std::vector<std::string> TypesOf(const std::vector<Chunk>& chunks) {
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.type);
  return types;
}

// The IDAT chunks' zlib stream, joined.
Bytes ImageData(const std::vector<Chunk>& chunks) {
  Bytes joined;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") joined.insert(joined.end(), c.data.begin(), c.data.end());
  return joined;
}

// The filtered rows the image data inflates to, by zlib; empty when it does not.
Bytes FilteredRows(const std::vector<Chunk>& chunks) {
  const Bytes joined = ImageData(chunks);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(joined.data());
  z.avail_in = static_cast<uInt>(joined.size());
  Bytes rows, piece(1 << 16);
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    result = inflate(&z, Z_NO_FLUSH);
    rows.insert(rows.end(), piece.begin(),
                piece.begin() + static_cast<std::ptrdiff_t>(piece.size() - z.avail_out));
  }
  inflateEnd(&z);
  return result == Z_STREAM_END && z.avail_in == 0 ? rows : Bytes();
}

// `data` as zlib stores it, in blocks of at most `most` bytes, and `empty` empty blocks after.
Bytes StoredZlib(const Bytes& data, std::size_t most, int empty) {
  Bytes z = {0x78, 0x01};
  const auto block = [&](bool last, std::size_t at, std::size_t length) {
    z.push_back(last ? 1 : 0);
    for (const std::size_t v : {length, 0xffff - length}) {
      z.push_back(static_cast<unsigned char>(v));
      z.push_back(static_cast<unsigned char>(v >> 8));
    }
    z.insert(z.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
             data.begin() + static_cast<std::ptrdiff_t>(at + length));
  };
  for (std::size_t at = 0; at < data.size(); at += most)
    block(false, at, std::min(most, data.size() - at));
  for (int i = 0; i <= empty; ++i) block(i == empty, 0, 0);
  PutBig(z, static_cast<std::uint32_t>(
                adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()))));
  return z;
}

// --- libpng, into and out of memory ---------------------------------------------------------

// Kept where libpng's error function finds it, so that what it holds outlives the jump.
struct PngSays {
  std::jmp_buf jump;
  std::string error, warnings;
  const Bytes* in = nullptr;
  std::size_t at = 0;
  Bytes out;
};

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* says = static_cast<PngSays*>(png_get_error_ptr(png));
  says->error = message;
  std::longjmp(says->jump, 1);
}
void PngWarning(png_structp png, png_const_charp message) {
  static_cast<PngSays*>(png_get_error_ptr(png))->warnings += std::string(message) + "; ";
}
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  Bytes& out = static_cast<PngSays*>(png_get_io_ptr(png))->out;
  out.insert(out.end(), data, data + size);
}
void PngFlush(png_structp) {}
void PngRead(png_structp png, png_bytep data, png_size_t size) {
  auto* says = static_cast<PngSays*>(png_get_io_ptr(png));
  if (says->in->size() - says->at < size) png_error(png, "read past the end");
  std::memcpy(data, says->in->data() + says->at, size);
  says->at += size;
}

// Runs `work`, whose frame holds nothing with a destructor, with libpng's errors caught: false
// when one was raised. The jump point is alone in this frame.
bool PngCatching(PngSays& says, const std::function<void()>& work) {
  if (setjmp(says.jump) != 0) return false;
  work();
  return true;
}

struct Layout {
  int width, height, depth, colourType;
  bool interlaced = false;
};

int ChannelsOf(int colourType) {
  return colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
         : colourType == PNG_COLOR_TYPE_RGB     ? 3
         : colourType == PNG_COLOR_TYPE_GA      ? 2
                                                : 1;
}

std::size_t RowBytes(const Layout& l) {
  return (static_cast<std::size_t>(l.width) * static_cast<std::size_t>(ChannelsOf(l.colourType)) *
              static_cast<std::size_t>(l.depth) +
          7) /
         8;
}

// The samples of an image of `layout`, row after row as PNG packs them, from a seed.
Bytes Samples(const Layout& layout, std::uint32_t seed) {
  Bytes rows(RowBytes(layout) * static_cast<std::size_t>(layout.height));
  for (std::size_t i = 0; i < rows.size(); ++i)
    // Smooth enough that a filter helps, noisy enough that deflate has work.
    rows[i] = static_cast<unsigned char>(i / 5 + (Mix(seed + static_cast<std::uint32_t>(i)) & 15));
  if (layout.colourType == PNG_COLOR_TYPE_PALETTE && layout.depth == 8)
    for (unsigned char& b : rows) b &= 3;  // within the palette
  // The bits past a row's last sample are libpng's zeros.
  if (const int used = layout.width * ChannelsOf(layout.colourType) * layout.depth % 8; used > 0)
    for (std::size_t end = RowBytes(layout); end <= rows.size(); end += RowBytes(layout))
      rows[end - 1] &= static_cast<unsigned char>(0xff << (8 - used));
  return rows;
}

// What libpng writes of `samples` at level 0 (stored), with a gAMA and a tEXt chunk before the
// image data and a tEXt chunk after it.
Bytes StoredByLibpng(const Layout& l, const Bytes& samples, int filters = PNG_ALL_FILTERS) {
  PngSays says;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &says, PngError, PngWarning);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (int y = 0; y < l.height; ++y)
    rows.push_back(const_cast<png_bytep>(samples.data()) +
                   static_cast<std::size_t>(y) * RowBytes(l));
  png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  char key[] = "Comment", before[] = "before the image", after[] = "after the image";
  png_text textBefore{}, textAfter{};
  textBefore.compression = textAfter.compression = PNG_TEXT_COMPRESSION_NONE;
  textBefore.key = textAfter.key = key;
  textBefore.text = before;
  textAfter.text = after;
  const bool written = PngCatching(says, [&] {
    png_set_write_fn(png, &says, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(l.width), static_cast<png_uint_32>(l.height),
                 l.depth, l.colourType, l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (l.colourType == PNG_COLOR_TYPE_PALETTE)
      png_set_PLTE(png, info, palette, std::min(4, 1 << l.depth));
    png_set_gAMA(png, info, 0.45455);
    png_set_text(png, info, &textBefore, 1);
    png_set_text(png, end, &textAfter, 1);
    png_set_compression_level(png, 0);
    if (l.colourType != PNG_COLOR_TYPE_PALETTE && l.depth >= 8)
      png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, end);
  });
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  EXPECT_TRUE(written) << says.error;
  return says.out;
}

struct Read {
  std::string error;  // libpng's error or warnings; empty when it read the file cleanly
  Layout layout{};
  Bytes samples;  // row after row as the file packs them, interlacing undone
};

// The file as libpng reads it with no transform: a wrong CRC of any chunk is an error, and so is
// any warning (extra image data, a chunk it dropped).
Read ReadByLibpng(const Bytes& file) {
  PngSays says;
  says.in = &file;
  Read read;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &says, PngError, PngWarning);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  const bool ok = PngCatching(says, [&] {
    png_set_read_fn(png, &says, PngRead);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // The profile's own faults are not the file's.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_read_info(png, info);
    read.layout = {static_cast<int>(png_get_image_width(png, info)),
                   static_cast<int>(png_get_image_height(png, info)), png_get_bit_depth(png, info),
                   png_get_color_type(png, info),
                   png_get_interlace_type(png, info) != PNG_INTERLACE_NONE};
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    read.samples.resize(png_get_rowbytes(png, info) * static_cast<std::size_t>(read.layout.height));
    for (int y = 0; y < read.layout.height; ++y)
      rows.push_back(read.samples.data() +
                     static_cast<std::size_t>(y) * png_get_rowbytes(png, info));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  });
  png_destroy_read_struct(&png, &info, nullptr);
  read.error = ok ? says.warnings : says.error;
  return read;
}

std::string Describe(const Layout& l) {
  return std::to_string(l.width) + "x" + std::to_string(l.height) + " depth " +
         std::to_string(l.depth) + " colour type " + std::to_string(l.colourType) +
         (l.interlaced ? " interlaced" : "");
}

// --- The rewrite ----------------------------------------------------------------------------

// Every kind of image PNG holds, of sizes that are no multiple of anything, interlaced and not:
// libpng reads the same samples back, every chunk but IDAT is as it was, in order, and the image
// data inflates to the very rows libpng filtered.
TEST(PngDeflate, KeepsEveryKindOfImageAsLibpngWroteIt) {
  std::vector<Layout> layouts;
  const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 9}, {9, 1}, {37, 23}, {3, 70}};
  const std::vector<std::pair<int, std::vector<int>>> kinds = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
      {PNG_COLOR_TYPE_GA, {8, 16}},
      {PNG_COLOR_TYPE_RGB, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
      {PNG_COLOR_TYPE_PALETTE, {1, 2, 8}}};
  for (const auto& [width, height] : sizes)
    for (const auto& [colourType, depths] : kinds)
      for (const int depth : depths)
        for (const bool interlaced : {false, true})
          layouts.push_back({width, height, depth, colourType, interlaced});
  std::uint32_t seed = 1;
  for (const Layout& layout : layouts) {
    const Bytes samples = Samples(layout, seed++);
    const Bytes stored = StoredByLibpng(layout, samples);
    const std::vector<Chunk> before = ChunksOf(stored);
    for (const int level : {1, 6, 9}) {
      const std::string where = Describe(layout) + " at level " + std::to_string(level);
      const Bytes deflated = engine::DeflatedPng(stored, level);
      const Read read = ReadByLibpng(deflated);
      EXPECT_EQ(read.error, "") << where;
      EXPECT_EQ(read.samples, samples) << where;
      const std::vector<Chunk> after = ChunksOf(deflated);
      EXPECT_EQ(AllBut(after, "IDAT"), AllBut(before, "IDAT")) << where;
      EXPECT_THAT(TypesOf(after), ::testing::Contains("IDAT")) << where;
      EXPECT_EQ(FilteredRows(after), FilteredRows(before)) << where;
    }
  }
}

// The image data of a large image is deflated, into chunks of at most the size asked for, each
// with its CRC, and whatever follows IEND stays where it was.
TEST(PngDeflate, WritesTheImageDataDeflatedInChunksOfAtMostTheSizeAsked) {
  const Layout layout{301, 97, 8, PNG_COLOR_TYPE_RGB_ALPHA};
  const Bytes samples = Samples(layout, 7);
  Bytes stored = StoredByLibpng(layout, samples, PNG_FILTER_UP);
  const Bytes trailer = {'a', 'f', 't', 'e', 'r', 0, 1, 2};
  stored.insert(stored.end(), trailer.begin(), trailer.end());
  const std::vector<Chunk> before = ChunksOf(stored);
  for (const std::size_t most : {engine::kMostPngChunkBytes, std::size_t{1} << 20,
                                 std::size_t{4096}, std::size_t{1000}, std::size_t{1}}) {
    const std::string where = "chunks of at most " + std::to_string(most);
    const Bytes deflated = engine::DeflatedPng(stored, 1, most);
    // Deflated at the level asked.
    if (most == engine::kMostPngChunkBytes) {
      EXPECT_LT(engine::DeflatedPng(stored, 9).size(), deflated.size());
    }
    ASSERT_GT(deflated.size(), trailer.size()) << where;
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), deflated.end() - 8)) << where;
    const Bytes file(deflated.begin(), deflated.end() - 8);
    const Read read = ReadByLibpng(file);
    EXPECT_EQ(read.error, "") << where;
    EXPECT_EQ(read.samples, samples) << where;
    const std::vector<Chunk> after = ChunksOf(file);
    EXPECT_EQ(AllBut(after, "IDAT"), AllBut(before, "IDAT")) << where;
    const Bytes data = ImageData(after);
    std::size_t chunks = 0;
    for (const Chunk& c : after)
      if (c.type == "IDAT") {
        EXPECT_LE(c.data.size(), most) << where;
        ++chunks;
      }
    EXPECT_EQ(chunks, (data.size() + most - 1) / most) << where;
    // Deflated, not stored again: the rows filtered "up" pack to well under their size.
    EXPECT_LT(data.size(), samples.size() * 3 / 4) << where;
    EXPECT_EQ(FilteredRows(after), FilteredRows(before)) << where;
  }
}

// However the stored image data is split into blocks and chunks, empty ones too, the rewrite
// joins it into the same file.
TEST(PngDeflate, JoinsImageDataSplitOverAnyBlocksAndChunks) {
  const Layout layout{41, 29, 16, PNG_COLOR_TYPE_GA};
  const Bytes stored = StoredByLibpng(layout, Samples(layout, 3));
  const Bytes whole = engine::DeflatedPng(stored, 6);
  const std::vector<Chunk> chunks = ChunksOf(stored);
  const Bytes rows = FilteredRows(chunks);
  struct Split {
    std::size_t block;  // 0: as libpng stored them
    int emptyBlocks;
    std::size_t chunk;
  };
  for (const Split split : std::vector<Split>{{0, 0, 1},
                                              {0, 0, 2},
                                              {0, 0, 5},
                                              {0, 0, 4000},
                                              {1, 0, 8192},
                                              {7, 3, 100},
                                              {1000, 20, 1},
                                              {0xffff, 1, 8192}}) {
    const Bytes data =
        split.block == 0 ? ImageData(chunks) : StoredZlib(rows, split.block, split.emptyBlocks);
    std::vector<Chunk> edited;
    for (const Chunk& c : chunks) {
      if (c.type != "IDAT") {
        edited.push_back(c);
        continue;
      }
      if (edited.back().type == "IDAT") continue;  // every IDAT's data is already in
      edited.push_back({"IDAT", {}});
      for (std::size_t at = 0; at < data.size(); at += split.chunk) {
        const auto from = data.begin() + static_cast<std::ptrdiff_t>(at);
        edited.push_back({"IDAT", Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(
                                                         split.chunk, data.size() - at)))});
      }
      edited.push_back({"IDAT", {}});
    }
    EXPECT_EQ(engine::DeflatedPng(Assembled(edited), 6), whole)
        << "blocks of " << split.block << ", " << split.emptyBlocks << " empty, chunks of "
        << split.chunk;
  }
}

// Streams that are not what libpng writes are refused, saying what is wrong, and never read past
// their end.
TEST(PngDeflate, RefusesBrokenStreamsSayingWhy) {
  const Layout layout{23, 11, 8, PNG_COLOR_TYPE_RGB};
  const Bytes stored = StoredByLibpng(layout, Samples(layout, 5));
  const std::vector<Chunk> chunks = ChunksOf(stored);
  const auto index = [&](const std::string& type) {
    return static_cast<std::size_t>(
        std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == type; }) -
        chunks.begin());
  };
  // Where chunk `i` begins in `stored`.
  const auto offset = [&](std::size_t i) {
    std::size_t at = 8;
    for (std::size_t k = 0; k < i; ++k) at += 12 + chunks[k].data.size();
    return at;
  };
  const auto flipped = [&](std::size_t at, unsigned char bits = 0x10) {
    Bytes b = stored;
    b[at] ^= bits;
    return b;
  };
  const auto edited = [&](const std::function<void(std::vector<Chunk>&)>& edit) {
    std::vector<Chunk> c = chunks;
    edit(c);
    return Assembled(c);
  };
  const auto cut = [&](std::size_t size) {
    return Bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(size));
  };
  const std::size_t idat = index("IDAT"), iend = index("IEND");
  ASSERT_LT(idat, chunks.size());
  ASSERT_EQ(iend, chunks.size() - 1);
  struct Case {
    std::string name;
    Bytes stream;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"a wrong CRC in IHDR", flipped(offset(0) + 12), "wrong CRC in its IHDR chunk"},
      {"a wrong CRC in gAMA", flipped(offset(index("gAMA")) + 8), "wrong CRC in its gAMA chunk"},
      {"a wrong byte of image data", flipped(offset(idat) + 20), "wrong CRC in its IDAT chunk"},
      {"a wrong CRC of IEND", flipped(stored.size() - 1), "wrong CRC in its IEND chunk"},
      {"a wrong chunk type", flipped(offset(1) + 5), "wrong CRC"},
      {"no IDAT", edited([](auto& c) { c = AllBut(c, "IDAT"); }), "has no IDAT chunk"},
      {"nothing", {}, "signature"},
      {"half a signature", cut(5), "signature"},
      {"a wrong signature", flipped(1), "signature"},
      {"the signature alone", cut(8), "ends before its IEND chunk"},
      {"half a chunk's frame", cut(offset(1) + 6), "ends before its IEND chunk"},
      {"cut inside IHDR", cut(offset(0) + 14), "ends inside its IHDR chunk"},
      {"cut inside IDAT", cut(offset(idat) + 40), "ends inside its IDAT chunk"},
      {"cut before IEND", cut(offset(iend)), "ends before its IEND chunk"},
      {"cut inside IEND", cut(stored.size() - 1), "ends before its IEND chunk"},
      {"cut inside the text after the image", cut(offset(iend) - 3), "ends inside its tEXt chunk"},
      {"a chunk's length past 31 bits", flipped(offset(1), 0x80), "ends inside its gAMA chunk"},
      {"no IHDR first", edited([](auto& c) { std::swap(c[0], c[1]); }),
       "does not begin with its IHDR chunk"},
      {"a second IHDR", edited([](auto& c) { c.insert(c.begin() + 1, c[0]); }),
       "has a second IHDR chunk"},
      {"a short IHDR", edited([](auto& c) { c[0].data.pop_back(); }), "IHDR chunk of 12 bytes"},
      {"an unknown colour type", edited([](auto& c) { c[0].data[9] = 5; }), "colour type 5"},
      {"a chunk between IDATs", edited([&](auto& c) {
         Chunk first = c[idat], second = c[idat];
         first.data.resize(first.data.size() / 2);
         second.data.erase(second.data.begin(),
                           second.data.begin() + static_cast<std::ptrdiff_t>(first.data.size()));
         c[idat] = second;
         c.insert(c.begin() + static_cast<std::ptrdiff_t>(idat), {first, {"tEXt", {'a', 0, 'b'}}});
       }),
       "other chunks between its IDAT chunks"},
      {"a wrong Adler-32", edited([&](auto& c) { c[idat].data.back() ^= 1; }), "Adler-32 is wrong"},
      {"a wrong stored byte", edited([&](auto& c) { c[idat].data[30] ^= 1; }), "Adler-32 is wrong"},
      {"more after the zlib stream", edited([&](auto& c) { c[idat].data.push_back(0); }),
       "more in its IDAT chunks than its image data"},
      {"a row more in IHDR than is stored", edited([](auto& c) { ++c[0].data[7]; }),
       "fewer rows in its image data"},
      {"a row fewer in IHDR than stored", edited([](auto& c) { --c[0].data[7]; }),
       "more rows in its image data"},
      {"IHDR far larger than the data", edited([](auto& c) { c[0].data[0] = c[0].data[4] = 0x7f; }),
       "fewer rows in its image data"},
      {"image data deflated, not stored", edited([&](auto& c) {
         const Bytes rows = FilteredRows(chunks);
         Bytes z(compressBound(static_cast<uLong>(rows.size())));
         uLongf size = static_cast<uLongf>(z.size());
         compress2(z.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6);
         z.resize(size);
         c[idat].data = z;
       }),
       "image data that is not stored"},
      {"no zlib header", edited([&](auto& c) { c[idat].data[0] = 0x79; }), "not a zlib stream"},
      {"a stored block's length wrong", edited([&](auto& c) { c[idat].data[4] ^= 1; }),
       "stored block has a wrong length"},
      {"no last block", edited([&](auto& c) { c[idat].data[2] = 0; }),
       "ends before its last block"},
      {"cut inside a block", edited([&](auto& c) { c[idat].data.resize(c[idat].data.size() / 2); }),
       "ends inside a block"},
      {"no Adler-32", edited([&](auto& c) { c[idat].data.resize(c[idat].data.size() - 2); }),
       "ends before its Adler-32"},
  };
  for (const Case& c : cases) {
    try {
      engine::DeflatedPng(c.stream, 1);
      ADD_FAILURE() << c.name << ": taken";
    } catch (const engine::PngStreamError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.problem)) << c.name;
      EXPECT_THAT(e.what(), ::testing::StartsWith("the PNG writer's stream ")) << c.name;
    }
  }
}

// --- The writer: OpenImageIO's chunks, our image data ------------------------------------------

// A 1 KiB ICC profile's worth of bytes: OpenImageIO copies it into iCCP as it is given.
Bytes Profile() {
  const std::string path = BANDKEY_SOURCE_DIR "/data/profiled/chelsea.png";
  auto in = OIIO::ImageInput::open(path);
  if (!in) return {};
  const OIIO::ParamValue* icc = in->spec().find_attribute("ICCProfile");
  if (icc == nullptr) return {};
  const auto* data = static_cast<const unsigned char*>(icc->data());
  return Bytes(data, data + icc->type().size());
}

// What OpenImageIO's PNG writer writes of `spec`'s image into memory, through a StoredPng when
// `stored`, as today's writer alone when not.
Bytes WrittenByOiio(const OIIO::ImageSpec& spec, const Bytes& pixels, bool stored) {
  engine::StoredPng png(stored ? "png" : "", spec);
  EXPECT_EQ(png.Active(), stored);
  Bytes file;
  OIIO::Filesystem::IOVecOutput memory(file);
  auto out = OIIO::ImageOutput::create("png");
  EXPECT_TRUE(out && out->set_ioproxy(stored ? png.Proxy() : &memory));
  if (!out || !out->open("x.png", stored ? png.Spec() : spec) ||
      !out->write_image(spec.format, pixels.data()) || !out->close()) {
    ADD_FAILURE() << (out ? out->geterror() : OIIO::geterror());
    return {};
  }
  if (stored) {
    EXPECT_TRUE(png.WriteTo(memory));
  }
  return file;
}

// For every compression and kind of image, with an ICC profile, resolution, gamma, text and EXIF
// data: every chunk but IDAT is what OpenImageIO writes of the same ImageSpec today, byte for byte
// and in order, the rows are filtered as the compression chose, and libpng reads the same samples.
TEST(PngDeflate, TheWriterKeepsEveryChunkButTheImageData) {
  const Bytes profile = Profile();
  ASSERT_FALSE(profile.empty());
  const auto* png = engine::ResultFormatNamed("png");
  ASSERT_NE(png, nullptr);
  struct Kind {
    int channels;
    OIIO::TypeDesc type;
    int width, height;
  };
  const std::vector<Kind> kinds = {{1, OIIO::TypeDesc::UINT8, 37, 23},
                                   {2, OIIO::TypeDesc::UINT16, 1, 1},
                                   {3, OIIO::TypeDesc::UINT8, 1, 17},
                                   {4, OIIO::TypeDesc::UINT8, 129, 65},
                                   {4, OIIO::TypeDesc::UINT16, 17, 1}};
  for (const Kind& kind : kinds)
    for (const char* name : {"fast", "small", "5", "1", "9"}) {
      OIIO::ImageSpec spec(kind.width, kind.height, kind.channels, kind.type);
      if (kind.channels % 2 == 0) spec.alpha_channel = kind.channels - 1;
      spec.attribute("oiio:UnassociatedAlpha", 1);
      // An RGB profile, which libpng refuses to put in a grey file.
      if (kind.channels >= 3)
        spec.attribute("ICCProfile",
                       OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())),
                       profile.data());
      spec.attribute("XResolution", 300.0f);
      spec.attribute("YResolution", 150.0f);
      spec.attribute("ResolutionUnit", "inch");
      spec.attribute("oiio:ColorSpace", "GammaCorrected2.2");
      spec.attribute("oiio:Gamma", 2.2f);
      spec.attribute("ImageDescription", "a plate with everything");
      spec.attribute("Artist", "someone");
      spec.attribute("DateTime", "2024:01:02 03:04:05");
      spec.attribute("Exif:FNumber", 2.8f);
      spec.attribute("Exif:LensModel", "a lens");
      spec.attribute("Exif:ISOSpeedRatings", 400);
      png->writing.compress(*engine::CompressionByName(name), spec);
      Bytes pixels(spec.image_bytes());
      for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] =
            static_cast<unsigned char>(i * 7 / 5 + (Mix(static_cast<std::uint32_t>(i)) & 7));
      const std::string where = std::to_string(kind.channels) + " channels of " +
                                kind.type.c_str() + ", " + std::to_string(kind.width) + "x" +
                                std::to_string(kind.height) + ", " + name;
      const Bytes today = WrittenByOiio(spec, pixels, false);
      const Bytes ours = WrittenByOiio(spec, pixels, true);
      const std::vector<Chunk> todays = ChunksOf(today), our = ChunksOf(ours);
      EXPECT_EQ(AllBut(our, "IDAT"), AllBut(todays, "IDAT")) << where;
      for (const char* type : {"iCCP", "pHYs", "gAMA", "tIME", "tEXt"})
        if (kind.channels >= 3 || std::string(type) != "iCCP") {
          EXPECT_THAT(TypesOf(our), ::testing::Contains(type)) << where;
        }
      const Bytes rows = FilteredRows(todays);
      EXPECT_FALSE(rows.empty()) << where;
      EXPECT_EQ(FilteredRows(our), rows) << where;
      const Read read = ReadByLibpng(ours), todaysRead = ReadByLibpng(today);
      EXPECT_EQ(read.error, "") << where;
      EXPECT_EQ(read.samples, todaysRead.samples) << where;
    }
}

// --- The command's results -----------------------------------------------------------------

using PngResults = bandkey_test::InFolder;

// A file's samples as libpng reads them, and as OpenImageIO does, in 16-bit codes either way.
struct Samples16 {
  std::vector<std::uint16_t> libpng, oiio;
  std::string error;
};

Samples16 ReadBoth(const std::string& path) {
  Samples16 s;
  const std::string text = bandkey_test::Bytes(path);
  const Read read = ReadByLibpng(Bytes(text.begin(), text.end()));
  s.error = read.error;
  const bool wide = read.layout.depth == 16;
  for (std::size_t i = 0; i < read.samples.size(); i += wide ? 2 : 1)
    s.libpng.push_back(wide ? static_cast<std::uint16_t>(read.samples[i] << 8 | read.samples[i + 1])
                            : read.samples[i]);
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    s.error += OIIO::geterror();
    return s;
  }
  const OIIO::ImageSpec& spec = in->spec();
  s.oiio.resize(spec.image_pixels() * static_cast<std::size_t>(spec.nchannels));
  if (wide) {
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT16, s.oiio.data()))
      s.error += in->geterror();
  } else {
    Bytes bytes(s.oiio.size());
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, bytes.data()))
      s.error += in->geterror();
    std::copy(bytes.begin(), bytes.end(), s.oiio.begin());
  }
  return s;
}

// Results, mattes and previews of 8- and 16-bit grey, grey with alpha, RGB and RGBA plates of odd
// sizes, and a photograph with its profile and EXIF data, at every compression: each reads back
// with libpng (every CRC checked) and with OpenImageIO as the same samples, and as those of the
// stored result, which no rewrite touches; its chunks but IDAT are the stored result's.
TEST_F(PngResults, OfEveryKindReadBackAsKeyed) {
  fs::create_directories(At("in"));
  const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 13}, {13, 1}, {37, 23}};
  std::uint32_t seed = 0;
  for (const OIIO::TypeDesc type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16})
    for (int channels = 1; channels <= 4; ++channels)
      for (const auto& [width, height] : sizes) {
        const std::string path = At("in/" + std::to_string(channels) + "-" + type.c_str() + "-" +
                                    std::to_string(width) + "x" + std::to_string(height) + ".png");
        OIIO::ImageSpec spec(width, height, channels, type);
        if (channels % 2 == 0) spec.alpha_channel = channels - 1;
        spec.attribute("oiio:UnassociatedAlpha", 1);
        std::vector<float> pixels(spec.image_pixels() * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < pixels.size(); ++i)
          pixels[i] = static_cast<float>(Mix(++seed) & 0xffff) / 65535.0f;
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, spec) &&
                    out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close())
            << path;
      }
  fs::copy_file(BANDKEY_SOURCE_DIR "/data/profiled/chelsea.png", At("in/chelsea.png"));
  for (const char* compression : {"none", "fast", "small", "4"}) {
    const std::string c = compression;
    const auto r =
        RunBandkey("render " + At("in") + " -o " + At("keyed-" + c + "/") + " --matte " +
                   At("matte-" + c + "/") + " --preview " + At("preview-" + c + "/") +
                   " --black-point 60 --black-softness 40 --compression " + c + " --quiet");
    ASSERT_EQ(r.exitCode, 0) << r.text;
  }
  int files = 0;
  for (const char* kind : {"keyed-", "matte-", "preview-"})
    for (const auto& entry : fs::directory_iterator(At(std::string(kind) + "none"))) {
      const std::string name = entry.path().filename().string();
      const std::string stored = entry.path().string();
      const Samples16 keyed = ReadBoth(stored);
      ASSERT_EQ(keyed.error, "") << stored;
      ASSERT_EQ(keyed.libpng, keyed.oiio) << stored;
      const std::string storedText = bandkey_test::Bytes(stored);
      const std::vector<Chunk> storedChunks = ChunksOf(Bytes(storedText.begin(), storedText.end()));
      // none stores the rows as they are.
      EXPECT_GT(ImageData(storedChunks).size(), FilteredRows(storedChunks).size()) << stored;
      for (const char* compression : {"fast", "small", "4"}) {
        const std::string path = At(std::string(kind) + compression + "/" + name);
        const Samples16 got = ReadBoth(path);
        EXPECT_EQ(got.error, "") << path;
        EXPECT_EQ(got.libpng, keyed.libpng) << path;
        EXPECT_EQ(got.oiio, keyed.oiio) << path;
        const std::string text = bandkey_test::Bytes(path);
        const std::vector<Chunk> chunks = ChunksOf(Bytes(text.begin(), text.end()));
        EXPECT_EQ(AllBut(chunks, "IDAT"), AllBut(storedChunks, "IDAT")) << path;
        ++files;
      }
    }
  // 33 plates, 33 mattes, 33 previews, at three compressions.
  EXPECT_EQ(files, 3 * 33 * 3);
}

}  // namespace
