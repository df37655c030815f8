// `bandkey render` with the files a compositor has: every depth and sample type, straight and
// premultiplied, out-of-range floats, crafted headers, interrupts, and where results go.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "keyer/render.h"
#include "support/bandkey_command.h"

// Images are made up in memory, written with OpenImageIO, run through the bandkey command and read
// back, and the tests look at the pixels, the exit code, the text said and the files left in the
// test's folder. The exact pixel test has a second path to its expected alpha: KeyedByModule
// scales the same file's pixels to a host's range and runs the module directly through hostsim.
// The key therefore exists twice, as values for that path and as arguments for the command, and
// the two must agree. Other tests compare results with one another, with their input, or with
// expected messages.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using bandkey_test::FirstLine;
using bandkey_test::Outcome;
using bandkey_test::RunBandkey;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ImageFiles = bandkey_test::InFolder;

constexpr int kWidth = 40, kHeight = 24;

// The key of every render here: it changes alpha for most pixels of the test images.
const keyer::KeyValues kKey{keyer::ChannelLuminance, 70, 170, 40, 30, 0};
// The same four numbers and channel as kKey, spelled for the command line; kKey's last value, 0,
// has no argument here. Change one without the other and the command and KeyedByModule key
// differently, so the alpha comparison fails.
const char* const kKeyArguments =
    " --channel luminance --black-point 70 --white-point 170 --black-softness 40 "
    "--white-softness 30";

// Channels are interleaved, pixel after pixel, row after row. The flag says how the colour is to
// be understood; setting it converts nothing, which lets a test override it after reading.
struct Pixels {
  int width = 0, height = 0;
  std::vector<float> rgba;  // as OpenImageIO gives them: 0-1 for integer files
  bool premultiplied = false;
};

// The floats are handed over as they are and write_image converts them to the file's type. The
// ASSERTs return from this helper alone, so after a failed write the calling test runs on and is
// marked as failed.
void WriteFile(const std::string& path, const Pixels& pixels, OIIO::TypeDesc type) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  OIIO::ImageSpec spec(pixels.width, pixels.height, 4, type);
  spec.alpha_channel = 3;
  // PNG holds whatever it is given only when told it is straight.
  if (!pixels.premultiplied || fs::path(path).extension() == ".png")
    spec.attribute("oiio:UnassociatedAlpha", 1);
  // The chain stops at the first step that fails, and geterror then has that step's message. close
  // is part of it because a write can still fail while the file is being finished.
  ASSERT_TRUE(out->open(path, spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, pixels.rgba.data()) && out->close())
      << out->geterror();
}

// Reads the pixels as floats without changing between straight and premultiplied colour. A fatal
// ASSERT needs a void function, so a file that cannot be opened is recorded with ADD_FAILURE and
// comes back as empty Pixels; callers that index the result compare sizes first.
Pixels ReadFile(const std::string& path) {
  OIIO::ImageSpec config;
  // Without this hint OpenImageIO multiplies straight colour by alpha while reading, and the exact
  // colour of pixels with low alpha would be lost before the comparison.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  Pixels pixels;
  if (!in) {
    ADD_FAILURE() << path << ": " << OIIO::geterror();
    return pixels;
  }
  const OIIO::ImageSpec& spec = in->spec();
  pixels.width = spec.width;
  pixels.height = spec.height;
  // Sized by the file's own channel count, not by four: a five-channel TIFF gives five floats a
  // pixel. The channel layout test depends on that when it steps through the result.
  pixels.rgba.resize(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.rgba.data()));
  // A file without the attribute counts as premultiplied, which is what EXR files are by
  // convention.
  pixels.premultiplied = spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  return pixels;
}

// Values at the file's precision, so that what is written is what was meant.
float AtPrecision(float v, OIIO::TypeDesc type) {
  // For 8 bits, 0.5 becomes 127.5, rounds to 128 and comes back as 128 / 255, about 0.502. Values
  // outside 0-1 are clamped first, as an integer file cannot hold them.
  if (type == OIIO::TypeDesc::UINT8) return std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255;
  if (type == OIIO::TypeDesc::UINT16) return std::round(std::clamp(v, 0.0f, 1.0f) * 65535) / 65535;
  // There and back through a half rounds to the nearest value that type has, and keeps values
  // below 0 and above 1.
  if (type == OIIO::TypeDesc::HALF) {
    std::uint16_t h = 0;
    OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &v, OIIO::TypeDesc::HALF, &h);
    OIIO::convert_pixel_values(OIIO::TypeDesc::HALF, &h, OIIO::TypeDesc::FLOAT, &v);
  }
  return v;
}

// What a test compares: code values of integer files, the numbers of floating-point ones.
float Code(float v, OIIO::TypeDesc type) {
  // Rounding to the code removes the tiny float error of dividing by 255 and multiplying again, so
  // tests can compare with exact equality.
  if (type == OIIO::TypeDesc::UINT8) return std::round(v * 255);
  if (type == OIIO::TypeDesc::UINT16) return std::round(v * 65535);
  return AtPrecision(v, type);
}

// Colour across the key's range and beyond it for floats; alpha from 0 to full.
Pixels TestPixels(OIIO::TypeDesc type, bool premultiplied) {
  const bool floats = type == OIIO::TypeDesc::HALF || type == OIIO::TypeDesc::FLOAT;
  // A fixed seed, so that a failing pixel number means the same pixel on the next run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> colour(floats ? -0.3f : 0.0f, floats ? 2.5f : 1.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Pixels p{kWidth, kHeight, {}, premultiplied};
  for (int i = 0; i < kWidth * kHeight; ++i) {
    // Every seventh pixel is opaque, and of the others every eleventh is fully transparent, so
    // both ends of alpha are present. Pixel 77 divides by both and is opaque, since the first test
    // wins. The rest get a random alpha, rounded now because the premultiplied colour below is
    // computed from it.
    const float a = i % 7 == 0 ? 1.0f : i % 11 == 0 ? 0.0f : AtPrecision(unit(random), type);
    for (int c = 0; c < 3; ++c) {
      // A third of the pixels keep their colour within 0-1 even in float files, so that ordinary
      // values are tested there beside the out-of-range ones.
      const float v = i % 3 == 0 ? unit(random) : colour(random);
      p.rgba.push_back(AtPrecision(premultiplied ? v * a : v, type));
    }
    p.rgba.push_back(a);
  }
  // A known pixel with values that a half holds exactly. Its alpha is 1, so straight and
  // premultiplied colour are the same, and EveryFile expects these three numbers back unchanged at
  // its end.
  if (floats) p.rgba[0] = 2.0f, p.rgba[1] = 0.5f, p.rgba[2] = -0.25f, p.rgba[3] = 1.0f;
  return p;
}

// What the module makes of the pixels, keyed as a host would: straight colour clipped to 0-1 on
// the depth's scale. The module's alpha per pixel, and the alpha it was given.
struct ModuleAlpha {
  // Both lists are on the host's scale, where `full` is opaque, so that comparing them entry by
  // entry tells whether the key changed a pixel.
  std::vector<std::uint32_t> given, keyed;
  std::uint32_t full;
};

// Computes the expected alpha without the command: pixels go to straight colour on the host's
// scale, through the module, and the alpha is read from the output image. `file` must hold four
// channels a pixel, and its premultiplied flag must say how the command was told to read the
// colour, not how the file was written.
ModuleAlpha KeyedByModule(const Pixels& file, OIIO::TypeDesc type, int depth) {
  hostsim::Image input(file.width, file.height, depth), output(file.width, file.height, depth);
  const std::uint32_t full = input.FullValue();
  const bool integer = type == OIIO::TypeDesc::UINT8 || type == OIIO::TypeDesc::UINT16;
  const std::uint32_t fileFull = type == OIIO::TypeDesc::UINT8 ? 255 : 65535;
  ModuleAlpha result{{}, {}, full};
  for (int i = 0; i < file.width * file.height; ++i) {
    const float* p = &file.rgba[static_cast<std::size_t>(i) * 4];
    std::uint32_t host[4];
    const auto alphaCode = static_cast<std::uint32_t>(std::lround(p[3] * fileFull));
    for (int c = 0; c < 4; ++c) {
      float v = p[c];
      if (integer) {
        // Codes, divided by alpha's code where colour is premultiplied.
        const std::uint32_t from =
            c < 3 && file.premultiplied && alphaCode > 0 ? alphaCode : fileFull;
        // Premultiplied colour can round to a code above its alpha's; capping it at `from` keeps
        // the quotient below from passing `full`.
        const auto code = std::min(static_cast<std::uint32_t>(std::lround(v * fileFull)), from);
        // Integer division that rounds to nearest by adding half the divisor. With full 255, a
        // premultiplied code 50 under alpha code 100 gives (50 * 255 + 50) / 100 = 128. Straight
        // code 32768 of 65535 gives (8355840 + 32767) / 65535 = 128.
        host[c] = (code * full + from / 2) / from;
      } else {
        // The division comes before the clamp: colour 0.6 under alpha 0.5 is 1.2 when straight and
        // must clip to full. At alpha 0 there is nothing to divide by and the colour is used as it
        // stands.
        if (c < 3 && file.premultiplied && p[3] > 0) v /= p[3];
        host[c] = static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * full));
      }
    }
    // SetPixel takes alpha first, while `host` is in the file's order with alpha last.
    input.SetPixel(i % file.width, i / file.width, host[3], host[0], host[1], host[2]);
    result.given.push_back(host[3]);
  }
  hostsim::Module module(BANDKEY_MODULE_PATH);
  hostsim::Effect effect(module);
  effect.Open();
  // A non-fatal check, so that Close still runs after a failed render.
  EXPECT_EQ(keyer::Render(effect, input, output, kKey).code, 0);
  effect.Close();
  for (int i = 0; i < file.width * file.height; ++i)
    result.keyed.push_back(output.At(i % file.width, i / file.width, hostsim::kAlpha));
  return result;
}

// One row of the table below: what is written, how the command is told to read it, and the depth
// at which the module must be run to get the same alpha.
struct FileCase {
  const char* name;
  const char* extension;
  OIIO::TypeDesc type;
  bool premultiplied;     // as the file is written
  const char* arguments;  // beyond the key
  // How the command is expected to read the colour. It can differ from what the file itself says,
  // as with --straight on an EXR.
  bool keyedAsPremultiplied;
  int depth;  // of the pass
};

// GoogleTest finds this by argument type and prints the case's name in its messages in place of
// the struct's raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryFile : public ImageFiles, public ::testing::WithParamInterface<FileCase> {};

TEST_P(EveryFile, ColourComesBackExactlyAndAlphaIsTheModules) {
  const FileCase& c = GetParam();
  const Pixels written = TestPixels(c.type, c.premultiplied);
  const std::string in = At(std::string("in") + c.extension);
  const std::string out = At(std::string("out") + c.extension);
  WriteFile(in, written, c.type);
  // The expected values start from the file as read back, not from `written`, so whatever the
  // writer did to the values is not blamed on the command.
  Pixels file = ReadFile(in);  // as the file holds it
  // The file's own flag gives way to the one the command was told, as KeyedByModule and the colour
  // check below both follow it.
  file.premultiplied = c.keyedAsPremultiplied;

  const Outcome r = RunBandkey("render " + in + " -o " + out + kKeyArguments + c.arguments);
  ASSERT_EQ(r.exitCode, 0) << r.text;
  const bool outOfRange = c.type == OIIO::TypeDesc::HALF || c.type == OIIO::TypeDesc::FLOAT;
  // Premultiplied integer colour may round a little above its alpha.
  if (outOfRange || !c.keyedAsPremultiplied) {
    // Checks both directions: float files must be reported as out of range, and straight integer
    // files must not be.
    EXPECT_EQ(r.text.find("outside 0-1") != std::string::npos, outOfRange) << r.text;
  }
  const Pixels keyed = ReadFile(out);
  ASSERT_EQ(keyed.rgba.size(), file.rgba.size());

  const ModuleAlpha module = KeyedByModule(file, c.type, c.depth);
  const float fileFull = c.type == OIIO::TypeDesc::UINT8 ? 255 : 65535;
  const bool integer = c.type == OIIO::TypeDesc::UINT8 || c.type == OIIO::TypeDesc::UINT16;
  int alphaChanged = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const float* before = &file.rgba[static_cast<std::size_t>(i) * 4];
    const float* after = &keyed.rgba[static_cast<std::size_t>(i) * 4];
    const bool changed = module.keyed[i] != module.given[i];
    alphaChanged += changed;
    // An unchanged alpha is the file's own; a changed one the module's, rounded to the file.
    const float alpha =
        !changed ? before[3]
        : integer
            ? std::round(static_cast<float>(module.keyed[i]) * fileFull / module.full) / fileFull
            : static_cast<float>(module.keyed[i]) / module.full;
    // Exact equality on the file's own scale. An unchanged alpha has to be the file's value and
    // not one that went through the host's scale, since a 16-bit code sent through the 8-bit pass
    // would come back coarser.
    EXPECT_EQ(Code(after[3], c.type), Code(alpha, c.type)) << "pixel " << i;
    for (int ch = 0; ch < 3; ++ch) {
      float colour = before[ch];
      // Premultiplied colour has to follow a changed alpha: 0.4 under alpha 0.8 becomes 0.4 / 0.8
      // * 0.2 = 0.1 when alpha drops to 0.2. Straight colour, unchanged pixels and pixels that had
      // alpha 0 keep their numbers. Nothing is clipped, so 2.0 scales like other values.
      if (file.premultiplied && changed && before[3] > 0) {
        colour = before[ch] / before[3] * alpha;
        if (integer) colour = std::round(colour * fileFull) / fileFull;
      }
      EXPECT_EQ(Code(after[ch], c.type), Code(colour, c.type))
          << "pixel " << i << " channel " << ch;
    }
  }
  // More than 240 of the 960 pixels must change; otherwise the checks above could pass with a key
  // that does next to nothing.
  EXPECT_GT(alphaChanged, kWidth * kHeight / 4);
  if (outOfRange) {
    EXPECT_THAT((std::vector<float>(keyed.rgba.begin(), keyed.rgba.begin() + 3)),
                ::testing::ElementsAre(2.0f, 0.5f, -0.25f));
  }
}

// The names become part of the test names, so they may hold letters, digits and underscores but no
// spaces or dashes. The last two rows are those where the arguments contradict what the file
// format says about its colour.
INSTANTIATE_TEST_SUITE_P(
    Files, EveryFile,
    ::testing::Values(FileCase{"png8", ".png", OIIO::TypeDesc::UINT8, false, "", false, 8},
                      FileCase{"png16", ".png", OIIO::TypeDesc::UINT16, false, "", false, 16},
                      FileCase{"png16_in_the_8bit_pass", ".png", OIIO::TypeDesc::UINT16, false,
                               " --depth 8", false, 8},
                      FileCase{"tiff16", ".tif", OIIO::TypeDesc::UINT16, false, "", false, 16},
                      FileCase{"tiff16_premultiplied", ".tif", OIIO::TypeDesc::UINT16, true, "",
                               true, 16},
                      FileCase{"exr_half", ".exr", OIIO::TypeDesc::HALF, true, "", true, 16},
                      FileCase{"exr_float", ".exr", OIIO::TypeDesc::FLOAT, true, "", true, 16},
                      FileCase{"exr_float_said_straight", ".exr", OIIO::TypeDesc::FLOAT, false,
                               " --straight", false, 16},
                      FileCase{"png8_said_premultiplied", ".png", OIIO::TypeDesc::UINT8, true,
                               " --premultiplied", true, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Files with fewer channels than four, or more, are keyed as the four-channel file they mean
// (grey spread to R, G and B, alpha full where there is none) and keep their own channels: the
// result's alpha is the four-channel file's, every other channel as it was, alpha added last
// where the file had none.
TEST_F(ImageFiles, EveryChannelLayoutKeysAsItsFourChannelFile) {
  const struct {
    const char* name;
    const char* extension;
    OIIO::TypeDesc type;
    int channels;
    int alpha;  // index, or -1
  } cases[] = {
      {"grey", ".png", OIIO::TypeDesc::UINT8, 1, -1},
      {"grey_alpha", ".png", OIIO::TypeDesc::UINT16, 2, 1},
      {"rgb", ".png", OIIO::TypeDesc::UINT8, 3, -1},
      {"rgb_half", ".exr", OIIO::TypeDesc::HALF, 3, -1},
      {"rgba_and_depth", ".tif", OIIO::TypeDesc::UINT16, 5, 3},
  };
  const Pixels rgba = TestPixels(OIIO::TypeDesc::UINT16, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file's channels, and the four-channel file it stands for.
    std::vector<float> file;
    Pixels meant{kWidth, kHeight, {}, false};
    for (std::size_t i = 0; i < rgba.rgba.size(); i += 4) {
      const float* p = &rgba.rgba[i];
      // One channel left once alpha is taken away means grey: 1 - 0 for "grey" and 2 - 1 for
      // "grey_alpha". The five-channel file gives 5 - 1 = 4 and counts as colour.
      const bool grey = c.channels - (c.alpha >= 0 ? 1 : 0) == 1;
      const float alpha = c.alpha >= 0 ? p[3] : 1.0f;
      for (int ch = 0; ch < 3; ++ch) meant.rgba.push_back(grey ? p[0] : p[ch]);
      meant.rgba.push_back(alpha);
      // Alpha goes to its own index, colour to the first three, and a channel beyond those gets a
      // constant 0.25, which must come back untouched.
      for (int ch = 0; ch < c.channels; ++ch)
        file.push_back(ch == c.alpha ? alpha : ch < 3 ? p[grey ? 0 : ch] : 0.25f);
    }
    const std::string in = At(std::string(c.name) + c.extension);
    const std::string in4 = At(std::string(c.name) + "-4" + c.extension);
    {
      // Written here because WriteFile is fixed at four channels with alpha at index 3.
      auto out = OIIO::ImageOutput::create(in);
      OIIO::ImageSpec spec(kWidth, kHeight, c.channels, c.type);
      spec.alpha_channel = c.alpha;
      spec.attribute("oiio:UnassociatedAlpha", 1);
      ASSERT_TRUE(out->open(in, spec) && out->write_image(OIIO::TypeDesc::FLOAT, file.data()) &&
                  out->close())
          << out->geterror();
    }
    WriteFile(in4, meant, c.type);
    const std::string out = At(std::string(c.name) + "-keyed" + c.extension);
    const std::string out4 = At(std::string(c.name) + "-4-keyed" + c.extension);
    for (const auto& [from, to] : {std::pair{in, out}, std::pair{in4, out4}}) {
      // Both files are read as straight, so colour must not be scaled by the new alpha; that is
      // what lets the loop below compare it directly with the input.
      const Outcome r = RunBandkey("render " + from + " -o " + to + kKeyArguments + " --straight");
      ASSERT_EQ(r.exitCode, 0) << r.text;
    }
    // -2 marks a file that could not be opened, apart from the -1 that OpenImageIO gives for an
    // image without alpha.
    const auto alphaOf = [](const std::string& path) {
      auto file = OIIO::ImageInput::open(path);
      return file ? file->spec().alpha_channel : -2;
    };
    const int alpha = alphaOf(out);
    const int channels = c.channels + (c.alpha >= 0 ? 0 : 1);
    // An added alpha takes the index after the last existing channel: a grey file has channel 0,
    // so its result has alpha at 1 and two channels in all.
    EXPECT_EQ(alpha, c.alpha >= 0 ? c.alpha : c.channels);
    const std::vector<float> keyed = ReadFile(out).rgba, keyed4 = ReadFile(out4).rgba,
                             given = ReadFile(in).rgba;
    // Dividing by the old channel count gives the number of pixels: 960 for the grey file, so 1920
    // values in its result. This must hold before the loop indexes both lists.
    ASSERT_EQ(keyed.size(), given.size() / c.channels * channels);
    for (std::size_t p = 0; p < keyed.size() / channels; ++p)
      for (int ch = 0; ch < channels; ++ch) {
        const float value = keyed[p * channels + ch];
        if (ch == alpha)
          ASSERT_EQ(value, keyed4[p * 4 + 3]) << "alpha of pixel " << p;
        else
          ASSERT_EQ(value, given[p * c.channels + ch]) << "channel " << ch << " of pixel " << p;
      }
  }
}

// Every compression keeps the same pixels; the file says which it has, and stored is the largest,
// small the smallest.
TEST_F(ImageFiles, CompressionIsLosslessAndSaidInTheFile) {
  // Smooth gradients compress well, which makes the stored file clearly larger than the others.
  // The divisors are the largest coordinates, 63, 47 and their sum 110, so the first three
  // channels run from 0 to 1; alpha runs from 1 down to 0.5.
  Pixels smooth{64, 48, {}, false};
  for (int y = 0; y < smooth.height; ++y)
    for (int x = 0; x < smooth.width; ++x)
      for (const float v : {x / 63.0f, y / 47.0f, (x + y) / 110.0f, 1.0f - x / 126.0f})
        smooth.rgba.push_back(v);
  for (const auto& [extension, type] :
       {std::pair{".png", OIIO::TypeDesc::UINT8}, std::pair{".tif", OIIO::TypeDesc::UINT16},
        std::pair{".exr", OIIO::TypeDesc::HALF}}) {
    SCOPED_TRACE(extension);
    const std::string in = At(std::string("in") + extension);
    WriteFile(in, smooth, type);
    std::vector<float> first;
    std::map<std::string, std::uintmax_t> sizes;
    for (const std::string compression : {"none", "fast", "3", "small"}) {
      const std::string out = At(compression + extension);
      const Outcome r = RunBandkey("render " + in + " -o " + out + kKeyArguments +
                                   " --compression " + compression);
      ASSERT_EQ(r.exitCode, 0) << r.text;
      const Pixels keyed = ReadFile(out);
      // "none" runs first, so the uncompressed result is the reference for the other three.
      if (first.empty()) first = keyed.rgba;
      EXPECT_EQ(keyed.rgba, first) << compression;
      if (std::string(extension) != ".png") {
        auto file = OIIO::ImageInput::open(out);
        ASSERT_TRUE(file);
        // The name tells stored from compressed but not the level: "fast", "3" and "small" are all
        // expected to read "zip".
        EXPECT_EQ(file->spec().get_string_attribute("compression"),
                  compression == "none" ? "none" : "zip")
            << compression;
      }
      sizes[compression] = fs::file_size(out);
    }
    EXPECT_GT(sizes["none"], sizes["fast"]);
    // Equality is allowed, since two levels may pack the same data to the same size; stored
    // against fast has to be a real difference.
    EXPECT_GE(sizes["fast"], sizes["small"]);
  }
}

// A PNG of a few hundred bytes whose header claims `width` × `height` RGBA pixels.
std::string CraftedPng(std::uint32_t width, std::uint32_t height) {
  // PNG's CRC-32, bit by bit. The checksums must be right, or a reader could reject the file for
  // damage and the size limit would not be what is tested.
  const auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // PNG stores its integers with the high byte first, whatever the machine's order.
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The length counts the data alone, while the checksum covers the type and the data.
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  // Bit depth 8, colour type 6 (RGBA), then three zero bytes. The length 5 is given because the
  // literal holds zero bytes and would otherwise end at the first.
  const std::string header = be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5);
  // A zlib stream of a few stored zero bytes: far fewer than the header promises.
  const std::string idat = std::string("\x78\x01\x01\x10\x00\xef\xff", 7) + std::string(16, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) +
         chunk("IEND", "") + std::string(200, '\0');
}

TEST_F(ImageFiles, AHeaderClaimingTooManyPixelsIsRefusedBeforeReading) {
  { std::ofstream(At("huge.png"), std::ios::binary) << CraftedPng(60000, 60000); }
  const Outcome r = RunBandkey("render " + At("huge.png") + " -o " + At("out.png"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.text, StartsWith("bandkey: " + At("huge.png") +
                                 ": 60000 x 60000 is larger than the limit of "));
  EXPECT_THAT(FirstLine(r.text), HasSubstr("pixels; --max-pixels raises it"));
  // The first newline is also the last character, so the message is exactly one line.
  EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << r.text;
  // Neither a result nor a temporary may be left behind.
  EXPECT_EQ(Files(), std::vector<std::string>{"huge.png"});
  // 60000 x 60000 pixels are 3.6 billion: within the host's worlds' reach only by --max-pixels.

  // The limit is the user's to set, and the host's worlds bound it.
  { std::ofstream(At("small.png"), std::ios::binary) << CraftedPng(20, 10); }
  EXPECT_THAT(
      RunBandkey("render " + At("small.png") + " -o " + At("out.png") + " --max-pixels 100").text,
      HasSubstr("20 x 10 is larger than the limit of 100 pixels"));
  // The user's limit of 100 billion now admits the 3.6 billion pixels, so the refusal has to come
  // from the host's bound.
  EXPECT_THAT(
      RunBandkey("render " + At("huge.png") + " -o " + At("out.png") + " --max-pixels 100000000000")
          .text,
      HasSubstr("60000 x 60000 is larger than a host image can be"));
}

TEST_F(ImageFiles, ATruncatedFileFailsOnOneLine) {
  ASSERT_EQ(RunBandkey("sample --width 64 --height 64 -o " + At("whole.png")).exitCode, 0);
  std::ifstream whole(At("whole.png"), std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(whole), {});
  // The signature and header chunk of a PNG take 33 bytes, so 60 keeps a valid size with next to
  // no data after it, and half the file breaks off further in.
  for (const std::size_t keep : {std::size_t{60}, bytes.size() / 2}) {
    { std::ofstream(At("cut.png"), std::ios::binary) << bytes.substr(0, keep); }
    const Outcome r = RunBandkey("render " + At("cut.png") + " -o " + At("out.png"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.text, StartsWith("bandkey: " + At("cut.png") + ": "));
    EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << r.text;
    EXPECT_FALSE(fs::exists(At("out.png")));
  }
}

// The command lines a user types, and the first line each answers with.
TEST_F(ImageFiles, ResultPathsFollowOneRuleAndMistakesAreSaid) {
  // The cases run in order in one folder and see what earlier ones made. The rerun at the end
  // needs the results in "two" from the table, and "a-file" is a plain file placed where a folder
  // would be needed.
  fs::create_directories(dir / "in");
  for (const char* name : {"a.png", "b.png"})
    ASSERT_EQ(RunBandkey("sample --width 8 --height 8 -o " + At("in/") + name).exitCode, 0);
  { std::ofstream(At("a-file")) << "x"; }
  const std::string a = At("in/a.png"), b = At("in/b.png");
  struct Case {
    std::string arguments;
    // A warning does not count as failure: the case with the black point above the white point
    // expects 0 and its result on disk.
    int exitCode;
    std::string firstLine;          // the start of it
    std::vector<std::string> made;  // files that must exist afterwards
  };
  const std::vector<Case> cases = {
      {"render " + a + " -o " + At("new/deep/k.png"),
       0,
       At("new/deep/k.png") + ": 8 x 8",
       {"new/deep/k.png"}},
      {"render " + a + " -o " + At("newdir/"), 0, At("newdir/a.png") + ": 8 x 8", {"newdir/a.png"}},
      // One worker, so that a's line comes first: lines are said as images finish.
      {"render " + a + " " + b + " -o " + At("two") + " --jobs 1",
       0,
       At("two/a.png"),
       {"two/a.png", "two/b.png"}},
      // An image file's name for two images is a mistake, not a folder.
      {"render " + a + " " + b + " -o " + At("two.png"),
       2,
       "bandkey: " + At("two.png") + ": names one file, but the inputs are 2 images",
       {}},
      {"render " + a + " " + b + " -o " + At("x/y") + " --matte " + At("m") + " --jobs 1",
       0,
       At("x/y/a.png"),
       {"x/y/b.png", "m/b.png"}},
      {"render " + a + " -o " + At("in"),
       1,
       "bandkey: " + At("in/a.png") + ": would overwrite an input",
       {}},
      {"render " + a + " -o " + At("a-file/k.png"),
       1,
       "bandkey: " + At("a-file") + ": cannot make the folder",
       {}},
      {"render " + a + " -o " + At("k.png") + " --black-point abc",
       2,
       "bandkey: --black-point: abc is not a whole number",
       {}},
      {"render " + a + " -o " + At("k.png") + " --white-point 256",
       2,
       "bandkey: --white-point: 256 is outside 0-255",
       {}},
      {"render " + a + " -o " + At("k.png") + " --max-pixels many",
       2,
       "bandkey: --max-pixels: many is not a whole number of pixels",
       {}},
      {"render " + a + " -o " + At("k.png") + " --compression 12",
       2,
       "bandkey: --compression: 12 is not a compression: name fast, small, none or a level 0-9",
       {}},
      {"render " + a + " -o " + At("k.png") + " --black-point 200 --white-point 100",
       0,
       "bandkey: warning: the black point 200 is above the white point 100",
       {"k.png"}},
      {"render " + a + " -o " + At("k.png") + " --module " + At("nowhere.so"),
       1,
       "bandkey: " + At("nowhere.so") + ": no module there",
       {}},
      {"describe --module " + At("nowhere.so"),
       1,
       "bandkey: " + At("nowhere.so") + ": no module there",
       {}},
      {"control -o " + At("c.jpg"),
       1,
       "bandkey: " + At("c.jpg") + ": the control is drawn as PNG; name the file .png",
       {}},
      {"--version", 0, "bandkey ", {}},
      {"render " + a + " -o " + At("k.png") + " --frames 10-5",
       2,
       "bandkey: --frames: 10-5 runs backwards; write 5-10",
       {}},
      {"render " + a + " -o " + At("k.png") + " --frames 1-5",
       1,
       "bandkey: --frames: no input is a frame pattern",
       {}},
      {"render " + At("in/p.####.png") + " -o " + At("k/"),
       1,
       "bandkey: " + At("in/p.####.png") + ": no file on disk is a frame of it",
       {}},
      {"render " + a + " -o " + At("k.####.png"),
       1,
       "bandkey: " + At("k.####.png") + ": " + a + " has no frame number for it",
       {}},
      {"render " + a + " -o " + At("k.png") + " --shard 9/8",
       2,
       "bandkey: --shard: 9/8: the shard must be 1-8",
       {}},
      {"render " + a + " -o - --histogram -",
       2,
       "bandkey: --histogram: the standard output takes the image",
       {}},
      {"render " + a + " -o " + At("k.png") + " --histogram " + At("in"),
       1,
       "bandkey: " + At("in") + ": name a file for the histograms",
       {}},
      {"render " + a + " -o " + At("k.png") + " --histogram " + a,
       1,
       "bandkey: " + a + ": would overwrite an input",
       {}},
      {"render - -o - --format ../x", 2, "bandkey: --format: ../x is not a file extension", {}},
      {"histogram " + a + " --format xml",
       2,
       "bandkey: --format: xml is not a table format: csv or json",
       {}},
  };
  for (const Case& c : cases) {
    const Outcome r = RunBandkey(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.text;
    EXPECT_THAT(FirstLine(r.text), StartsWith(c.firstLine)) << c.arguments;
    for (const std::string& made : c.made) EXPECT_TRUE(fs::exists(At(made))) << made;
  }
  // A rerun leaves what is there alone.
  const Outcome again =
      RunBandkey("render " + a + " " + b + " -o " + At("two") + " --skip-existing");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_THAT(again.text, HasSubstr("2 results already there, left as they are"));
  // The refused two-image case must have made neither a file nor a folder of that name.
  EXPECT_FALSE(fs::exists(At("two.png")));
}

TEST_F(ImageFiles, StandardInputToStandardOutput) {
  ASSERT_EQ(RunBandkey("sample --width 32 --height 16 -o " + At("a.png")).exitCode, 0);
  // The image itself travels on standard output, so text mixed in ahead of it would spoil the file
  // that ReadFile opens below.
  const Outcome r =
      RunBandkey("render - -o - --black-point 90", "< " + At("a.png") + " > " + At("b.png"));
  ASSERT_EQ(r.exitCode, 0) << r.text;
  const Pixels keyed = ReadFile(At("b.png"));
  EXPECT_EQ(keyed.width, 32);
  const Outcome exr =
      RunBandkey("render - -o - --format exr", "< " + At("a.png") + " > " + At("b.exr"));
  ASSERT_EQ(exr.exitCode, 0) << exr.text;
  EXPECT_EQ(ReadFile(At("b.exr")).height, 16);
  // The full list also shows that no temporary was left in the folder.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.png", "b.exr", "b.png"}));
}

// SIGTERM in the middle of a batch: the finished results stay, nothing else is left.
TEST_F(ImageFiles, AnInterruptedBatchLeavesOnlyFinishedResults) {
  fs::create_directories(dir / "in");
  // Large images and 24 of them, so that the batch is still running when the signal arrives.
  ASSERT_EQ(RunBandkey("sample --width 1200 --height 900 -o " + At("in/f00.png")).exitCode, 0);
  constexpr int kImages = 24;
  // Adding 100 and dropping the first digit pads the number: 1 gives "101" and so "01", 23 gives
  // "23".
  for (int i = 1; i < kImages; ++i)
    fs::copy_file(At("in/f00.png"), At("in/f" + std::to_string(100 + i).substr(1) + ".png"));
  fs::create_directories(dir / "out");

  // Started with posix_spawn because the test needs the process id to signal the program while it
  // runs.
  const std::string program = BANDKEY_BINARY_DIR "/bandkey";
  std::vector<std::string> arguments = {program,   "render", At("in"), "-o",
                                        At("out"), "--jobs", "4"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Put ahead of the inherited variables, so that a lookup that stops at the first match finds
  // this value.
  std::vector<std::string> environment = {"LSAN_OPTIONS=" + bandkey_test::LeakOptions()};
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken once the vector has its final size; growing it afterwards could move the
  // strings and leave them dangling.
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, At("said.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  // The actions run in the order they are added: descriptor 1 must already be the file when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t bandkey = 0;
  ASSERT_EQ(posix_spawn(&bandkey, program.c_str(), &files, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&files);
  // The first finished result says the batch is under way.
  const auto finished = [&] {
    int n = 0;
    // Names starting with a dot are temporaries still being written and do not count.
    for (const std::string& name : Files("out")) n += name[0] != '.';
    return n;
  };
  const auto start = std::chrono::steady_clock::now();
  while (finished() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // If the wait above timed out, the signal is sent all the same. The child has not been waited
  // for yet, so its id is still valid even if it has already ended.
  ASSERT_EQ(kill(bandkey, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(bandkey, &status, 0), bandkey);
  // Read after waitpid, when the program can write nothing more.
  std::ifstream saidFile(At("said.txt"));
  const std::string said(std::istreambuf_iterator<char>(saidFile), {});
  // The program has to catch the signal and exit by itself; 143 is 128 + 15, the number of
  // SIGTERM. A batch that had finished before the signal would fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143) << said;
  EXPECT_THAT(said, HasSubstr("bandkey: interrupted: ")) << said;

  const std::vector<std::string> left = Files("out");
  EXPECT_LT(left.size(), static_cast<std::size_t>(kImages)) << said;
  for (const std::string& name : left) {
    EXPECT_NE(name[0], '.') << "a temporary is left: " << name;
    // What is on disk must also have been reported as finished, and reading it back shows that the
    // file is whole.
    EXPECT_THAT(said, HasSubstr(At("out/" + name) + ": 1200 x 900"));
    EXPECT_EQ(ReadFile(At("out/" + name)).width, 1200) << name;
  }
  // The count the program gives must match the folder, so a result is neither lost nor counted too
  // early.
  EXPECT_THAT(said, HasSubstr("interrupted: " + std::to_string(left.size()) + " of 24 images"));
}

}  // namespace
