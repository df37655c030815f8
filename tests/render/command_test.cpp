// `bandkey render`, `bandkey sample` and `bandkey drag` as a user runs them: real files in, real
// files out, gestures by position or by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/bandkey_command.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using bandkey_test::Outcome;
using bandkey_test::RunBandkey;

// Runs the render, sample and drag commands with argument strings and judges them as a caller
// would: by exit code, by the text printed and by the files left behind. Each test works in the
// fixture's folder, where At() gives a path as text for the command line, `dir` gives it for file
// access, and Files() lists what the folder holds. Inputs are the repository's photograph or
// images the sample command has just made. Pictures written are checked by their PNG header alone,
// not by their pixels, so a wrong key does not show here.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;  // colour type 6: RGBA, 0: grey
};

// A PNG starts with an 8-byte signature and the 8-byte length and type of its header chunk, so the
// width is at byte 16, the height at 20, the bit depth at 24 and the colour type at 25.
PngHeader ReadPngHeader(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Zeroed, so that a missing or short file reads as bit depth 0 and size 0 and fails the
  // comparisons.
  std::array<unsigned char, 26> b{};
  file.read(reinterpret_cast<char*>(b.data()), b.size());
  const auto be32 = [&b](int at) {
    // Widened before the shift: a byte of 0x80 or more moved up by 24 would not fit an int.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  return {be32(16), be32(20), b[24], b[25]};
}

using Command = bandkey_test::InFolder;

// The keyed image needs four channels because the key goes into alpha; the matte is one grey
// channel at the same depth.
TEST_F(Command, RendersEightBitPhotographAtItsDepthAndSize) {
  const Outcome r = RunBandkey(
      std::string("render " BANDKEY_SOURCE_DIR "/data/coffee.png -o ") + At("keyed.png") +
      " --black-point 60 --white-point 200 --black-softness 30 --matte " + At("matte.png"));
  ASSERT_EQ(r.exitCode, 0) << r.text;
  const PngHeader keyed = ReadPngHeader(dir / "keyed.png");
  EXPECT_EQ(keyed.width, 600u);
  EXPECT_EQ(keyed.height, 400u);
  EXPECT_EQ(keyed.bitDepth, 8);
  EXPECT_EQ(keyed.colourType, 6);
  const PngHeader matte = ReadPngHeader(dir / "matte.png");
  EXPECT_EQ(matte.bitDepth, 8);
  EXPECT_EQ(matte.colourType, 0);
}

TEST_F(Command, RendersSixteenBitFileAtItsDepthAndSize) {
  // The 16-bit input is made by the sample command, so this test depends on it too. 97 x 65
  // differs in width and height, which shows a swap of the two.
  ASSERT_EQ(RunBandkey("sample --depth 16 --width 97 --height 65 -o " + At("sample.png")).exitCode,
            0);
  EXPECT_EQ(ReadPngHeader(dir / "sample.png").bitDepth, 16);
  const Outcome r =
      RunBandkey("render " + At("sample.png") + " -o " + At("keyed.png") + " --channel red");
  ASSERT_EQ(r.exitCode, 0) << r.text;
  const PngHeader keyed = ReadPngHeader(dir / "keyed.png");
  EXPECT_EQ(keyed.width, 97u);
  EXPECT_EQ(keyed.height, 65u);
  EXPECT_EQ(keyed.bitDepth, 16);
  EXPECT_EQ(keyed.colourType, 6);
}

TEST_F(Command, AFailedInputNamesTheFileAndLeavesNoOutput) {
  { std::ofstream(dir / "broken.png") << "not an image"; }
  for (const std::string& input : {At("missing.png"), At("broken.png")}) {
    const Outcome r =
        RunBandkey("render " + input + " -o " + At("keyed.png") + " --matte " + At("m.png"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.text, HasSubstr(fs::path(input).filename().string()));
    // Checked after each input: neither the keyed image nor the matte may exist, and the broken
    // input must still be there.
    EXPECT_EQ(Files(), std::vector<std::string>{"broken.png"}) << r.text;
  }
}

// JPEG holds no alpha channel, so the key would be lost. The message has to name both the file and
// the reason.
TEST_F(Command, AnOutputWithoutAlphaIsRefusedAndNotWritten) {
  const Outcome r = RunBandkey(std::string("render " BANDKEY_SOURCE_DIR "/data/coffee.png -o ") +
                               At("keyed.jpg"));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.text, HasSubstr("keyed.jpg"));
  EXPECT_THAT(r.text, HasSubstr("alpha"));
  EXPECT_TRUE(Files().empty()) << r.text;
}

TEST_F(Command, WrongArgumentsAreExplainedAndWriteNothing) {
  const std::string photo = BANDKEY_SOURCE_DIR "/data/coffee.png";
  struct Case {
    std::string arguments;
    std::vector<std::string> explanation;
  };
  for (const Case& c : {
           Case{"sample -o " + At("missing/sample.png"), {"missing", "does not exist"}},
           Case{"render " + photo + " -o " + At("keyed.png") + " --jobs 0", {"--jobs", "1-4096"}},
       }) {
    const Outcome r = RunBandkey(c.arguments);
    EXPECT_NE(r.exitCode, 0) << c.arguments;
    for (const std::string& part : c.explanation) EXPECT_THAT(r.text, HasSubstr(part));
    // A short text: the explanation alone, not the whole usage page.
    EXPECT_LT(r.text.size(), 300u) << r.text;
    EXPECT_TRUE(Files().empty()) << r.text;
  }
}

// What a named grab aimed at and got is said with the click; mistakes are said before anything is
// loaded.
TEST_F(Command, DragsByName) {
  // The white handle for 120 is centred at 122, and 50 to the left is 72. That asks for a white
  // point of about 70, below the black point of 100, so it stops at 101, one above black.
  const Outcome r =
      RunBandkey("drag --grab white-point --by -50 --black-point 100 --white-point 120");
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_THAT(r.text, HasSubstr("Click at 122,78 (the white point handle's centre): grabs the "
                                "white point handle"));
  EXPECT_THAT(r.text, HasSubstr("Drag to 72,78: black point 100, white point 101"));
  // With the points at 0 and 1 the handles overlap, and a click on the white one's centre takes
  // the black one. The text must tell what was aimed at and what was grabbed.
  EXPECT_THAT(RunBandkey("drag --grab white-point --by 1 --black-point 0 --white-point 1").text,
              HasSubstr("(the white point handle's centre): grabs the black point handle"));

  struct Case {
    std::string arguments;
    std::vector<std::string> explanation;
  };
  for (const Case& c : {
           Case{"--grab softness --by 5", {"softness is not a handle or the band", "black-point"}},
           Case{"--grab band --by five", {"--by", "five is not a whole number"}},
           Case{"--grab band --by 4 --from 1,2 --to 3,4", {"excludes"}},
           Case{"--grab band", {"--grab requires --by"}},
           Case{"--by 4", {"--by requires --grab"}},
           Case{"", {"--from and --to, or --grab and --by"}},
       }) {
    const Outcome mistake = RunBandkey("drag " + c.arguments);
    EXPECT_NE(mistake.exitCode, 0) << c.arguments;
    for (const std::string& part : c.explanation)
      EXPECT_THAT(mistake.text, HasSubstr(part)) << c.arguments;
    // The first newline is also the last character, so the mistake is told in one line.
    EXPECT_EQ(mistake.text.find('\n'), mistake.text.size() - 1) << mistake.text;
  }
}

TEST_F(Command, NoResultReplacesAnInputOrAnotherResult) {
  fs::create_directories(dir / "in");
  for (const char* name : {"a.png", "b.png"})
    ASSERT_EQ(
        RunBandkey("sample --width 16 --height 8 -o " + (dir / "in" / name).string()).exitCode, 0);
  const auto bytes = [](const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // Kept for the end: Files() shows `in` as one entry and not what it holds, so only the bytes can
  // tell that the inputs are unchanged.
  const std::string a = bytes(dir / "in" / "a.png"), b = bytes(dir / "in" / "b.png");
  const std::string in = At("in");
  struct Case {
    std::string arguments, named;
  };
  // In order: the output over its input, the matte over the input, previews into the inputs'
  // folder, a folder onto itself, then pairs of results meeting in one file. The last case spells
  // one input in two ways, and both would become out/a.png.
  for (const Case& c : {
           Case{in + "/a.png -o " + in + "/a.png", "a.png: would overwrite an input"},
           Case{in + "/a.png -o " + At("k.png") + " --matte " + in + "/a.png", "overwrite"},
           Case{in + "/a.png " + in + "/b.png -o " + At("out") + " --preview " + in, "overwrite"},
           Case{in + " -o " + in, "overwrite"},
           Case{in + "/a.png -o " + At("k.png") + " --matte " + At("k.png"), "same file"},
           Case{in + "/a.png -o " + At("k.png") + " --matte " + At("m.png") + " --preview " +
                    At("m.png"),
                "same file"},
           Case{in + "/a.png " + in + "/../in/a.png -o " + At("out"), "same file"},
       }) {
    const Outcome r = RunBandkey("render " + c.arguments);
    EXPECT_NE(r.exitCode, 0) << c.arguments;
    EXPECT_THAT(r.text, HasSubstr(c.named)) << c.arguments;
    // Refused before anything is made: not even the `out` folder appears.
    EXPECT_EQ(Files(), std::vector<std::string>{"in"}) << c.arguments;
  }
  EXPECT_EQ(bytes(dir / "in" / "a.png"), a);
  EXPECT_EQ(bytes(dir / "in" / "b.png"), b);
}

TEST_F(Command, AFolderRendersInParallelIntoAFolder) {
  fs::create_directories(dir / "in");
  for (const char* name : {"a.png", "b.png", "c.png"})
    ASSERT_EQ(
        RunBandkey("sample --width 40 --height 32 -o " + (dir / "in" / name).string()).exitCode, 0);
  // Three files for two jobs, so one job has to take a second file. `out` does not exist yet; the
  // command makes it, and each result keeps its input's name.
  const Outcome r =
      RunBandkey("render " + At("in") + " -o " + At("out") + " --jobs 2 --channel alpha");
  ASSERT_EQ(r.exitCode, 0) << r.text;
  for (const char* name : {"a.png", "b.png", "c.png"})
    EXPECT_EQ(ReadPngHeader(dir / "out" / name).width, 40u) << name;
}

}  // namespace
