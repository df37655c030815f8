// The table of result formats against OpenImageIO's own writers: what a row says of its format's
// writer is what the writer says of itself, the extensions a row names are the ones OpenImageIO
// makes that writer for, and a result's target is found as OpenImageIO would find its writer.
#include "files/formats.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using engine::ResultFormat;
using ::testing::HasSubstr;

std::unique_ptr<OIIO::ImageOutput> WriterFor(const std::string& name) {
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(name);
  if (!out) OIIO::geterror();
  return out;
}

// OpenImageIO's extensions for the format it names `format`, from its own list.
std::set<std::string> ExtensionsOf(std::string_view format) {
  std::set<std::string> extensions;
  for (const std::string& entry :
       OIIO::Strutil::splits(OIIO::get_string_attribute("extension_list"), ";")) {
    const std::vector<std::string> named = OIIO::Strutil::splits(entry, ":");
    if (named.size() == 2 && named[0] == format)
      for (const std::string& extension : OIIO::Strutil::splits(named[1], ","))
        extensions.insert(extension);
  }
  return extensions;
}

// What the writers of a result take for granted of a writer, or take from the row instead of
// asking it: a feature as OpenImageIO names it, and what the row says of it.
struct Reliance {
  const char* feature;
  // Whether the row needs the writer to support the feature.
  bool (*needs)(const ResultFormat&);
  // Whether the row says the writer lacks it too (else a row may leave a feature unused).
  bool exact;
};

constexpr Reliance kReliances[] = {
    // Every result keeps alpha, and is written through a proxy over its temporary.
    {"alpha", [](const ResultFormat&) { return true; }, false},
    {"ioproxy", [](const ResultFormat&) { return true; }, false},
    // Tiles are written as the input has them where the row says the writer writes them, and
    // dropped where it says not.
    {"tiles", [](const ResultFormat& f) { return f.tiles; }, true},
    // A row may keep one image where its writer could take more (DPX), never the other way.
    {"multiimage", [](const ResultFormat& f) { return f.severalImages; }, false},
    // A type a channel is kept, else every channel is brought to one type.
    {"channelformats", [](const ResultFormat& f) { return f.typePerChannel; }, true},
    // Any number of channels.
    {"nchannels", [](const ResultFormat& f) { return f.mostChannels == 0; }, false},
};

TEST(FormatsTable, EachRowSaysWhatItsWriterSupports) {
  ASSERT_FALSE(engine::ResultFormats().empty());
  for (const ResultFormat& format : engine::ResultFormats()) {
    const std::unique_ptr<OIIO::ImageOutput> out = WriterFor(std::string(format.name));
    ASSERT_TRUE(out) << format.name << ": OpenImageIO has no writer by this name";
    EXPECT_EQ(out->format_name(), format.name);
    for (const Reliance& reliance : kReliances) {
      const bool supported = out->supports(reliance.feature) != 0;
      const bool needed = reliance.needs(format);
      if (reliance.exact) {
        EXPECT_EQ(needed, supported) << format.name << ": " << reliance.feature;
      } else if (needed) {
        EXPECT_TRUE(supported) << format.name << ": the row needs " << reliance.feature;
      }
    }
  }
}

// Each extension a row names makes that row's writer, in any case, and the row names every
// extension OpenImageIO has for the format: an extension missed would be resolved the slow way,
// one named wrongly would be written in another format than OpenImageIO would write it.
TEST(FormatsTable, EachRowNamesTheExtensionsOfItsWriter) {
  for (const ResultFormat& format : engine::ResultFormats()) {
    std::set<std::string> named;
    for (const std::string_view extension : format.extensions) {
      named.insert(std::string(extension));
      for (const std::string& path : {"plate." + std::string(extension),
                                      "plate." + OIIO::Strutil::upper(std::string(extension))}) {
        const std::unique_ptr<OIIO::ImageOutput> out = WriterFor(path);
        ASSERT_TRUE(out) << path;
        EXPECT_EQ(out->format_name(), format.name) << path;
        EXPECT_EQ(engine::ResultTargetFor(path).facts, &format) << path;
      }
    }
    EXPECT_EQ(named, ExtensionsOf(format.name)) << format.name;
    EXPECT_EQ(engine::ResultFormatNamed(format.name), &format);
  }
}

// A target names the format OpenImageIO's writer for the same name would write, with its row
// where there is one, and otherwise says why the file cannot hold a result.
TEST(FormatsTable, ATargetIsTheFormatOpenImageIoWouldWriteOrWhyNot) {
  struct Case {
    std::string path;
    std::string_view row;      // empty: none
    std::string_view problem;  // part of the problem said; empty: none
  };
  const Case cases[] = {
      {"out/plate.0001.png", "png", ""},
      {"PLATE.TIF", "tiff", ""},
      {"plate.Exr", "openexr", ""},
      {"folder.exr/plate.sxr", "openexr", ""},
      {"plate.tx", "tiff", ""},
      {"plate.dpx", "dpx", ""},
      {"-.png", "png", ""},
      // A name without an extension is taken as a format's name, as OpenImageIO takes it.
      {"png", "png", ""},
      {"openexr", "openexr", ""},
      {"plate", "", "cannot write this kind of file; write PNG, TIFF, EXR or DPX"},
      // A dot file has no extension.
      {".png", "", "cannot write this kind of file"},
      {"plate.png.nosuch", "", "cannot write this kind of file"},
      {"plate.", "", "cannot write this kind of file"},
      {"plate.jpg", "", "JPEG files keep no alpha; write PNG, TIFF, EXR or DPX"},
      {"plate.gif", "", "GIF files cannot hold the result losslessly; write PNG, TIFF, EXR or DPX"},
      {"plate.tga", "", "TGA files cannot hold the result losslessly"},
      {"plate.png.webp", "", "WebP files cannot hold the result losslessly"},
  };
  for (const Case& c : cases) {
    const engine::ResultTarget target = engine::ResultTargetFor(c.path);
    EXPECT_EQ(target.path, c.path);
    const std::unique_ptr<OIIO::ImageOutput> out = WriterFor(c.path);
    EXPECT_EQ(target.format, out ? out->format_name() : "") << c.path;
    EXPECT_EQ(target.facts, c.row.empty() ? nullptr : engine::ResultFormatNamed(c.row)) << c.path;
    if (c.problem.empty()) {
      EXPECT_EQ(target.problem, "") << c.path;
    } else {
      EXPECT_THAT(target.problem, HasSubstr(std::string(c.problem))) << c.path;
    }
    EXPECT_EQ(engine::ResultFormatProblem(c.path), target.problem) << c.path;
  }
  // Nothing is left pending for the next file's error.
  EXPECT_EQ(OIIO::geterror(), "");
}

// A row keeps "Orientation" for its writer only where the writer records it so that its reader
// reads the same turn and the same pixels back: with a turn by 90 degrees, which swaps width
// and height, and with a half turn.
TEST(FormatsTable, TheTurnIsKeptOnlyWhereItsWriterRecordsItFaithfully) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bandkey-turns-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  constexpr int kWidth = 4, kHeight = 2;
  const std::vector<unsigned char> pixels = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                             11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                             22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  for (const ResultFormat& format : engine::ResultFormats())
    for (const int orientation : {3, 6}) {
      const std::string path =
          (folder / ("turned." + std::string(format.extensions.front()))).string();
      OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
      spec.attribute("Orientation", orientation);
      const std::unique_ptr<OIIO::ImageOutput> out = WriterFor(path);
      ASSERT_TRUE(out && out->open(path, spec) &&
                  out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close())
          << path;
      const std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
      ASSERT_TRUE(in) << path;
      std::vector<unsigned char> read(pixels.size());
      const bool same = in->spec().get_int_attribute("Orientation", 1) == orientation &&
                        in->spec().width == kWidth && in->spec().height == kHeight &&
                        in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, read.data()) &&
                        read == pixels;
      EXPECT_EQ(same, format.writing.turnLost.empty()) << format.name << " " << orientation;
    }
  std::filesystem::remove_all(folder);
}

}  // namespace
