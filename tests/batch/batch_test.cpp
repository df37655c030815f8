// `bandkey render` and `bandkey histogram` over shots: frame patterns with missing frames, the
// bar on a terminal, shards under GNU parallel, and the histograms as tables.
#include <OpenImageIO/imageio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "keyer/render.h"
#include "support/bandkey_command.h"
#include "support/module.h"

namespace {

namespace fs = std::filesystem;
using bandkey_test::Bytes;
using bandkey_test::CommandPrefix;
using bandkey_test::Lines;
using bandkey_test::Outcome;
using bandkey_test::RunBandkey;
using bandkey_test::RunShell;
using ::testing::HasSubstr;
using ::testing::Not;

// The expected output below spells this size out as "24 x 16", so a change here has to be made in
// those strings too.
constexpr int kWidth = 24, kHeight = 16;

class Shot : public bandkey_test::InFolder {
 protected:
  // An 8-bit straight RGBA PNG whose pixels differ with the seed: what the host hands the
  // module is these very codes.
  void WritePng(const std::string& name, unsigned seed) {
    // The standard fixes the sequence mt19937 gives for a seed, so the same seed makes the same
    // pixels on each run.
    std::mt19937 random(seed);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (unsigned char& v : pixels) v = static_cast<unsigned char>(random());
    fs::create_directories(fs::path(At(name)).parent_path());
    auto out = OIIO::ImageOutput::create(At(name));
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
    spec.alpha_channel = 3;
    // Marks the colours as not multiplied by alpha, so that OpenImageIO writes the random bytes
    // unchanged.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(At(name), spec) &&
                out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close());
    // Reached only once the file is written and closed. A failed ASSERT above leaves this function
    // but not the test, and BinsOf would then throw from at() for the path.
    written[At(name)] = pixels;
  }

  // A float EXR of one value in every sample: past 1 the key clips it, and warns.
  void WriteExr(const std::string& name, float value) {
    fs::create_directories(fs::path(At(name)).parent_path());
    auto out = OIIO::ImageOutput::create(At(name));
    ASSERT_TRUE(out);
    const OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::FLOAT);
    const std::vector<float> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4, value);
    ASSERT_TRUE(out->open(At(name), spec) &&
                out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
  }

  // The bins keyer::Render leaves for the file's pixels, keyed as the command keys them.
  std::array<std::int32_t, keyer::kBins> BinsOf(const std::string& path,
                                                const keyer::KeyValues& key) {
    const std::vector<unsigned char>& p = written.at(path);
    hostsim::Image input(kWidth, kHeight, 8), output(kWidth, kHeight, 8);
    // The file holds R, G, B, A, while SetPixel is given alpha first. Pixel 25, for example, is x
    // 1, y 1, with its colours in bytes 100 to 102 and its alpha in byte 103.
    for (int i = 0; i < kWidth * kHeight; ++i)
      input.SetPixel(i % kWidth, i / kWidth, p[i * 4 + 3], p[i * 4], p[i * 4 + 1], p[i * 4 + 2]);
    hostsim::Effect effect(testing_support::TheModule());
    effect.Open();
    const keyer::RenderResult result = keyer::Render(effect, input, output, key);
    effect.Close();
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.histogram && result.histogram->valid);
    // The EXPECT lines above do not stop the function, so a missing histogram gives zeroed bins
    // here instead of a null dereference.
    return result.histogram ? result.histogram->bins : std::array<std::int32_t, keyer::kBins>{};
  }

  static std::string Joined(const std::array<std::int32_t, keyer::kBins>& bins,
                            const char* between) {
    std::string text;
    // The separator goes before each count but the first, when the text is still empty: 3, 0, 5
    // with ", " becomes "3, 0, 5".
    for (const std::int32_t count : bins)
      (text += text.empty() ? "" : between) += std::to_string(count);
    return text;
  }

  // stdout alone; stderr goes to a file of its own.
  Outcome Run(const std::string& arguments) {
    // The shell empties the file at each run, so Stderr() tells of the latest Run only.
    return RunBandkey(arguments, "2> " + At("stderr.txt"));
  }
  std::string Stderr() { return Bytes(At("stderr.txt")); }

  std::map<std::string, std::vector<unsigned char>> written;
};

using Sequences = Shot;

TEST_F(Sequences, MissingFramesAreSaidByNumberAndTheOthersAreKeyed) {
  // The frame number doubles as the seed, so the frames differ in content and a mix-up between
  // them would show.
  for (const int frame : {1001, 1002, 1004, 1005, 1007})
    WritePng("in/plate." + std::to_string(frame) + ".png", frame);
  const std::string pattern = At("in/plate.####.png");
  // Three spellings of a four-digit frame number in one command: #### for the input, %04d for the
  // result and @@@@ for the matte.
  const Outcome r = Run("render " + pattern + " --frames 1001-1007 -o " + At("out/keyed.%04d.png") +
                        " --matte " + At("out/matte.@@@@.png"));
  // Two missing frames make the exit code 1 even though the other five are keyed.
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> said = Lines(Stderr());
  // An ASSERT, because the next lines index both entries.
  ASSERT_EQ(said.size(), 2u) << Stderr();
  EXPECT_EQ(said[0], "bandkey: " + pattern + ": frames 1003, 1006 are missing");
  EXPECT_EQ(said[1], "bandkey: 2 of 7 frames failed");
  EXPECT_THAT(r.text, HasSubstr(At("out/keyed.1007.png") + ": 24 x 16, keyed by luminance"));
  EXPECT_THAT(Lines(r.text).back(),
              ::testing::StartsWith("7 frames: 5 keyed, 0 skipped, 2 failed (2 missing) in "));
  EXPECT_EQ(Files("out"),
            (std::vector<std::string>{"keyed.1001.png", "keyed.1002.png", "keyed.1004.png",
                                      "keyed.1005.png", "keyed.1007.png", "matte.1001.png",
                                      "matte.1002.png", "matte.1004.png", "matte.1005.png",
                                      "matte.1007.png"}));

  // Without --frames, the frames on disk; results in a folder keep the inputs' names.
  const Outcome onDisk = Run("render " + pattern + " -o " + At("all"));
  // With no range asked for, the gaps at 1003 and 1006 are not failures.
  EXPECT_EQ(onDisk.exitCode, 0) << Stderr();
  EXPECT_EQ(Files("all"),
            (std::vector<std::string>{"plate.1001.png", "plate.1002.png", "plate.1004.png",
                                      "plate.1005.png", "plate.1007.png"}));
  // Neither the missing --matte nor the way the frames were found may change the keyed file.
  EXPECT_EQ(Bytes(At("all/plate.1004.png")), Bytes(At("out/keyed.1004.png")));
  const Outcome quiet = RunBandkey("render " + pattern + " -o " + At("all") + " --quiet");
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.text, "");
}

// A missing frame fails the command whatever the count, so that a farm's task of one frame, or
// a shard whose frames are all missing, is never taken for a success; a result already there
// does not stand in for its missing input.
TEST_F(Sequences, AMissingFrameFailsTheCommandWhateverTheCount) {
  for (const int frame : {1001, 1002})
    WritePng("in/plate." + std::to_string(frame) + ".png", frame);
  WritePng("old/plate.1003.png", 3);
  const std::string pattern = At("in/plate.####.png");
  for (const std::string& arguments : {
           "render " + pattern + " --frames 1003 -o " + At("out/"),
           "render " + pattern + " --frames 1001-1004 --shard 3/4 -o " + At("out/"),
           "render " + pattern + " --frames 1003 --skip-existing -o " + At("old/"),
           "histogram " + pattern + " --frames 1003",
       }) {
    const Outcome r = Run(arguments + " --quiet");
    EXPECT_EQ(r.exitCode, 1) << arguments;
    EXPECT_EQ(Lines(Stderr()),
              (std::vector<std::string>{"bandkey: " + pattern + ": frame 1003 is missing",
                                        "bandkey: 1 of 1 frame failed"}))
        << arguments;
    EXPECT_FALSE(fs::exists(At("out"))) << arguments;
  }
  EXPECT_EQ(Files("old"), std::vector<std::string>{"plate.1003.png"});
}

using Results = Shot;

// An image file's name for the results of several inputs (a folder, a pattern, several files) is
// a usage mistake, refused before anything is made, as ffmpeg asks for a sequence pattern; a
// name that means a folder still does.
TEST_F(Results, AnImageFileNameForSeveralInputsIsRefusedAndMakesNothing) {
  for (const int frame : {1001, 1002})
    WritePng("in/plate." + std::to_string(frame) + ".png", frame);
  WritePng("one/only.png", 3);
  const std::string pattern = At("in/plate.####.png"),
                    pair = At("in/plate.1001.png") + " " + At("in/plate.1002.png");
  const auto refused = [&](const std::string& name, const std::string& extension,
                           const std::string& inputs) {
    return "bandkey: " + At(name + extension) + ": names one file, but " + inputs +
           "; name a folder (" + At(name) + "/) or a frame pattern (" + At(name) + ".####" +
           extension + ")";
  };
  const std::string two = "the inputs are 2 images";
  struct Case {
    std::string arguments, said;
  } cases[] = {
      {"render " + At("in") + " -o " + At("keyed.png"), refused("keyed", ".png", two)},
      {"render " + pattern + " -o " + At("out/keyed.exr"), refused("out/keyed", ".exr", two)},
      {"render " + pair + " -o " + At("keyed.TIF"), refused("keyed", ".TIF", two)},
      {"render " + pattern + " -o " + At("out/") + " --matte " + At("matte.dpx"),
       refused("matte", ".dpx", two)},
      {"render " + pattern + " -o " + At("out/") + " --preview " + At("look.png"),
       refused("look", ".png", two)},
      {"render " + pattern + " --frames 1001 -o " + At("keyed.png"),
       refused("keyed", ".png", "the input is a frame pattern")},
      {"render " + At("one") + " -o " + At("keyed.png"),
       refused("keyed", ".png", "the input is a folder")},
  };
  for (const Case& c : cases) {
    const Outcome r = Run(c.arguments);
    EXPECT_EQ(r.exitCode, 2) << c.arguments << "\n" << Stderr();
    EXPECT_EQ(Lines(Stderr()), std::vector<std::string>{c.said}) << c.arguments;
    EXPECT_EQ(r.text, "") << c.arguments;
    EXPECT_EQ(Files(), (std::vector<std::string>{"in", "one", "stderr.txt"})) << c.arguments;
  }

  // Names that mean a folder: no extension, a trailing /, a folder that is there.
  fs::create_directories(dir / "there.png");
  for (const char* folder : {"keyed", "keyed.png/", "there.png"}) {
    const Outcome r = Run("render " + At("in") + " -o " + At(folder) + " --quiet");
    EXPECT_EQ(r.exitCode, 0) << folder << "\n" << Stderr();
    EXPECT_EQ(Files(folder), (std::vector<std::string>{"plate.1001.png", "plate.1002.png"}))
        << folder;
  }
}

TEST_F(Sequences, OnATerminalOneBarShowsTheBatch) {
  for (const int frame : {1, 2, 3, 4}) WritePng("in/p" + std::to_string(frame) + ".png", frame);
  // script gives the command a terminal; what it printed comes back as the terminal saw it.
  const auto onTerminal = [&](const std::string& arguments) {
    // With -e script passes on the command's exit code, and /dev/null takes the typescript it
    // would otherwise save. The command stands in double quotes, so the arguments must not hold
    // any themselves.
    return RunShell("script -qec \"" + CommandPrefix() + arguments + "\" /dev/null").text;
  };
  const std::string shown = onTerminal("render " + At("in/p%d.png") + " -o " + At("out"));
  EXPECT_THAT(shown, HasSubstr("/4 frames  "));
  EXPECT_THAT(shown, HasSubstr(" left  "));
  // Clears to the end of the line and returns to its start, so the next text overwrites the bar.
  EXPECT_THAT(shown, HasSubstr("\033[K\r"));
  EXPECT_THAT(shown, HasSubstr("4 frames: 4 keyed, 0 skipped, 0 failed in "));
  EXPECT_EQ(onTerminal("render " + At("in/p%d.png") + " -o " + At("out") + " --quiet"), "");
  // Not on a terminal: no bar.
  EXPECT_THAT(RunBandkey("render " + At("in/p%d.png") + " -o " + At("out")).text,
              Not(HasSubstr("\r")));
}

// With both streams in one log (2>&1), every line said of an image (what was read and written
// under --verbose, its warnings, its line) comes together, its line last, however many workers
// key at once; the summary comes after all of them.
TEST_F(Sequences, InOneLogEachImagesLinesComeTogether) {
  const std::vector<std::string> names{"i1", "i2", "i3", "i4", "i5", "i6"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (i % 3 == 2)
      WritePng("in/" + names[i] + ".png", static_cast<unsigned>(i));
    else
      WriteExr("in/" + names[i] + ".exr", i % 3 == 0 ? 2.0f : 0.5f);
  struct Case {
    std::string arguments;
    bool lineEach;                 // an image's group ends with its line
    std::size_t noted;             // lines under --verbose before its warnings
    std::string summaryBeginning;  // of the last line
  } cases[] = {
      {"render " + At("in") + " -o " + At("out"), true, 0, "6 images: 6 keyed"},
      {"render " + At("in") + " -o " + At("out") + " --matte " + At("mattes") + " -v", true, 3,
       "6 images: 6 keyed"},
      {"histogram " + At("in") + " --verbose --format json", false, 1,
       "bandkey: 6 images: 6 counted"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunBandkey(c.arguments + " --jobs 3 --channel red");
    ASSERT_EQ(r.exitCode, 0) << r.text;
    std::vector<std::string> lines = Lines(r.text);
    // The histograms' table goes to the standard output at the end, after everything said.
    if (!c.lineEach)
      while (!lines.empty() && lines.back().rfind("bandkey: ", 0) != 0) lines.pop_back();
    ASSERT_FALSE(lines.empty()) << c.arguments;
    EXPECT_THAT(lines.back(), ::testing::StartsWith(c.summaryBeginning)) << c.arguments;
    lines.pop_back();
    // Consecutive lines of one image each, in the order images finished.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const std::string& line : lines) {
      std::string image;
      for (const std::string& name : names)
        if (line.find("/" + name + ".") != std::string::npos) image = name;
      ASSERT_FALSE(image.empty()) << c.arguments << ": " << line;
      if (groups.empty() || groups.back().first != image) groups.push_back({image, {}});
      groups.back().second.push_back(line);
    }
    ASSERT_EQ(groups.size(), names.size()) << c.arguments << "\n" << r.text;
    for (const auto& [image, said] : groups) {
      const std::size_t index = static_cast<std::size_t>(image[1] - '1');
      const bool warned = index % 3 == 0;
      ASSERT_EQ(said.size(), c.noted + (warned ? 1 : 0) + (c.lineEach ? 1 : 0))
          << c.arguments << "\n"
          << r.text;
      for (std::size_t n = 0; n < c.noted; ++n)
        EXPECT_THAT(said[n], HasSubstr(n == 0 ? ": read: " : "written as ")) << c.arguments;
      if (warned) {
        EXPECT_THAT(said[c.noted], HasSubstr(": warning: ")) << c.arguments;
      }
      if (c.lineEach) {
        EXPECT_THAT(said.back(), HasSubstr(", keyed by red in the ")) << c.arguments;
      }
    }
  }
}

// -v says of each file what it was read as and what each result is written as, and where its
// compression comes from; without it none of that is said.
TEST_F(Sequences, VerboseSaysWhatIsReadAndWrittenAndWhy) {
  WritePng("a.png", 1);
  WriteExr("b.exr", 0.5f);
  const std::string a = At("a.png");
  ASSERT_EQ(RunBandkey("render " + a + " -o " + At("a.tif") + " --compression none").exitCode, 0);
  struct Case {
    std::string arguments;
    std::vector<std::string> said;  // on the standard error, in order
  } cases[] = {
      {"render " + a + " -o " + At("k.png") + " -v",
       {"bandkey: " + a +
            ": read: PNG, 24 x 16, 4 channels (R, G, B, A) of uint8; keyed R, G, "
            "B and A in the 8-bit pass",
        "bandkey: " + At("k.png") + ": written as PNG, compressed fast (the default)"}},
      {"render " + At("a.tif") + " -o " + At("k.tif") + " --verbose",
       {"bandkey: " + At("a.tif") +
            ": read: TIFF, 24 x 16, 4 channels (R, G, B, A) of uint8; "
            "keyed R, G, B and A in the 8-bit pass",
        "bandkey: " + At("k.tif") + ": written as TIFF, compressed none as the input is"}},
      {"render " + At("b.exr") + " -o " + At("k.exr") + " --matte " + At("m.tif") +
           " --compression small -v",
       {"bandkey: " + At("b.exr") +
            ": read: EXR, 24 x 16, 4 channels (R, G, B, A) of float; "
            "keyed R, G, B and A in the 16-bit pass, premultiplied",
        "bandkey: " + At("k.exr") + ": written as EXR, compressed small (--compression)",
        "bandkey: " + At("m.tif") + ": matte, written as TIFF, compressed small (--compression)"}},
      {"render " + a + " -o " + At("k.png") + " --skip-existing -v", {}},
      {"histogram " + a + " -v",
       {"bandkey: " + a +
        ": read: PNG, 24 x 16, 4 channels (R, G, B, A) of uint8; keyed R, G, "
        "B and A in the 8-bit pass"}},
      {"render " + a + " -o " + At("k2.png"), {}},
  };
  for (const Case& c : cases) {
    const Outcome r = Run(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << Stderr();
    EXPECT_EQ(Lines(Stderr()), c.said) << c.arguments;
  }
  // A result left alone is said by name under -v; without it too, as the only one.
  for (const char* more : {" -v", ""})
    EXPECT_EQ(Lines(Run("render " + a + " -o " + At("k.png") + " --skip-existing" + more).text),
              std::vector<std::string>{At("k.png") + ": already there, left as it is"})
        << more;
}

using Shards = Shot;

// Eight tasks of a scheduler, each keying its shard into one folder, make the files of one run;
// a task run again with --skip-existing keys only what is missing.
TEST_F(Shards, EightUnderGnuParallelGiveTheFilesOfOneRun) {
  ASSERT_EQ(RunShell("command -v parallel").exitCode, 0)
      << "GNU parallel is missing (scripts/install-deps test installs it)";
  constexpr int kFrames = 21;  // not a multiple of eight
  for (int frame = 1; frame <= kFrames; ++frame)
    WritePng("in/plate." + std::to_string(1000 + frame).substr(1) + ".png", frame);
  const std::string common = "render " + At("in/plate.###.png") + " --frames 1-21 --jobs 2";
  ASSERT_EQ(RunBandkey(common + " -o " + At("whole/k.####.png")).exitCode, 0);

  const auto runShards = [&](const std::string& more) {
    return RunShell("parallel --will-cite " + CommandPrefix() + common + " -o " +
                    At("shards/k.####.png") + more + " --shard {}/8 ::: $(seq 8) 2>&1");
  };
  const Outcome first = runShards("");
  ASSERT_EQ(first.exitCode, 0) << first.text;
  const std::vector<std::string> names = Files("whole");
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(Files("shards"), names);
  for (const std::string& name : names) {
    EXPECT_EQ(Bytes(At("shards/" + name)), Bytes(At("whole/" + name))) << name;
    // Written by one shard alone.
    const std::string line = At("shards/" + name) + ": 24 x 16, keyed";
    std::size_t times = 0;
    for (std::size_t at = 0; (at = first.text.find(line, at)) != std::string::npos; ++at) ++times;
    EXPECT_EQ(times, 1u) << name;
  }

  fs::remove(At("shards/k.0005.png"));
  fs::remove(At("shards/k.0017.png"));
  // Each result left alone is said by name under --verbose alone.
  const Outcome again = runShards(" --skip-existing --verbose");
  ASSERT_EQ(again.exitCode, 0) << again.text;
  std::size_t keyed = 0, left = 0;
  for (const std::string& line : Lines(again.text)) {
    keyed += line.find(": 24 x 16, keyed") != std::string::npos;
    left += line.find(": already there, left as it is") != std::string::npos;
  }
  EXPECT_EQ(keyed, 2u) << again.text;
  EXPECT_EQ(left, kFrames - 2u);
  EXPECT_EQ(Files("shards"), names);
  for (const char* name : {"k.0005.png", "k.0017.png"})
    EXPECT_EQ(Bytes(At(std::string("shards/") + name)), Bytes(At(std::string("whole/") + name)));
}

using Histograms = Shot;

// The expected bins come from calling the module through keyer::Render, the actual ones from the
// command's output, so the two paths check each other.
TEST_F(Histograms, OfOneImageAreTheBinsTheModuleCounted) {
  WritePng("a.png", 5);
  const keyer::KeyValues red{keyer::ChannelRed, 0, 255, 0, 0, 0};
  const std::array<std::int32_t, keyer::kBins> bins = BinsOf(At("a.png"), red);
  std::string csv = "bin,count\n";
  for (int bin = 0; bin < keyer::kBins; ++bin)
    csv += std::to_string(bin) + "," + std::to_string(bins[bin]) + "\n";
  const Outcome r = Run("histogram " + At("a.png") + " --channel red");
  ASSERT_EQ(r.exitCode, 0) << Stderr();
  EXPECT_EQ(r.text, csv);
  // For a single image no summary is printed, unlike for the sequence in the next test.
  EXPECT_EQ(Stderr(), "");

  // The image arrives on standard input, so the file is reported as "-" and the frame as null.
  const Outcome json = Run("histogram - --format json --channel red < " + At("a.png"));
  ASSERT_EQ(json.exitCode, 0) << Stderr();
  EXPECT_EQ(json.text,
            "{\"channel\": \"red\", \"images\": [\n  {\"file\": \"-\", \"frame\": null, "
            "\"bins\": [" +
                Joined(bins, ", ") + "]}\n]}\n");
  // The key does not change what is counted; the channel does.
  EXPECT_EQ(Run("histogram " + At("a.png") + " --channel red --black-point 200 --invert").text,
            csv);
  // The channels hold different random bytes, and the fixed seed keeps their counts different from
  // run to run.
  EXPECT_NE(Run("histogram " + At("a.png") + " --channel blue").text, csv);
}

TEST_F(Histograms, OfASequenceAreARowAFrameAsRenderWritesThem) {
  for (const int frame : {1, 2, 3})
    WritePng("in/shot_0" + std::to_string(frame) + ".png", frame * 7);
  const keyer::KeyValues green{keyer::ChannelGreen, 0, 255, 0, 0, 0};
  const std::string shot = At("in/shot_##.png") + " --channel green";
  const Outcome csv = Run("histogram " + shot);
  ASSERT_EQ(csv.exitCode, 0) << Stderr();
  const std::vector<std::string> rows = Lines(csv.text);
  // A header and one row for each of the three frames; as the header is row 0, a frame's number is
  // also its row's index below.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_THAT(rows[0], ::testing::StartsWith("frame,file,0,1,2,"));
  EXPECT_THAT(rows[0], ::testing::EndsWith(",254,255"));
  for (const int frame : {1, 2, 3}) {
    const std::string file = At("in/shot_0" + std::to_string(frame) + ".png");
    // The frame column holds the plain number, 1, although the file name pads it to 01.
    EXPECT_EQ(rows[frame],
              std::to_string(frame) + "," + file + "," + Joined(BinsOf(file, green), ","));
  }
  // The summary goes to stderr, which keeps the table on stdout fit to be read by another program.
  EXPECT_THAT(Stderr(), HasSubstr("bandkey: 3 frames: 3 counted, 0 skipped, 0 failed in "));

  const Outcome json = Run("histogram " + shot + " --format json");
  // Only the middle frame's entry is looked at here; the whole text serves below as the reference
  // for what render writes.
  EXPECT_THAT(json.text,
              HasSubstr("{\"file\": \"" + At("in/shot_02.png") + "\", \"frame\": 2, \"bins\": [" +
                        Joined(BinsOf(At("in/shot_02.png"), green), ", ") + "]}"));
  // render counts the same while it keys, into a file or to the standard output.
  ASSERT_EQ(
      Run("render " + shot + " -o " + At("out") + " --histogram " + At("h/counts.csv")).exitCode,
      0);
  // The same option gives CSV here and JSON below, following the file name's extension.
  EXPECT_EQ(Bytes(At("h/counts.csv")), csv.text);
  ASSERT_EQ(
      Run("render " + shot + " -o " + At("out") + " --histogram " + At("h/counts.json")).exitCode,
      0);
  EXPECT_EQ(Bytes(At("h/counts.json")), json.text);
  // Relies on the two renders above having filled the output folder: the three frames are skipped,
  // yet their counts must still be complete. The exact comparison also shows that render's own
  // messages stay out of stdout when the table goes there.
  const Outcome toStandardOutput =
      Run("render " + shot + " -o " + At("out") + " --skip-existing --histogram -");
  EXPECT_EQ(toStandardOutput.text, csv.text);
  EXPECT_THAT(Stderr(), HasSubstr("bandkey: 3 frames: 0 keyed, 3 skipped, 0 failed in "));
}

}  // namespace
