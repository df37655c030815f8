// A plate through `bandkey render` comes out as it went in but for the keyed alpha: every
// channel, layer and part, the windows, the attributes, the bit depth, tiles and a lossless
// compression. Inputs are written here with OpenImageIO and results read back with it alone, so
// that nothing of the command's own code judges the command.
#include <OpenImageIO/imageio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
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
using ::testing::HasSubstr;
using Passthrough = bandkey_test::InFolder;

constexpr int kWidth = 40, kHeight = 24;

// Red below the middle keys out, red above it keeps its alpha; the inputs' red keeps well away
// from the middle, so that the expected alpha needs no rounding rule of the module's.
const char* const kCutKey =
    " --channel red --black-point 128 --white-point 255 --black-softness 0 --white-softness 0";
// A key of 1 everywhere: every alpha stays as it was.
const char* const kKeepAllKey =
    " --channel red --black-point 0 --white-point 255 --black-softness 0 --white-softness 0";

// ---- Inputs ----------------------------------------------------------------------------------

// The layer of a channel ("diffuse." of diffuse.R, "" of R) and its name within it.
std::string LayerOf(const std::string& channel) {
  const std::size_t dot = channel.rfind('.');
  return dot == std::string::npos ? "" : channel.substr(0, dot + 1);
}
std::string BaseOf(const std::string& channel) {
  return channel.substr(LayerOf(channel).size());
}

float AlphaAt(int x, int y) {
  static const float kAlphas[] = {1.0f, 0.75f, 0.5f, 1.0f, 0.0f, 0.75f, 1.0f};
  return kAlphas[(x + 2 * y) % 7];
}

// Each layer its own pattern of reds to keep, so that keying the wrong layer shows.
bool KeepsAt(int x, int y, const std::string& layer) {
  return (x * 3 + y * 5 + static_cast<int>(layer.size())) % 4 < 2;
}

// A channel's straight value (colour before premultiplying), by the channel's name: colour in
// 0-1, red kept well above or below the key's middle; a depth beyond 1, other data signed.
float StraightAt(const std::string& channel, int x, int y) {
  const std::string base = BaseOf(channel), layer = LayerOf(channel);
  if (base == "R" || base == "Y")
    return KeepsAt(x, y, layer) ? 0.75f + 0.25f * static_cast<float>((x + y) % 9) / 8
                                : 0.25f * static_cast<float>((x * y) % 9) / 8;
  if (base == "G") return static_cast<float>(x % 10) / 9;
  if (base == "B") return static_cast<float>(y % 6) / 5;
  if (base == "A") return AlphaAt(x, y);
  if (base == "Z") return 2.0f + 0.37f * static_cast<float>(x) - 0.11f * static_cast<float>(y);
  const int salt = static_cast<int>(std::hash<std::string>{}(channel) % 97);
  return -0.9f + 0.013f * static_cast<float>((x * 31 + y * 17 + salt) % 139);
}

bool IsColour(const std::string& channel) {
  const std::string base = BaseOf(channel);
  return base == "R" || base == "G" || base == "B" || base == "Y";
}

// Every channel of `spec` at every pixel; colour premultiplied by its layer's alpha when asked.
std::vector<float> PixelsOf(const OIIO::ImageSpec& spec, bool premultiplied) {
  std::vector<float> values;
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x)
      for (const std::string& name : spec.channelnames) {
        float v = StraightAt(name, x, y);
        const bool layerHasAlpha = std::find(spec.channelnames.begin(), spec.channelnames.end(),
                                             LayerOf(name) + "A") != spec.channelnames.end();
        if (premultiplied && layerHasAlpha && IsColour(name)) v *= AlphaAt(x, y);
        values.push_back(v);
      }
  return values;
}

// A header of `names`, each channel of `type` unless `types` says otherwise; alpha and depth are
// those named so.
OIIO::ImageSpec Header(const std::vector<std::string>& names, OIIO::TypeDesc type,
                       const std::vector<OIIO::TypeDesc>& types = {}) {
  OIIO::ImageSpec spec(kWidth, kHeight, static_cast<int>(names.size()), type);
  spec.channelnames = names;
  if (!types.empty()) spec.channelformats = types;
  spec.alpha_channel = spec.z_channel = -1;
  for (int c = 0; c < spec.nchannels; ++c) {
    if (names[c] == "A") spec.alpha_channel = c;
    if (names[c] == "Z") spec.z_channel = c;
  }
  return spec;
}

// The images of one file, each with its pixels; EXR colour premultiplied, other formats' colour
// premultiplied only when `premultiplied`.
void WriteImages(const std::string& path, std::vector<OIIO::ImageSpec> specs,
                 bool premultiplied = false) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  const bool associated = premultiplied || fs::path(path).extension() == ".exr";
  for (OIIO::ImageSpec& spec : specs)
    if (!associated) spec.attribute("oiio:UnassociatedAlpha", 1);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const bool opened = i == 0 ? out->open(path, static_cast<int>(specs.size()), specs.data())
                               : out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage);
    ASSERT_TRUE(opened) << path << ": " << out->geterror();
    const std::vector<float> pixels = PixelsOf(specs[i], associated);
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close()) << out->geterror();
}

void WriteImage(const std::string& path, const OIIO::ImageSpec& spec, bool premultiplied = false) {
  WriteImages(path, {spec}, premultiplied);
}

const OIIO::TypeDesc kHalf = OIIO::TypeDesc::HALF, kFloat = OIIO::TypeDesc::FLOAT;
const std::vector<std::string> kRgba = {"R", "G", "B", "A"};

// A real ICC profile, as a photograph carries it.
std::vector<unsigned char> PhotographProfile() {
  auto in = OIIO::ImageInput::open(BANDKEY_SOURCE_DIR "/data/profiled/astronaut.tif");
  if (!in) return {};
  const OIIO::ParamValue* icc = in->spec().find_attribute("ICCProfile");
  if (!icc) return {};
  const auto* bytes = static_cast<const unsigned char*>(icc->data());
  return std::vector<unsigned char>(bytes, bytes + icc->type().size() * icc->nvalues());
}

// ---- What came out ---------------------------------------------------------------------------

// One image of a file as OpenImageIO reads it, alpha as stored: its header, and each channel's
// samples in the channel's own type (as bytes) and as numbers (0-1 for integer codes).
struct Image {
  OIIO::ImageSpec spec;
  std::vector<std::string> bytes;
  std::vector<std::vector<float>> values;

  int Channel(const std::string& name) const {
    const auto& names = spec.channelnames;
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
  }
};

struct File {
  std::string format;
  std::vector<Image> parts;
};

File ReadFile(const std::string& path) {
  File file;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    ADD_FAILURE() << path << ": " << OIIO::geterror();
    return file;
  }
  file.format = in->format_name();
  for (int part = 0; in->seek_subimage(part, 0); ++part) {
    Image image;
    image.spec = in->spec();
    const std::size_t pixels = image.spec.image_pixels();
    for (int c = 0; c < image.spec.nchannels; ++c) {
      const OIIO::TypeDesc type = image.spec.channelformat(c);
      std::string bytes(pixels * type.size(), '\0');
      std::vector<float> values(pixels);
      EXPECT_TRUE(in->read_image(part, 0, c, c + 1, type, bytes.data()) &&
                  in->read_image(part, 0, c, c + 1, OIIO::TypeDesc::FLOAT, values.data()))
          << path << " part " << part << " channel " << c << ": " << in->geterror();
      image.bytes.push_back(std::move(bytes));
      image.values.push_back(std::move(values));
    }
    file.parts.push_back(std::move(image));
  }
  in->geterror();  // the seek past the last part
  return file;
}

// ---- The table -------------------------------------------------------------------------------

struct Row {
  std::string name;
  std::string input;  // its extension is the format, of the result too
  std::function<void(const std::string& path)> write;
  std::string arguments = kCutKey;  // beside the input and -o
  int part = 0;                     // the part keyed
  std::string layer;                // the layer keyed, as "diffuse."
  bool premultiplied = false;       // how the command is to read and write the keyed layer
  bool keepsAll = false;            // the key is 1 everywhere
  // The result's compression: empty as the input's; "lossless" any lossless one.
  std::string compression;
  // Attributes the result may change, each for the reason given with the row.
  std::set<std::string> changes;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

std::string Extension(const Row& row) {
  return fs::path(row.input).extension().string();
}

// The keyed layer's channels in `image`: its colour (R, G, B or Y), and its alpha or -1.
struct Keyed {
  std::vector<int> colour;
  int alpha = -1;
  int red = -1;
};
Keyed KeyedChannels(const Image& image, const std::string& layer) {
  Keyed keyed;
  for (const char* base : {"R", "G", "B", "Y"})
    if (const int c = image.Channel(layer + base); c >= 0) keyed.colour.push_back(c);
  keyed.red =
      image.Channel(layer + "R") >= 0 ? image.Channel(layer + "R") : image.Channel(layer + "Y");
  const int declared = image.spec.alpha_channel;
  if (declared >= 0 && LayerOf(image.spec.channelnames[declared]) == layer)
    keyed.alpha = declared;
  else
    keyed.alpha = image.Channel(layer + "A");
  return keyed;
}

// The result's alpha in the keyed part; the name it has when the input had none.
std::string AlphaName(const Row& row) {
  return row.layer + "A";
}

// Every channel keeps its name, order and sample type; alpha is added, once, in the colour's
// type, where the keyed layer had none, and is the channel the result declares as alpha.
void ExpectChannelsKept(const Row& row, const File& in, const File& out) {
  ASSERT_EQ(out.parts.size(), in.parts.size()) << "every part is written";
  for (std::size_t p = 0; p < in.parts.size(); ++p) {
    SCOPED_TRACE("part " + std::to_string(p));
    const OIIO::ImageSpec &before = in.parts[p].spec, &after = out.parts[p].spec;
    EXPECT_EQ(after.get_string_attribute("oiio:subimagename"),
              before.get_string_attribute("oiio:subimagename"));
    std::vector<std::string> names, expectedNames;
    std::vector<std::string> types, expectedTypes;
    const bool keyed = static_cast<int>(p) == row.part;
    const Keyed inKeyed = KeyedChannels(in.parts[p], row.layer);
    const bool added = keyed && inKeyed.alpha < 0;
    for (int c = 0; c < before.nchannels; ++c) {
      expectedNames.push_back(before.channelnames[c]);
      expectedTypes.push_back(before.channelformat(c).c_str());
    }
    int addedAt = -1;
    for (int c = 0; c < after.nchannels; ++c) {
      if (added && addedAt < 0 && after.channelnames[c] == AlphaName(row)) {
        addedAt = c;
        continue;
      }
      names.push_back(after.channelnames[c]);
      types.push_back(after.channelformat(c).c_str());
    }
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(types, expectedTypes);
    if (added) {
      ASSERT_GE(addedAt, 0) << "no " << AlphaName(row) << " added";
      ASSERT_FALSE(inKeyed.colour.empty());
      EXPECT_EQ(std::string(after.channelformat(addedAt).c_str()),
                std::string(before.channelformat(inKeyed.colour.front()).c_str()))
          << "the new alpha is in the colour's type";
      // OpenImageIO declares an unprefixed alpha alone.
      if (row.layer.empty()) {
        EXPECT_EQ(after.alpha_channel, addedAt) << "the new alpha is the file's alpha";
      }
    } else if (before.alpha_channel >= 0) {
      ASSERT_GE(after.alpha_channel, 0) << "the file's alpha is no longer declared";
      EXPECT_EQ(after.channelnames[after.alpha_channel], before.channelnames[before.alpha_channel]);
    }
    EXPECT_EQ(after.z_channel < 0 ? "" : after.channelnames[after.z_channel],
              before.z_channel < 0 ? "" : before.channelnames[before.z_channel]);
  }
}

// The data and display windows (overscan too), tiles and their size stay.
void ExpectWindowsKept(const File& in, const File& out) {
  ASSERT_EQ(out.parts.size(), in.parts.size());
  for (std::size_t p = 0; p < in.parts.size(); ++p) {
    const OIIO::ImageSpec &a = in.parts[p].spec, &b = out.parts[p].spec;
    EXPECT_EQ(std::vector<int>({b.x, b.y, b.z, b.width, b.height, b.depth}),
              std::vector<int>({a.x, a.y, a.z, a.width, a.height, a.depth}))
        << "data window, part " << p;
    EXPECT_EQ(std::vector<int>({b.full_x, b.full_y, b.full_z, b.full_width, b.full_height}),
              std::vector<int>({a.full_x, a.full_y, a.full_z, a.full_width, a.full_height}))
        << "display window, part " << p;
    EXPECT_EQ(std::vector<int>({b.tile_width, b.tile_height, b.tile_depth}),
              std::vector<int>({a.tile_width, a.tile_height, a.tile_depth}))
        << "tiles, part " << p;
  }
}

std::string Shown(const OIIO::ParamValue& value) {
  return std::string(value.type().c_str()) + " " + value.get_string(8);
}

bool SameValue(const OIIO::ParamValue& a, const OIIO::ParamValue& b) {
  if (a.type() != b.type() || a.nvalues() != b.nvalues()) return false;
  // Strings are interned: the same text is the same pointer.
  return std::memcmp(a.data(), b.data(), a.type().size() * a.nvalues()) == 0;
}

// The compression without its level ("zip" of "zip:4").
std::string CompressionOf(const OIIO::ImageSpec& spec) {
  const std::string c = spec.get_string_attribute("compression");
  return c.substr(0, c.find(':'));
}

// Every attribute the input has, the result has with the same value, and no other, but for the
// row's own changes; the compression is the row's.
void ExpectAttributesKept(const Row& row, const File& in, const File& out) {
  ASSERT_EQ(out.parts.size(), in.parts.size());
  std::set<std::string> changes = row.changes;
  if (!row.compression.empty()) changes.insert("compression");
  for (std::size_t p = 0; p < in.parts.size(); ++p) {
    SCOPED_TRACE("part " + std::to_string(p));
    const OIIO::ImageSpec &a = in.parts[p].spec, &b = out.parts[p].spec;
    for (const OIIO::ParamValue& value : a.extra_attribs) {
      const std::string name = value.name().string();
      if (changes.count(name)) continue;
      const OIIO::ParamValue* kept = b.find_attribute(name);
      if (!kept)
        ADD_FAILURE() << name << " (" << Shown(value) << ") is lost";
      else if (!SameValue(value, *kept))
        ADD_FAILURE() << name << " was " << Shown(value) << ", is " << Shown(*kept);
    }
    for (const OIIO::ParamValue& value : b.extra_attribs) {
      const std::string name = value.name().string();
      if (!changes.count(name) && !a.find_attribute(name))
        ADD_FAILURE() << name << " (" << Shown(value) << ") is new";
    }
    if (static_cast<int>(p) == row.part && row.compression == "lossless") {
      EXPECT_THAT(CompressionOf(b), ::testing::AnyOf("none", "rle", "zips", "zip", "piz"));
    } else if (!row.compression.empty()) {
      EXPECT_EQ(CompressionOf(b), row.compression);
    }
  }
}

// Every channel but the keyed alpha holds the bytes it held; the keyed layer's colour too, but
// where the file is premultiplied and alpha changed, where it is the stored colour times the new
// alpha over the old.
void ExpectOtherChannelsKept(const Row& row, const File& in, const File& out) {
  ASSERT_EQ(out.parts.size(), in.parts.size());
  for (std::size_t p = 0; p < in.parts.size(); ++p) {
    const Image &a = in.parts[p], &b = out.parts[p];
    const bool keyedPart = static_cast<int>(p) == row.part;
    const Keyed keyed = KeyedChannels(b, row.layer);
    for (int c = 0; c < a.spec.nchannels; ++c) {
      const std::string& name = a.spec.channelnames[c];
      const int at = b.Channel(name);
      if (at < 0) continue;  // said by the channels' check
      if (keyedPart && at == keyed.alpha) continue;
      if (b.spec.channelformat(at) != a.spec.channelformat(c))
        continue;  // said by the channels' check
      const bool colour = keyedPart && std::find(keyed.colour.begin(), keyed.colour.end(), at) !=
                                           keyed.colour.end();
      if (!colour || !row.premultiplied || row.keepsAll) {
        EXPECT_TRUE(a.bytes[c] == b.bytes[at])
            << name << " of part " << p << " changed, first at pixel "
            << std::mismatch(a.values[c].begin(), a.values[c].end(), b.values[at].begin()).first -
                   a.values[c].begin();
        continue;
      }
      // Without an alpha of its own, the input's was full everywhere.
      const int inAlpha = KeyedChannels(a, row.layer).alpha;
      ASSERT_GE(keyed.alpha, 0);
      if (inAlpha >= 0 && a.spec.channelformat(inAlpha) != b.spec.channelformat(keyed.alpha))
        continue;  // said by the channels' check
      const std::size_t size = a.spec.channelformat(c).size();
      const std::size_t alphaSize = b.spec.channelformat(keyed.alpha).size();
      int failures = 0;
      for (std::size_t i = 0; i < a.values[c].size() && failures < 5; ++i) {
        const float oldAlpha = inAlpha >= 0 ? a.values[inAlpha][i] : 1.0f;
        const float newAlpha = b.values[keyed.alpha][i];
        const bool alphaKept =
            inAlpha >= 0 ? a.bytes[inAlpha].compare(i * alphaSize, alphaSize, b.bytes[keyed.alpha],
                                                    i * alphaSize, alphaSize) == 0
                         : newAlpha == 1.0f;
        if (alphaKept) {
          if (a.bytes[c].compare(i * size, size, b.bytes[at], i * size, size) != 0) {
            ++failures;
            ADD_FAILURE() << name << " at pixel " << i << " changed, its alpha not";
          }
        } else if (oldAlpha > 0) {
          const float expected = a.values[c][i] * newAlpha / oldAlpha;
          if (std::abs(b.values[at][i] - expected) > 2e-3f * std::max(1.0f, std::abs(expected))) {
            ++failures;
            ADD_FAILURE() << name << " at pixel " << i << " is " << b.values[at][i]
                          << ", premultiplied by the new alpha " << expected;
          }
        }
      }
    }
  }
}

// One code of the type, or about the precision of a floating-point type near 1.
float Tolerance(OIIO::TypeDesc type, int bits) {
  if (type == OIIO::TypeDesc::HALF) return 1e-3f;
  if (type == OIIO::TypeDesc::FLOAT || type == OIIO::TypeDesc::DOUBLE) return 1e-4f;
  return 1.0f / static_cast<float>((1u << bits) - 1) + 1e-6f;
}

// The keyed alpha is the old alpha (full where there was none) times the key, computed here from
// the input's straight red; the cut key changes some alpha, or the input would show nothing.
void ExpectAlphaKeyed(const Row& row, const File& in, const File& out) {
  ASSERT_GT(out.parts.size(), static_cast<std::size_t>(row.part));
  const Image &a = in.parts[row.part], &b = out.parts[row.part];
  const Keyed before = KeyedChannels(a, row.layer), after = KeyedChannels(b, row.layer);
  ASSERT_GE(before.red, 0) << "no colour in the keyed layer";
  ASSERT_GE(after.alpha, 0) << "no alpha in the result's keyed layer";
  const OIIO::TypeDesc type = b.spec.channelformat(after.alpha);
  const int bits =
      b.spec.get_int_attribute("oiio:BitsPerSample", static_cast<int>(type.size() * 8));
  const float tolerance = Tolerance(type, bits);
  int failures = 0;
  bool cut = false;
  for (std::size_t i = 0; i < b.values[after.alpha].size() && failures < 5; ++i) {
    const float oldAlpha = before.alpha >= 0 ? a.values[before.alpha][i] : 1.0f;
    float red = a.values[before.red][i];
    if (row.premultiplied && before.alpha >= 0 && oldAlpha > 0) red /= oldAlpha;
    const bool keeps = row.keepsAll || red > 0.5f;
    const float expected = keeps ? oldAlpha : 0.0f;
    cut = cut || (!keeps && oldAlpha > 0);
    const float got = b.values[after.alpha][i];
    if (std::abs(got - expected) > tolerance) {
      ++failures;
      ADD_FAILURE() << "alpha at pixel " << i << " (red " << red << ", alpha " << oldAlpha
                    << ") is " << got << ", not " << expected;
    }
  }
  if (!row.keepsAll) {
    EXPECT_TRUE(cut) << "the input gives the key nothing to cut";
  }
}

// The rows. Attributes a result may change are those the key changes: where alpha is added, the
// ones that describe the channels.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  const auto add = [&rows](std::string name, std::string input,
                           std::function<void(const std::string&)> write,
                           std::string arguments = kCutKey) -> Row& {
    Row row;
    row.name = std::move(name);
    row.input = std::move(input);
    row.write = std::move(write);
    row.arguments = std::move(arguments);
    // EXR keeps colour premultiplied.
    row.premultiplied = fs::path(row.input).extension() == ".exr";
    rows.push_back(std::move(row));
    return rows.back();
  };
  const auto one = [](OIIO::ImageSpec spec, bool premultiplied = false) {
    return
        [spec, premultiplied](const std::string& path) { WriteImage(path, spec, premultiplied); };
  };
  {
    OIIO::ImageSpec spec = Header(kRgba, kHalf);
    spec.x = 5, spec.y = 3;
    spec.full_x = 0, spec.full_y = 0, spec.full_width = 60, spec.full_height = 40;
    add("data window inside the display window", "inside.exr", one(spec));
  }
  {
    OIIO::ImageSpec spec = Header(kRgba, kHalf);
    spec.x = -4, spec.y = -2;
    spec.full_x = 0, spec.full_y = 0, spec.full_width = 32, spec.full_height = 20;
    add("overscan", "overscan.exr", one(spec));
  }
  add("R G B Z", "depth.exr", one(Header({"R", "G", "B", "Z"}, kFloat)));
  add("half RGBA and float Z", "mixed.exr",
      one(Header({"R", "G", "B", "A", "Z"}, kHalf, {kHalf, kHalf, kHalf, kHalf, kFloat})));
  add("layers, diffuse keyed", "layers.exr",
      one(Header({"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A", "N.x",
                  "N.y", "N.z"},
                 kHalf)),
      std::string(kCutKey) + " --layer diffuse")
      .layer = "diffuse.";
  add("a layer alone", "only-diffuse.exr",
      one(Header({"diffuse.R", "diffuse.G", "diffuse.B"}, kHalf)))
      .layer = "diffuse.";
  {
    OIIO::ImageSpec depth = Header({"Z"}, kFloat), beauty = Header(kRgba, kHalf),
                    other = Header(kRgba, kHalf);
    depth.attribute("oiio:subimagename", "depth");
    beauty.attribute("oiio:subimagename", "beauty");
    other.attribute("oiio:subimagename", "other");
    const auto three = [=](const std::string& path) { WriteImages(path, {depth, beauty, other}); };
    add("parts: the first with colour", "parts.exr", three).part = 1;
    add("parts: by number", "parts.exr", three, std::string(kCutKey) + " --part 2").part = 2;
    add("parts: by name", "parts.exr", three, std::string(kCutKey) + " --part other").part = 2;
    add(
        "two parts: the second by number", "two.exr",
        [=](const std::string& path) {
          WriteImages(path, {beauty, other});
        },
        std::string(kCutKey) + " --part 1")
        .part = 1;
  }
  {
    OIIO::ImageSpec spec = Header(kRgba, kHalf);
    const unsigned int timecode[2] = {0x10203040u, 0};
    spec.attribute("smpte:TimeCode", OIIO::TypeTimeCode, timecode);
    const int fps[2] = {24000, 1001};
    spec.attribute("FramesPerSecond", OIIO::TypeRational, fps);
    spec.attribute("PixelAspectRatio", 2.0f);
    const float chromaticities[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
    spec.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), chromaticities);
    spec.attribute("Copyright", "Bandkey tests");
    spec.attribute("studio:shot", "sq010_sh0040");
    spec.attribute("studio:note", "kept through the key");
    spec.attribute("Orientation", 1);
    spec.attribute("DateTime", "2024:05:06 07:08:09");
    add("attributes", "attributes.exr", one(spec));
  }
  {
    OIIO::ImageSpec spec = Header(kRgba, kHalf);
    spec.tile_width = spec.tile_height = 16;
    add("tiled 16 x 16", "tiled.exr", one(spec));
  }
  // 40 x 24 in 16 x 16 tiles: the last column and row of tiles are short.
  for (const std::vector<std::string>& names : {kRgba, std::vector<std::string>{"R", "G", "B"}}) {
    OIIO::ImageSpec spec = Header(names, OIIO::TypeDesc::UINT16);
    spec.tile_width = spec.tile_height = 16;
    spec.attribute("compression", "zip");
    Row& row =
        add("tiled TIFF of " + std::to_string(names.size()) + " channels", "tiled.tif", one(spec));
    // The reader says the gained alpha is straight.
    if (names.size() == 3) row.changes = {"oiio:UnassociatedAlpha", "tiff:UnassociatedAlpha"};
  }
  // Tiles that the image fills (TIFF tiles are multiples of 16), and one tile larger than the
  // image.
  for (const int tile : {16, 64}) {
    OIIO::ImageSpec spec = Header(kRgba, OIIO::TypeDesc::UINT8);
    if (tile == 16) {
      spec.width = spec.full_width = 32;
      spec.height = spec.full_height = 16;
    }
    spec.tile_width = spec.tile_height = tile;
    add("tiled TIFF in " + std::to_string(tile) + " x " + std::to_string(tile) + " tiles",
        "tiled" + std::to_string(tile) + ".tif", one(spec));
  }
  for (const std::string compression : {"piz", "rle", "zips", "none"}) {
    OIIO::ImageSpec spec = Header(kRgba, kHalf);
    spec.attribute("compression", compression);
    add(compression + " kept", compression + ".exr", one(spec));
  }
  {
    OIIO::ImageSpec spec = Header(kRgba, kHalf);
    spec.attribute("compression", "piz");
    add("--compression none over piz", "override.exr", one(spec),
        std::string(kCutKey) + " --compression none")
        .compression = "none";
  }
  for (const std::string compression : {"dwaa", "b44"}) {
    OIIO::ImageSpec spec = Header(kRgba, kHalf);
    spec.attribute("compression", compression);
    Row& row = add(compression + " (lossy)", compression + ".exr", one(spec));
    row.compression = "lossless";
    // The lossy codec's own setting goes with it.
    row.changes = {"openexr:dwaCompressionLevel"};
  }
  const auto dpx = [](std::vector<std::string> names, int bits) {
    OIIO::ImageSpec spec = Header(names, OIIO::TypeDesc::UINT16);
    // Rows of whole 32-bit words of 10-bit samples, three to a word, with alpha or without:
    // OpenImageIO's reader loses the end of any other row (refused, below).
    spec.width = spec.full_width = 42;
    spec.attribute("oiio:BitsPerSample", bits);
    return spec;
  };
  // DPX colour is premultiplied unless the file says otherwise.
  {
    Row& row = add("10-bit DPX RGB", "rgb10.dpx", one(dpx({"R", "G", "B"}, 10)));
    row.premultiplied = true;
    // The header says what the channels are, and the reader whether the new alpha is straight.
    row.changes = {"dpx:ImageDescriptor", "oiio:UnassociatedAlpha"};
  }
  add("10-bit DPX RGBA", "rgba10.dpx", one(dpx(kRgba, 10), true)).premultiplied = true;
  {
    Row& row = add("12-bit premultiplied DPX, a key that keeps all", "keep12.dpx",
                   one(dpx(kRgba, 12), true), kKeepAllKey);
    row.premultiplied = row.keepsAll = true;
  }
  add("16-bit PNG", "rgba16.png", one(Header(kRgba, OIIO::TypeDesc::UINT16)));
  // The reader says the new alpha is straight.
  add("8-bit grey PNG", "grey8.png", one(Header({"Y"}, OIIO::TypeDesc::UINT8))).changes = {
      "oiio:UnassociatedAlpha"};
  add("grey EXR", "grey.exr", one(Header({"Y"}, kHalf)));
  add("16-bit TIFF with an ICC profile", "profiled.tif",
      [](const std::string& path) {
        const std::vector<unsigned char> profile = PhotographProfile();
        ASSERT_FALSE(profile.empty()) << "the photograph's profile";
        OIIO::ImageSpec spec = Header(kRgba, OIIO::TypeDesc::UINT16);
        spec.attribute("ICCProfile",
                       OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())),
                       profile.data());
        spec.attribute("compression", "lzw");
        WriteImage(path, spec);
      })
      .changes = {// The writer's strips are no taller than the image: a layout, not data.
                  "tiff:RowsPerStrip"};
  return rows;
}

// The row's name as a test's: its words joined, each capitalised.
std::string TestName(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  bool start = true;
  for (const char c : info.param.name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      start = true;
      continue;
    }
    name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return name;
}

class Plates : public bandkey_test::InFolder, public ::testing::WithParamInterface<Row> {};

TEST_P(Plates, ComeBackAsTheyWentInButForTheirAlpha) {
  const Row& row = GetParam();
  const std::string input = At(row.input), result = At("keyed" + Extension(row)),
                    again = At("again/keyed" + Extension(row));
  row.write(input);
  if (HasFatalFailure()) return;
  const std::string command = "render " + input + " -o ";
  const Outcome r = RunBandkey(command + result + row.arguments);
  ASSERT_EQ(r.exitCode, 0) << r.text;

  std::vector<std::string> said;
  for (const std::string& line : Lines(r.text))
    if (line.find("compression") != std::string::npos) said.push_back(line);
  if (row.compression == "lossless")
    EXPECT_EQ(said.size(), 1u) << "one warning that the compression changes:\n" << r.text;
  else
    EXPECT_THAT(said, ::testing::IsEmpty());

  const File in = ReadFile(input), out = ReadFile(result);
  EXPECT_EQ(out.format, in.format);
  ExpectChannelsKept(row, in, out);
  ExpectWindowsKept(in, out);
  ExpectAttributesKept(row, in, out);
  ExpectOtherChannelsKept(row, in, out);
  ExpectAlphaKeyed(row, in, out);

  const Outcome second = RunBandkey(command + again + row.arguments);
  EXPECT_EQ(second.exitCode, 0) << second.text;
  EXPECT_TRUE(Bytes(result) == Bytes(again)) << "two runs wrote different files";
}

INSTANTIATE_TEST_SUITE_P(Passthrough, Plates, ::testing::ValuesIn(Rows()), TestName);

// A matte is the result's alpha, alone: its values, type and windows, in the result's format.
void ExpectMatteOf(const std::string& resultPath, const std::string& mattePath,
                   const std::string& layer = "") {
  const File result = ReadFile(resultPath), matte = ReadFile(mattePath);
  ASSERT_FALSE(result.parts.empty());
  ASSERT_EQ(matte.parts.size(), 1u);
  EXPECT_EQ(matte.format, result.format);
  const Image &r = result.parts.front(), &m = matte.parts.front();
  ASSERT_EQ(m.spec.nchannels, 1);
  const int alpha = KeyedChannels(r, layer).alpha;
  ASSERT_GE(alpha, 0);
  EXPECT_EQ(std::string(m.spec.channelformat(0).c_str()),
            std::string(r.spec.channelformat(alpha).c_str()));
  EXPECT_EQ(std::vector<int>({m.spec.x, m.spec.y, m.spec.width, m.spec.height, m.spec.full_x,
                              m.spec.full_y, m.spec.full_width, m.spec.full_height}),
            std::vector<int>({r.spec.x, r.spec.y, r.spec.width, r.spec.height, r.spec.full_x,
                              r.spec.full_y, r.spec.full_width, r.spec.full_height}));
  EXPECT_TRUE(m.bytes[0] == r.bytes[alpha]) << "the matte is not the result's alpha";
}

TEST_F(Passthrough, AMatteIsExactlyTheResultsAlpha) {
  struct Case {
    const char* name;
    const char* input;
    OIIO::ImageSpec spec;
  };
  OIIO::ImageSpec half = Header(kRgba, kHalf);
  half.x = 3, half.y = -2;
  half.full_x = 0, half.full_y = 0, half.full_width = 48, half.full_height = 30;
  const Case cases[] = {
      {"half EXR in a larger display window", "half.exr", half},
      {"float EXR", "float.exr", Header(kRgba, kFloat)},
      {"float EXR without alpha", "opaque.exr", Header({"R", "G", "B"}, kFloat)},
      {"16-bit PNG", "sixteen.png", Header(kRgba, OIIO::TypeDesc::UINT16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string extension = fs::path(c.input).extension().string();
    const std::string input = At(c.input), result = At(std::string("keyed-") + c.input),
                      matte = At(std::string("matte-") + c.input);
    WriteImage(input, c.spec);
    const Outcome r =
        RunBandkey("render " + input + " -o " + result + " --matte " + matte + kCutKey);
    ASSERT_EQ(r.exitCode, 0) << r.text;
    ExpectMatteOf(result, matte);
  }
}

// Mattes named by a folder keep their frames' names, and so their format.
TEST_F(Passthrough, MattesOfAnExrSequenceIntoAFolderStayExr) {
  fs::create_directories(dir / "plates");
  for (const char* frame : {"1001", "1002"})
    WriteImage(At(std::string("plates/plate.") + frame + ".exr"), Header(kRgba, kHalf));
  const Outcome r = RunBandkey("render " + At("plates/plate.####.exr") + " -o " + At("keyed/") +
                               " --matte " + At("mattes/") + kCutKey);
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_EQ(Files("mattes"), (std::vector<std::string>{"plate.1001.exr", "plate.1002.exr"}));
  for (const char* frame : {"1001", "1002"}) {
    SCOPED_TRACE(frame);
    const std::string name = std::string("plate.") + frame + ".exr";
    ExpectMatteOf(At("keyed/" + name), At("mattes/" + name));
  }
}

// PNG and DPX hold one image: a file of several parts into either is refused before anything is
// written, on one line that names the file.
TEST_F(Passthrough, SeveralPartsIntoAFormatOfOneImageAreRefused) {
  OIIO::ImageSpec beauty = Header(kRgba, kHalf), other = Header(kRgba, kHalf);
  beauty.attribute("oiio:subimagename", "beauty");
  other.attribute("oiio:subimagename", "other");
  WriteImages(At("parts.exr"), {beauty, other});
  for (const char* result : {"keyed.png", "keyed.dpx"}) {
    SCOPED_TRACE(result);
    const Outcome r = RunBandkey("render " + At("parts.exr") + " -o " + At(result) + kCutKey);
    EXPECT_EQ(r.exitCode, 1) << r.text;
    ASSERT_EQ(Lines(r.text).size(), 1u) << r.text;
    // Either name says which file is meant: the input that has parts, or the result that cannot.
    EXPECT_THAT(r.text, ::testing::AnyOf(HasSubstr(At("parts.exr")), HasSubstr(At(result))));
    EXPECT_EQ(Files(), std::vector<std::string>{"parts.exr"});
  }
}

// A 10-bit DPX whose rows end inside a 32-bit word is refused: OpenImageIO's reader loses the
// last samples of each row, and the key would write what it made up.
TEST_F(Passthrough, ATenBitDpxWhoseRowsEndInsideAWordIsRefused) {
  OIIO::ImageSpec spec = Header(kRgba, OIIO::TypeDesc::UINT16);
  spec.attribute("oiio:BitsPerSample", 10);
  const std::string input = At("torn.dpx"), result = At("keyed.dpx");
  WriteImage(input, spec, true);
  const Outcome r = RunBandkey("render " + input + " -o " + result);
  EXPECT_EQ(r.exitCode, 1) << r.text;
  EXPECT_EQ(r.text, "bandkey: " + input +
                        ": a 10-bit DPX whose rows of 40 x 4 samples end inside a 32-bit word: "
                        "this build's DPX reader loses the last samples of each such row, so it "
                        "is not keyed\n");
  EXPECT_FALSE(fs::exists(result));
}

// A photograph of 40 x 24 stored pixels, shown with the turn `orientation` gives them (EXIF's).
void WritePhotograph(const std::string& path, int orientation) {
  fs::create_directories(fs::path(path).parent_path());
  OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Orientation", orientation);
  spec.attribute("Compression", "jpeg:100");
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth * kHeight * 3));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  const std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) &&
              out->close())
      << out->geterror();
}

// A photograph shown turned is keyed on its stored pixels, which are never turned: a result or
// matte whose format records the turn keeps it, and one in PNG, which cannot, is said once a run
// of the input it is first said of.
TEST_F(Passthrough, ATurnedPhotographKeepsItsTurnWhereTheResultCanRecordIt) {
  WritePhotograph(At("turned.jpg"), 6);
  WritePhotograph(At("upright.jpg"), 1);
  WritePhotograph(At("shots/a.jpg"), 8);
  WritePhotograph(At("shots/b.jpg"), 6);
  const auto warned = [&](const std::string& input, const std::string& turn, int orientation,
                          const std::string& lost = "which PNG cannot record") {
    return "bandkey: " + At(input) + ": warning: it is shown " + turn + " (orientation " +
           std::to_string(orientation) + "), " + lost +
           ": the result holds its pixels as stored, without the turn";
  };
  const std::string turned = warned("turned.jpg", "turned 90 degrees clockwise", 6);
  struct Result {
    std::string name;
    int orientation;  // read back; 1 where none is
  };
  struct Case {
    std::string arguments;
    std::vector<std::string> warnings;
    std::vector<Result> results;
  } cases[] = {
      {"turned.jpg -o r.png", {turned}, {{"r.png", 1}}},
      {"turned.jpg -o r.tif", {}, {{"r.tif", 6}}},
      {"turned.jpg -o r.exr", {}, {{"r.exr", 6}}},
      // OpenImageIO 2.4's DPX writer records the turn so that its reader reads other pixels.
      {"turned.jpg -o r.dpx",
       {warned("turned.jpg", "turned 90 degrees clockwise", 6,
               "which this build's DPX writer (OpenImageIO 2.4) records wrongly")},
       {{"r.dpx", 1}}},
      {"turned.jpg -o r.tif --matte m.tif", {}, {{"r.tif", 6}, {"m.tif", 6}}},
      {"turned.jpg -o r.tif --matte m.png", {turned}, {{"r.tif", 6}, {"m.png", 1}}},
      {"shots -o out/",
       {warned("shots/a.jpg", "turned 90 degrees anticlockwise", 8)},
       {{"out/a.png", 1}, {"out/b.png", 1}}},
      {"upright.jpg -o r.png", {}, {{"r.png", 1}}},
  };
  for (const Case& c : cases) {
    // Every word but the options names a file of the test's folder.
    std::string arguments;
    std::istringstream words(c.arguments);
    for (std::string word; words >> word;) arguments += (word[0] == '-' ? word : At(word)) + " ";
    const Outcome r = RunBandkey("render " + arguments + " --jobs 1" + kCutKey,
                                 "2> " + At("stderr.txt") + " > /dev/null");
    EXPECT_EQ(r.exitCode, 0) << arguments << "\n" << Bytes(At("stderr.txt"));
    EXPECT_EQ(Lines(Bytes(At("stderr.txt"))), c.warnings) << arguments;
    for (const Result& result : c.results) {
      const std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(At(result.name));
      ASSERT_TRUE(in) << result.name;
      EXPECT_EQ(in->spec().width, kWidth) << arguments << ": " << result.name;
      EXPECT_EQ(in->spec().height, kHeight) << arguments << ": " << result.name;
      EXPECT_EQ(in->spec().get_int_attribute("Orientation", 1), result.orientation)
          << arguments << ": " << result.name;
      in->close();
      fs::remove(At(result.name));
    }
  }
}

}  // namespace
