// What bandkey does with files that are not what they claim (cut short at any point, a header
// larger than its file), with photographs whose headers OpenImageIO decodes on several threads,
// and with every sample type into every result format.
#include <OpenImageIO/imageio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "keyer/render.h"
#include "support/bandkey_command.h"

namespace {

namespace fs = std::filesystem;
using bandkey_test::Bytes;
using bandkey_test::FirstLine;
using bandkey_test::Outcome;
using bandkey_test::RunBandkey;
using bandkey_test::RunShell;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Reads = bandkey_test::InFolder;

const keyer::KeyValues kKey{keyer::ChannelLuminance, 70, 170, 40, 30, 0};
const char* const kKeyArguments =
    " --channel luminance --black-point 70 --white-point 170 --black-softness 40 "
    "--white-softness 30";

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Noise, so that no codec packs it into a few bytes, over every value the key reads.
std::vector<float> Noise(int width, int height) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4);
  for (float& v : rgba) v = unit(random);
  return rgba;
}

void Write(const std::string& path, OIIO::ImageSpec spec, const std::vector<float>& rgba) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, rgba.data()) &&
              out->close())
      << out->geterror();
}

// An uncompressed RGBA 8-bit TIFF with its directory before its strips (as many writers put it),
// so that a cut lands in the pixels with the header whole; `height` rows claimed, the pixels of
// `stored` rows given.
std::string StripsFirstTiff(std::uint32_t width, std::uint32_t height, std::uint32_t stored) {
  std::string t("II*\0", 4);
  const auto u16 = [&](std::uint32_t v) {
    t += static_cast<char>(v & 0xff);
    t += static_cast<char>(v >> 8);
  };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) t += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  constexpr std::uint32_t kRowsPerStrip = 4;
  const std::uint32_t strips = (height + kRowsPerStrip - 1) / kRowsPerStrip;
  constexpr std::uint32_t kEntries = 11;
  const std::uint32_t directory = 8, bits = directory + 2 + kEntries * 12 + 4;
  const std::uint32_t offsets = bits + 8, counts = offsets + 4 * strips;
  const std::uint32_t pixels = counts + 4 * strips;
  const std::uint32_t stripBytes = width * kRowsPerStrip * 4;
  u32(directory);
  u16(kEntries);
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count,
                         std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 4, bits);  // 8 bits each, at `bits`
  entry(259, 3, 1, 1);     // no compression
  entry(262, 3, 1, 2);     // RGB
  entry(273, 4, strips, strips == 1 ? pixels : offsets);
  entry(277, 3, 1, 4);  // four samples
  entry(278, 4, 1, kRowsPerStrip);
  entry(279, 4, strips, strips == 1 ? stripBytes : counts);
  entry(284, 3, 1, 1);  // interleaved
  entry(338, 3, 1, 2);  // unassociated alpha
  u32(0);
  for (int i = 0; i < 4; ++i) u16(8);
  for (std::uint32_t s = 0; s < strips; ++s) u32(pixels + s * stripBytes);
  for (std::uint32_t s = 0; s < strips; ++s) u32(stripBytes);
  std::mt19937 random(5);
  for (std::uint32_t i = 0; i < width * stored * 4; ++i) t += static_cast<char>(random() & 0xff);
  return t;
}

struct Cut {
  const char* name;
  const char* file;        // made by the fixture
  std::vector<double> at;  // fractions of the file's size, or bytes when 1 or more
};

// Every input format, cut in its header, in its first strip, tile or scanline, in the middle and
// in its last bytes: each is refused on one line naming the file, and nothing is written.
TEST_F(Reads, AFileCutShortAnywhereIsRefused) {
  constexpr int kWidth = 64, kHeight = 48;
  const std::vector<float> noise = Noise(kWidth, kHeight);
  const OIIO::ImageSpec rgba8(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
  OIIO::ImageSpec png = rgba8, jpeg(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8), tiff = rgba8,
                  zip = rgba8, tiled = rgba8, exr(kWidth, kHeight, 4, OIIO::TypeDesc::HALF),
                  exrTiled = exr, dpx(kWidth, kHeight, 4, OIIO::TypeDesc::UINT16);
  tiff.attribute("compression", "none");
  zip.attribute("compression", "zip");
  tiled.tile_width = tiled.tile_height = 16;
  exrTiled.tile_width = exrTiled.tile_height = 16;
  jpeg.attribute("Compression", "jpeg:95");
  Write(At("whole.png"), png, noise);
  Write(At("whole.tif"), tiff, noise);
  Write(At("zip.tif"), zip, noise);
  Write(At("tiled.tif"), tiled, noise);
  Write(At("scanline.exr"), exr, noise);
  Write(At("tiled.exr"), exrTiled, noise);
  Write(At("whole.dpx"), dpx, noise);
  {
    auto out = OIIO::ImageOutput::create(At("whole.jpg"));
    std::vector<float> rgb;
    for (std::size_t i = 0; i < noise.size(); i += 4)
      rgb.insert(rgb.end(), &noise[i], &noise[i + 3]);
    ASSERT_TRUE(out->open(At("whole.jpg"), jpeg) &&
                out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()) && out->close());
  }
  Put(At("strips.tif"), StripsFirstTiff(kWidth, kHeight, kHeight));
  // The whole files key; each cut is refused.
  const std::vector<Cut> cuts = {
      {"png", "whole.png", {24, 0.1, 0.5, 0.98}},
      {"tiff, directory last", "whole.tif", {16, 0.1, 0.5, 0.98}},
      {"tiff, directory first", "strips.tif", {60, 200, 0.1, 0.5, 0.999}},
      {"tiff zip", "zip.tif", {16, 0.1, 0.5, 0.98}},
      {"tiff tiled", "tiled.tif", {16, 0.1, 0.5, 0.98}},
      {"exr scanline", "scanline.exr", {24, 0.2, 0.5, 0.99}},
      {"exr tiled", "tiled.exr", {24, 0.2, 0.5, 0.99}},
      {"jpeg", "whole.jpg", {24, 0.2, 0.5, 0.995}},
      {"dpx", "whole.dpx", {100, 2100, 0.5, 0.999}},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    const std::string whole = Bytes(At(c.file));
    const std::string extension = fs::path(c.file).extension().string();
    const std::string keyed = At(std::string("keyed") + (extension == ".jpg" ? ".png" : extension));
    const Outcome intact = RunBandkey("render " + At(c.file) + " -o " + keyed);
    ASSERT_EQ(intact.exitCode, 0) << intact.text;
    fs::remove(keyed);
    for (const double at : c.at) {
      const auto keep = static_cast<std::size_t>(at >= 1 ? at : at * whole.size());
      ASSERT_LT(keep, whole.size());
      const std::string cut = At("cut" + extension);
      Put(cut, whole.substr(0, keep));
      const Outcome r = RunBandkey("render " + cut + " -o " + keyed);
      EXPECT_EQ(r.exitCode, 1) << "cut at " << keep << " of " << whole.size() << ": " << r.text;
      EXPECT_THAT(r.text, StartsWith("bandkey: " + cut + ": ")) << "cut at " << keep;
      EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << "cut at " << keep << ": " << r.text;
      EXPECT_FALSE(fs::exists(keyed)) << "cut at " << keep;
    }
  }
}

// A few hundred bytes whose header claims 20000 x 15000 pixels: refused before they are
// allocated, by what a file of its size can hold.
TEST_F(Reads, AHeaderLargerThanItsFileIsRefusedBeforeAllocating) {
  const std::string tiny = StripsFirstTiff(20000, 15000, 0);
  ASSERT_LT(tiny.size(), 40000u);
  Put(At("tiny.tif"), tiny);
  // Within the limit, which would refuse it too on a small machine.
  const Outcome r =
      RunBandkey("render " + At("tiny.tif") + " -o " + At("keyed.tif") + " --max-pixels 400000000");
  EXPECT_EQ(r.exitCode, 1) << r.text;
  EXPECT_THAT(FirstLine(r.text),
              StartsWith("bandkey: " + At("tiny.tif") +
                         ": the file is cut short: its 20000 x 15000 pixels need at least "));
  EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << r.text;
  EXPECT_FALSE(fs::exists(At("keyed.tif")));
}

// OpenImageIO 2.4 decodes an ICC profile with state set up unguarded on its first use: photographs
// carrying profiles and EXIF, opened by four workers at once, crashed one run in a few dozen. The
// race is on first use, so each batch is a process of its own, several at once.
TEST_F(Reads, PhotographsWithProfilesKeyOnManyWorkersInManyProcesses) {
  const std::string data = BANDKEY_SOURCE_DIR "/data/profiled/";
  std::string inputs;
  for (const char* name :
       {"chelsea.png", "chelsea-jpeg.jpg", "chelsea.tif", "rocket.jpg", "astronaut.tif"})
    inputs += " " + data + name;
  constexpr int kRuns = 160;
  // Each run keys into a folder of its own and says FAILED with what it printed when it fails.
  const std::string run = bandkey_test::CommandPrefix() + "render" + inputs + " -o " + At("") +
                          "$0/ --jobs 4 -q > " + At("") + "$0.log 2>&1 || echo FAILED $0";
  const Outcome r =
      RunShell("seq " + std::to_string(kRuns) + " | xargs -P 4 -n 1 sh -c '" + run + "' 2>&1");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.text, "") << "first failure:\n"
                        << Bytes(At(r.text.substr(7, r.text.find('\n') - 7) + ".log"));
  for (int i = 1; i <= kRuns; i += 53) EXPECT_EQ(Files(std::to_string(i)).size(), 5u) << i;
}

// Sample types into result formats.
struct TypeCase {
  const char* name;
  OIIO::TypeDesc type;  // of the input, a TIFF (OpenImageIO writes half ones as float: an EXR)
  double full;          // the code of 1.0; 1 for floating point
};

const TypeCase kTypes[] = {
    {"uint8", OIIO::TypeDesc::UINT8, 255},
    {"int8", OIIO::TypeDesc::INT8, 127},
    {"uint16", OIIO::TypeDesc::UINT16, 65535},
    {"int16", OIIO::TypeDesc::INT16, 32767},
    {"uint32", OIIO::TypeDesc::UINT32, 4294967295.0},
    {"int32", OIIO::TypeDesc::INT32, 2147483647.0},
    {"half", OIIO::TypeDesc::HALF, 1},
    {"float", OIIO::TypeDesc::FLOAT, 1},
    {"double", OIIO::TypeDesc::DOUBLE, 1},
};

bool Floating(OIIO::TypeDesc type) {
  return type.basetype == OIIO::TypeDesc::HALF || type.basetype == OIIO::TypeDesc::FLOAT ||
         type.basetype == OIIO::TypeDesc::DOUBLE;
}

// The pixels as doubles, as OpenImageIO gives them: codes as their fraction of full.
std::vector<double> Read(const std::string& path, OIIO::TypeDesc* stored = nullptr) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    ADD_FAILURE() << path << ": " << OIIO::geterror();
    return {};
  }
  const OIIO::ImageSpec& spec = in->spec();
  if (stored) *stored = spec.format;
  std::vector<double> values(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::DOUBLE, values.data()));
  return values;
}

// The value a sample of `type` holds for `v`: integer codes exactly, floating point at its
// precision.
double Stored(double v, OIIO::TypeDesc type, double full) {
  if (!Floating(type)) return std::round(v * full);
  double d = 0;
  OIIO::convert_pixel_values(OIIO::TypeDesc::DOUBLE, &v, type, &d);  // d: scratch in `type`
  double back = 0;
  OIIO::convert_pixel_values(type, &d, OIIO::TypeDesc::DOUBLE, &back);
  return back;
}

// The codecs that decode and compress on the libraries' thread pools (EXR chunks and tiles,
// TIFF strips and tiles), each read and written in one process with every CPU as a codec thread:
// the ThreadSanitizer build runs this. Each result is the one of the same pixels stored
// uncompressed in scanlines. Odd sizes, so that the last strip, chunk and tile are short.
TEST_F(Reads, CodecsOnTheirThreadPoolsKeyWithEveryCodecThread) {
  struct Codec {
    const char* name;
    const char* compression;
    OIIO::TypeDesc type;
    int tile;  // 0: scanlines
  };
  const Codec kCodecs[] = {
      {"zip.exr", "zip", OIIO::TypeDesc::HALF, 0},
      {"piz.exr", "piz", OIIO::TypeDesc::HALF, 0},
      {"dwaa.exr", "dwaa", OIIO::TypeDesc::HALF, 0},
      {"tiled.exr", "zip", OIIO::TypeDesc::HALF, 32},
      {"zip.tif", "zip", OIIO::TypeDesc::UINT16, 0},
      {"lzw.tif", "lzw", OIIO::TypeDesc::UINT8, 0},
      {"tiled.tif", "zip", OIIO::TypeDesc::UINT16, 32},
  };
  constexpr int kWidth = 301, kHeight = 203;
  const std::vector<float> rgba = Noise(kWidth, kHeight);
  std::string inputs;
  for (const Codec& codec : kCodecs) {
    OIIO::ImageSpec spec(kWidth, kHeight, 4, codec.type);
    spec.attribute("compression", codec.compression);
    spec.tile_width = spec.tile_height = codec.tile;
    Write(At(codec.name), spec, rgba);
    // What the codec gave back (a lossy one its own values), stored as it is.
    OIIO::ImageSpec asStored;
    asStored.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(At(codec.name), &asStored);
    ASSERT_TRUE(in) << OIIO::geterror();
    OIIO::ImageSpec plainSpec = in->spec();
    std::vector<unsigned char> stored(plainSpec.image_bytes());
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, plainSpec.format, stored.data()));
    plainSpec.attribute("compression", "none");
    plainSpec.tile_width = plainSpec.tile_height = 0;
    const std::string plain = At(std::string("plain-") + codec.name);
    auto out = OIIO::ImageOutput::create(plain);
    ASSERT_TRUE(out && out->open(plain, plainSpec) &&
                out->write_image(plainSpec.format, stored.data()) && out->close());
    for (const std::string& name : {At(codec.name), plain}) inputs.append(" ").append(name);
  }
  // One worker: the codecs get every CPU there is.
  const Outcome r = RunShell(bandkey_test::CommandPrefix() + "render" + inputs + " -o " +
                             At("out/") + kKeyArguments + " --jobs 1 -q 2>&1");
  ASSERT_EQ(r.exitCode, 0) << r.text;
  for (const Codec& codec : kCodecs)
    EXPECT_EQ(Read(At(std::string("out/") + codec.name)),
              Read(At(std::string("out/plain-") + codec.name)))
        << codec.name;
}

// Every sample type read in its own type and keyed: colour comes back bit for bit, alpha is the
// module's on the type's scale, in the type itself where the format holds it, in a wider one
// where not, and refused, naming what to write, where no type of the format holds its values.
TEST_F(Reads, EverySampleTypeKeepsItsValuesInEveryResultFormat) {
  constexpr int kWidth = 24, kHeight = 16;
  struct Expected {
    const char* format;
    std::vector<std::pair<const char*, OIIO::TypeDesc>> written;  // by input type
    std::vector<std::pair<const char*, const char*>> refused;     // by input type: the message
  };
  using T = OIIO::TypeDesc;
  const std::vector<Expected> formats = {
      {".tif",
       {{"uint8", T::UINT8},
        {"int8", T::INT8},
        {"uint16", T::UINT16},
        {"int16", T::INT16},
        {"uint32", T::UINT32},
        {"int32", T::INT32},
        {"half", T::FLOAT},
        {"float", T::FLOAT},
        {"double", T::DOUBLE}},
       {}},
      {".exr",
       {{"uint8", T::HALF},
        {"int8", T::HALF},
        {"uint16", T::FLOAT},
        {"int16", T::FLOAT},
        {"uint32", T::UINT32},
        {"half", T::HALF},
        {"float", T::FLOAT}},
       {{"int32", "EXR holds no signed 32-bit samples; write TIFF"},
        {"double", "EXR holds no 64-bit samples; write TIFF"}}},
      {".png",
       {{"uint8", T::UINT8}, {"uint16", T::UINT16}},
       {{"int8", "PNG holds no signed samples; write TIFF or EXR"},
        {"int16", "PNG holds no signed samples; write TIFF or EXR"},
        {"int32", "PNG holds no signed samples; write TIFF"},
        {"uint32", "PNG holds no 32-bit samples; write TIFF or EXR"},
        {"half", "PNG holds no floating-point samples; write EXR or TIFF"},
        {"float", "PNG holds no floating-point samples; write EXR or TIFF"},
        {"double", "PNG holds no floating-point samples; write EXR or TIFF"}}},
      {".dpx",
       {{"uint8", T::UINT8},
        {"int8", T::FLOAT},
        {"uint16", T::UINT16},
        {"int16", T::FLOAT},
        {"uint32", T::DOUBLE},
        {"int32", T::DOUBLE},
        {"half", T::FLOAT},
        {"float", T::FLOAT},
        {"double", T::DOUBLE}},
       {}},
  };
  hostsim::Module module(BANDKEY_MODULE_PATH);
  for (const TypeCase& type : kTypes) {
    SCOPED_TRACE(type.name);
    const bool floating = Floating(type.type);
    const bool isSigned = type.type.basetype == OIIO::TypeDesc::INT8 ||
                          type.type.basetype == OIIO::TypeDesc::INT16 ||
                          type.type.basetype == OIIO::TypeDesc::INT32;
    // Values of the type; negative ones in signed and floating-point files, and colour above 1
    // in floating-point ones, which the key reads clipped.
    std::vector<float> rgba = Noise(kWidth, kHeight);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
      if (i % 4 != 3 && i % 37 == 0 && (isSigned || floating)) rgba[i] = -0.25f;
      if (i % 4 != 3 && i % 41 == 0 && floating) rgba[i] = 1.75f;
    }
    const bool half = type.type.basetype == OIIO::TypeDesc::HALF;
    const std::string in = At(std::string(type.name) + (half ? ".exr" : ".tif"));
    Write(in, OIIO::ImageSpec(kWidth, kHeight, 4, type.type), rgba);
    const std::vector<double> given = Read(in);
    ASSERT_EQ(given.size(), rgba.size());

    // The module's alpha for the file, keyed as the command does: the 8-bit pass for 8-bit
    // files, else the 16-bit pass, from the codes (negative ones as 0) or the clipped numbers.
    const bool eight = type.type.basetype == OIIO::TypeDesc::UINT8;
    const int depth = eight ? 8 : 16;
    hostsim::Image host(kWidth, kHeight, depth), keyedHost(kWidth, kHeight, depth);
    const std::uint32_t hostFull = host.FullValue();
    const auto toHost = [&](double v) -> std::uint32_t {
      if (!floating) {
        const double code = std::max(0.0, std::round(v * type.full));
        return hostsim::Rescale(static_cast<std::uint32_t>(code),
                                static_cast<std::uint32_t>(type.full), hostFull);
      }
      return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * hostFull));
    };
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const double* p = &given[static_cast<std::size_t>(i) * 4];
      host.SetPixel(i % kWidth, i / kWidth, toHost(p[3]), toHost(p[0]), toHost(p[1]), toHost(p[2]));
    }
    {
      hostsim::Effect effect(module);
      effect.Open();
      ASSERT_EQ(keyer::Render(effect, host, keyedHost, kKey).code, 0);
      effect.Close();
    }
    // Expected samples on the input's own scale: its codes, or its numbers.
    std::vector<double> expected(given.size());
    int changed = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      for (int c = 0; c < 4; ++c)
        expected[i * 4 + c] =
            floating ? given[i * 4 + c] : std::round(given[i * 4 + c] * type.full);
      const std::uint32_t before = host.At(i % kWidth, i / kWidth, hostsim::kAlpha);
      const std::uint32_t after = keyedHost.At(i % kWidth, i / kWidth, hostsim::kAlpha);
      if (after == before) continue;
      ++changed;
      expected[i * 4 + 3] =
          floating
              ? Stored(
                    static_cast<double>(static_cast<float>(after) / static_cast<float>(hostFull)),
                    type.type, 1)
              : hostsim::Rescale(after, hostFull, static_cast<std::uint32_t>(type.full));
    }
    ASSERT_GT(changed, kWidth * kHeight / 4);

    for (const Expected& format : formats) {
      SCOPED_TRACE(format.format);
      const std::string out = At(std::string(type.name) + "-keyed" + format.format);
      const Outcome r = RunBandkey("render " + in + " -o " + out + " --straight" + kKeyArguments);
      bool found = false;
      for (const auto& [name, message] : format.refused) {
        if (std::string(name) != type.name) continue;
        found = true;
        EXPECT_EQ(r.exitCode, 1) << r.text;
        EXPECT_EQ(r.text, "bandkey: " + out + ": " + message + "\n");
        EXPECT_FALSE(fs::exists(out));
      }
      if (found) continue;
      for (const auto& [name, written] : format.written) {
        if (std::string(name) != type.name) continue;
        found = true;
        ASSERT_EQ(r.exitCode, 0) << r.text;
        EXPECT_EQ(r.text.find("outside 0-1") != std::string::npos, isSigned || floating) << r.text;
        OIIO::TypeDesc stored;
        const std::vector<double> keyed = Read(out, &stored);
        EXPECT_EQ(stored, written) << stored.c_str();
        ASSERT_EQ(keyed.size(), expected.size());
        int wrong = 0;
        for (std::size_t i = 0; i < keyed.size(); ++i) {
          const double value = floating ? keyed[i] : std::round(keyed[i] * type.full);
          if (value != expected[i] && ++wrong <= 5)
            ADD_FAILURE() << "pixel " << i / 4 << " channel " << i % 4 << ": " << value
                          << " instead of " << expected[i];
        }
      }
      EXPECT_TRUE(found) << "no expectation";
    }
  }
}

}  // namespace

namespace {

OIIO::ImageSpec SpecOf(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  return in ? in->spec() : OIIO::ImageSpec();
}

}  // namespace

// A plate's data window sits where it did in its display window (inside it, or out in the
// overscan), or it moves when it is comped.
TEST_F(Reads, TheDataAndDisplayWindowsStayWhereTheyWere) {
  struct Case {
    const char* name;
    int x, y, fullX, fullY, fullWidth, fullHeight;
  } cases[] = {{"inside", 100, 50, 0, 0, 600, 400}, {"overscan", -20, -10, 0, 0, 160, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kWidth = 200, kHeight = 120;
    OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::HALF);
    spec.x = c.x;
    spec.y = c.y;
    spec.full_x = c.fullX;
    spec.full_y = c.fullY;
    spec.full_width = c.fullWidth;
    spec.full_height = c.fullHeight;
    const std::string plate = At(std::string(c.name) + ".exr"), keyed = At("keyed.exr");
    Write(plate, spec, Noise(kWidth, kHeight));
    const Outcome r = RunBandkey("render " + plate + " -o " + keyed + kKeyArguments);
    ASSERT_EQ(r.exitCode, 0) << r.text;
    const OIIO::ImageSpec out = SpecOf(keyed);
    EXPECT_EQ(
        std::vector<int>({out.x, out.y, out.width, out.height, out.full_x, out.full_y,
                          out.full_width, out.full_height}),
        std::vector<int>({c.x, c.y, kWidth, kHeight, c.fullX, c.fullY, c.fullWidth, c.fullHeight}));
  }
}

// A fourth channel that is not named alpha (a depth) is no alpha: the file keys as opaque.
TEST_F(Reads, AFourthChannelNotNamedAlphaIsNotTakenForIt) {
  constexpr int kWidth = 16, kHeight = 8;
  OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "Z"};
  spec.alpha_channel = -1;
  spec.z_channel = 3;
  std::vector<float> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4, 0.5f);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 7.5f;
  auto out = OIIO::ImageOutput::create(At("depth.exr"));
  ASSERT_TRUE(out && out->open(At("depth.exr"), spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
  // A key that keeps everything: an opaque file stays opaque.
  const Outcome r = RunBandkey("render " + At("depth.exr") + " -o " + At("keyed.exr"));
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_THAT(r.text, ::testing::Not(::testing::HasSubstr("outside 0-1"))) << r.text;
  auto in = OIIO::ImageInput::open(At("keyed.exr"));
  ASSERT_TRUE(in);
  std::vector<float> keyed(static_cast<std::size_t>(kWidth) * kHeight * 4);
  ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, keyed.data()));
  for (std::size_t i = 0; i < keyed.size(); i += 4) {
    ASSERT_EQ(keyed[i], 0.5f) << i;
    ASSERT_EQ(keyed[i + 3], 1.0f) << i;
  }
}

// A file of several images (EXR parts, TIFF pages) is written whole, the part asked for keyed
// and the others as they were; a format that holds one image is refused, nothing written.
TEST_F(Reads, AFileOfSeveralImagesIsWrittenWholeOrRefused) {
  constexpr int kWidth = 16, kHeight = 8;
  const std::vector<float> pixels = Noise(kWidth, kHeight);
  const auto read = [](const std::string& path, int subimage) {
    std::vector<float> values(std::size_t{kWidth} * kHeight * 4);
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in && in->seek_subimage(subimage, 0) &&
                in->read_image(subimage, 0, 0, 4, OIIO::TypeDesc::FLOAT, values.data()))
        << path;
    return values;
  };
  for (const char* name : {"parts.exr", "pages.tif"}) {
    SCOPED_TRACE(name);
    OIIO::ImageSpec specs[2] = {OIIO::ImageSpec(kWidth, kHeight, 4, OIIO::TypeDesc::HALF),
                                OIIO::ImageSpec(kWidth, kHeight, 4, OIIO::TypeDesc::HALF)};
    specs[0].attribute("oiio:subimagename", "beauty");
    specs[1].attribute("oiio:subimagename", "other");
    auto out = OIIO::ImageOutput::create(At(name));
    ASSERT_TRUE(out && out->open(At(name), 2, specs) &&
                out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) &&
                out->open(At(name), specs[1], OIIO::ImageOutput::AppendSubimage) &&
                out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close())
        << (out ? out->geterror() : "");
    const std::string extension = fs::path(name).extension().string();
    for (const char* part : {"", "1"}) {
      const std::string keyed = At(std::string("keyed") + part + extension);
      const Outcome r = RunBandkey("render " + At(name) + " -o " + keyed +
                                   " --black-point 100 --white-point 160" +
                                   (*part != 0 ? std::string(" --part ") + part : ""));
      ASSERT_EQ(r.exitCode, 0) << r.text;
      const int changed = *part != 0 ? 1 : 0;
      EXPECT_EQ(read(keyed, 1 - changed), read(At(name), 1 - changed)) << "part " << part;
      EXPECT_NE(read(keyed, changed), read(At(name), changed)) << "part " << part;
    }
    const std::string png = At("keyed.png");
    const Outcome r = RunBandkey("render " + At(name) + " -o " + png);
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_EQ(r.text, "bandkey: " + png +
                          ": the input holds 2 images (EXR parts, TIFF pages); PNG keeps one: "
                          "write EXR or TIFF\n");
    EXPECT_FALSE(fs::exists(png));
  }
}

namespace {

// `bytes` with `count` bytes from `at` inverted.
std::string Flipped(std::string bytes, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count && i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

// Whether OpenImageIO, reading a row or a tile a call, which goes through the format's own
// library, finds the pixels broken.
bool RowsOrTilesFail(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return true;
  const OIIO::ImageSpec spec = in->spec();
  std::vector<float> pixels(static_cast<std::size_t>(spec.image_pixels()) * spec.nchannels);
  bool read = true;
  if (spec.tile_width > 0) {
    std::vector<float> tile(static_cast<std::size_t>(spec.tile_pixels()) * spec.nchannels);
    for (int y = 0; y < spec.height; y += spec.tile_height)
      for (int x = 0; x < spec.width; x += spec.tile_width)
        read = read && in->read_tile(x, y, 0, OIIO::TypeDesc::FLOAT, tile.data());
  } else {
    for (int y = 0; y < spec.height; ++y)
      read = read &&
             in->read_scanline(y, 0, OIIO::TypeDesc::FLOAT,
                               &pixels[static_cast<std::size_t>(y) * spec.width * spec.nchannels]);
  }
  return !read || in->has_error();
}

}  // namespace

// A file whose pixels cannot all be read, or whose samples are not colour the key can be put
// into, is refused on one line naming it, with nothing written: never keyed from what the
// buffer held before (in a batch, the previous frame's pixels).
TEST_F(Reads, PixelsThatCannotAllBeReadOrKeptAreRefused) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string problem;
  };
  const auto zipTiff = [&](const std::string& path, OIIO::TypeDesc type, int tile, bool broken) {
    OIIO::ImageSpec spec(301, 203, 4, type);
    spec.attribute("compression", "zip");
    if (tile > 0) spec.tile_width = spec.tile_height = tile;
    Write(path, spec, Noise(301, 203));
    const std::string bytes = Bytes(path);
    // Inside the strips or tiles, which follow the directory; their byte counts stay right. Not
    // every flip breaks a deflate stream, and the writer lays its tiles out in the order its
    // threads finish them: the first place past the middle where libtiff finds it broken.
    for (std::size_t at = bytes.size() / 2; broken && at < bytes.size() - 64; at += 997) {
      Put(path, Flipped(bytes, at, 64));
      if (RowsOrTilesFail(path)) return;
    }
  };
  const std::vector<Case> cases = {
      {"strips.tif", [&](const std::string& p) { zipTiff(p, OIIO::TypeDesc::UINT16, 0, true); },
       "cannot read the pixels ("},
      {"tiles.tif", [&](const std::string& p) { zipTiff(p, OIIO::TypeDesc::UINT16, 64, true); },
       "cannot read the pixels ("},
      {"tiled-doubles.tif",
       [&](const std::string& p) { zipTiff(p, OIIO::TypeDesc::DOUBLE, 64, false); },
       "a tiled TIFF of 64-bit samples, which this build's TIFF reader (OpenImageIO 2.4) reads "
       "wrongly"},
      {"zero-bits.dpx",
       [&](const std::string& p) {
         Write(p, OIIO::ImageSpec(40, 30, 4, OIIO::TypeDesc::UINT16), Noise(40, 30));
         std::string bytes = Bytes(p);
         bytes[803] = 0;  // the bits a sample of the first image element
         Put(p, bytes);
       },
       "the file declares 0 bits a sample"},
      {"cmyk.tif",
       [&](const std::string& p) {
         OIIO::ImageSpec spec(40, 30, 3, OIIO::TypeDesc::UINT8);
         spec.attribute("tiff:ColorSpace", "CMYK");
         auto out = OIIO::ImageOutput::create(p);
         const std::vector<float> rgb(40 * 30 * 3, 0.25f);
         ASSERT_TRUE(out->open(p, spec) && out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()) &&
                     out->close());
       },
       "its colour model is CMYK (separated inks), not RGB or grey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = At(c.name);
    c.make(input);
    if (c.name == "strips.tif" || c.name == "tiles.tif") {
      ASSERT_TRUE(RowsOrTilesFail(input)) << "the fixture is not broken";
    }
    // After a whole frame, so that a buffer left unfilled would hold its pixels.
    Write(At("before.tif"), OIIO::ImageSpec(301, 203, 4, OIIO::TypeDesc::UINT16), Noise(301, 203));
    const Outcome r = RunBandkey("render " + At("before.tif") + " " + input + " -o " + At("out/") +
                                 " --jobs 1" + kKeyArguments);
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_THAT(r.text, HasSubstr("bandkey: " + input + ": " + c.problem)) << r.text;
    EXPECT_TRUE(fs::exists(At("out/before.tif")));
    EXPECT_FALSE(fs::exists(At("out/" + c.name)));
  }
}
