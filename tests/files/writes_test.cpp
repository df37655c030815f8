// Outputs that cannot be written whole: every kind of file bandkey writes, in every format, made
// to fail at its first write and in the middle, is said with the system's reason and leaves
// nothing behind while the batch goes on; and temporaries that no one can predict or share.
#include <OpenImageIO/imageio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "files/formats.h"
#include "support/bandkey_command.h"

namespace {

namespace fs = std::filesystem;
using bandkey_test::Bytes;
using bandkey_test::Outcome;
using bandkey_test::RunBandkey;
using bandkey_test::RunShell;
using ::testing::HasSubstr;
using Writes = bandkey_test::InFolder;

const char* const kKey = " --black-point 100 --black-softness 30 --jobs 1";
const char* const kFormats[] = {"png", "tif", "exr", "dpx"};

// The width OpenImageIO reads, or -1 when the file does not decode.
int DecodedWidth(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return -1;
  std::vector<float> pixels(static_cast<std::size_t>(in->spec().image_pixels()) *
                            in->spec().nchannels);
  if (!in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
    return -1;
  return in->spec().width;
}

// bandkey with no file it writes growing past `limit` bytes. SIGXFSZ ignored, a write past the
// limit fails with EFBIG, as a write onto a full disk fails with ENOSPC.
Outcome RunLimited(std::uintmax_t limit, const std::string& arguments) {
  return RunShell("trap '' XFSZ; LSAN_OPTIONS=" + bandkey_test::LeakOptions() +
                  " prlimit --fsize=" + std::to_string(limit) + " " BANDKEY_BINARY_DIR "/bandkey " +
                  arguments + " 2>&1");
}

std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().rfind(".bandkey-", 0) == 0)
      found.push_back(entry.path().string());
  return found;
}

// What a command writes: the file made to fail, and the files of the other frames.
struct Kind {
  std::string name;
  std::string arguments;                 // with D for the output folder, X for the extension
  std::string failing;                   // in D
  std::vector<std::string> otherFrames;  // in D, written although `failing` is not
};

std::string Filled(std::string text, const std::string& folder, const std::string& extension) {
  for (std::size_t at; (at = text.find("D/")) != std::string::npos;)
    text.replace(at, 2, folder + "/");
  for (std::size_t at; (at = text.find(".X")) != std::string::npos;)
    text.replace(at, 2, "." + extension);
  return text;
}

class WriteFailures : public Writes {
 protected:
  void SetUp() override {
    Writes::SetUp();
    // Frame 1 is large, frame 2 small enough to fit where frame 1's files do not.
    ASSERT_EQ(RunBandkey("sample --width 256 --height 192 -o " + At("f.1.png")).exitCode, 0);
    ASSERT_EQ(RunBandkey("sample --width 16 --height 8 -o " + At("f.2.png")).exitCode, 0);
    for (const char* name : {"t.1.png", "t.2.png", "t.3.png"})
      ASSERT_EQ(RunBandkey("sample --width 8 --height 8 -o " + At(name)).exitCode, 0);
  }

  // The size of the file `kind` writes as `failing` when nothing stops it.
  std::uintmax_t FullSize(const Kind& kind, const std::string& extension) {
    const std::string folder = At("whole-" + kind.name + "-" + extension);
    if (const auto known = fullSizes_.find(folder); known != fullSizes_.end()) return known->second;
    fs::create_directories(folder);
    const Outcome r = RunBandkey(Filled(kind.arguments, folder, extension));
    EXPECT_EQ(r.exitCode, 0) << r.text;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(Filled(kind.failing, folder, extension), error);
    EXPECT_FALSE(error) << kind.failing;
    return fullSizes_[folder] = error ? 0 : size;
  }

 private:
  std::map<std::string, std::uintmax_t> fullSizes_;
};

// Past the file size limit at the first byte or halfway: exit 1, one line naming the file and
// the system's reason, nothing at its name and no temporary, the other frames written.
TEST_F(WriteFailures, EveryKindAndFormatPastTheFileSizeLimit) {
  const std::string frames = At("f.#.png");
  std::vector<std::pair<Kind, std::vector<std::string>>> table;
  const std::vector<std::string> allFormats(std::begin(kFormats), std::end(kFormats));
  table.push_back(
      {{"result", "render " + frames + " -o D/k.#.X" + kKey, "D/k.1.X", {"D/k.2.X"}}, allFormats});
  table.push_back(
      {{"sample", "sample --width 256 --height 192 -o D/s.X", "D/s.X", {}}, allFormats});
  table.push_back({{"histogram",
                    "render " + At("t.#.png") + " -o D/ --histogram D/h.csv" + kKey,
                    "D/h.csv",
                    {"D/t.1.png", "D/t.2.png", "D/t.3.png"}},
                   {"png"}});
  table.push_back({{"control", "control -o D/c.png --black-point 40", "D/c.png", {}}, {"png"}});
  for (const auto& [kind, formats] : table)
    for (const std::string& extension : formats)
      for (const bool middle : {false, true}) {
        const std::uintmax_t whole = FullSize(kind, extension);
        const std::string folder =
            At(kind.name + "-" + extension + (middle ? "-middle" : "-first"));
        const std::string failing = Filled(kind.failing, folder, extension);
        const std::string where = failing + (middle ? " halfway" : " at once");
        fs::create_directories(folder);
        const Outcome r =
            RunLimited(middle ? whole / 2 : 0, Filled(kind.arguments, folder, extension));
        EXPECT_EQ(r.exitCode, 1) << where << "\n" << r.text;
        EXPECT_THAT(r.text,
                    HasSubstr("bandkey: " + failing + ": cannot write the file (File too large)\n"))
            << where;
        EXPECT_FALSE(fs::exists(failing)) << where;
        EXPECT_THAT(Temporaries(folder), ::testing::IsEmpty()) << where;
        if (!middle) continue;
        for (const std::string& other : kind.otherFrames) {
          const std::string path = Filled(other, folder, extension);
          EXPECT_GT(DecodedWidth(path), 0) << path << " of " << where << "\n" << r.text;
        }
      }
}

// A tmpfs of 3 MB mounted over a folder while it exists; root only.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ =
        std::system(
            ("mount -t tmpfs -o size=3m tmpfs " + folder.string() + " 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    // A destructor has no one to tell of an umount that failed: the folder's removal says it.
    if (mounted_ && std::system(("umount " + folder_.string()).c_str()) != 0) return;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  std::uintmax_t FreePages() const {
    struct statvfs status;
    if (statvfs(folder_.c_str(), &status) != 0) return 0;
    return status.f_bavail * status.f_frsize / kPage;
  }
  static constexpr std::uintmax_t kPage = 4096;
  static std::uintmax_t Pages(std::uintmax_t bytes) { return (bytes + kPage - 1) / kPage; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// A disk that is really full, for the matte and the preview too, which follow the result: the
// files before the one made to fail fit, and it finds no room at its first write or halfway.
TEST_F(WriteFailures, EveryImageKindOntoAFullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  // The small frame first, so that its files fit before the large one fills the disk.
  fs::rename(At("f.1.png"), At("f.3.png"));
  fs::rename(At("f.2.png"), At("f.1.png"));
  fs::rename(At("f.3.png"), At("f.2.png"));
  const std::string frames = At("f.#.png");
  struct Case {
    std::string name;
    std::string extra;  // beside -o
    std::string failing;
  };
  for (const Case& c : {Case{"result", "", "k.2"}, Case{"matte", " --matte D/m.#.X", "m.2"},
                        Case{"preview", " --preview D/p.#.X", "p.2"}})
    for (const char* extension : kFormats) {
      const std::string arguments = "render " + frames + " -o D/k.#.X" + c.extra + kKey;
      // What is written, in the order it is written, and how large each file is.
      const std::string whole = At(std::string("whole-") + c.name + extension);
      ASSERT_EQ(RunBandkey(Filled(arguments, whole, extension)).exitCode, 0);
      std::map<std::string, std::uintmax_t> sizes;
      for (const auto& entry : fs::directory_iterator(whole))
        sizes[entry.path().stem().string()] = fs::file_size(entry.path());
      const std::vector<std::string> order = {"k.1", "m.1", "p.1", "k.2", "m.2", "p.2"};
      for (const bool middle : {false, true}) {
        std::uintmax_t before = 0;
        for (const std::string& name : order) {
          if (name == c.failing) break;
          if (sizes.count(name)) before += SmallDisk::Pages(sizes[name]);
        }
        const std::uintmax_t room = middle ? SmallDisk::Pages(sizes[c.failing]) / 2 : 0;

        const fs::path folder = dir / (c.name + extension + (middle ? "-middle" : "-first"));
        const SmallDisk disk(folder);
        if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        const std::uintmax_t free = disk.FreePages();
        ASSERT_GT(free, before + room + 1);
        {
          std::ofstream filler(folder / "filler", std::ios::binary);
          filler << std::string((free - before - room) * SmallDisk::kPage, 'f');
          ASSERT_TRUE(filler.flush());
        }
        const std::string failing = (folder / (c.failing + "." + extension)).string();
        const std::string where = failing + (middle ? " halfway" : " at once");
        const Outcome r = RunBandkey(Filled(arguments, folder.string(), extension));
        EXPECT_EQ(r.exitCode, 1) << where << "\n" << r.text;
        EXPECT_THAT(r.text, HasSubstr("bandkey: " + failing +
                                      ": cannot write the file (No space left on device)\n"))
            << where;
        EXPECT_FALSE(fs::exists(failing)) << where;
        EXPECT_THAT(Temporaries(folder), ::testing::IsEmpty()) << where;
        for (const std::string& name : order) {
          if (name == c.failing) break;
          if (!sizes.count(name)) continue;
          const std::string path = (folder / (name + "." + extension)).string();
          EXPECT_GT(DecodedWidth(path), 0) << path << " of " << where << "\n" << r.text;
        }
      }
    }
}

// A full folder for temporaries fails the standard streams as it fails a result: said of -, with
// the system's reason, nothing written and nothing left there.
TEST_F(WriteFailures, TheStandardStreamsOntoAFullTemporaryFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  const fs::path folder = dir / "tmp";
  const SmallDisk disk(folder);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  {
    std::ofstream filler(folder / "filler", std::ios::binary);
    filler << std::string((disk.FreePages() - 1) * SmallDisk::kPage, 'f');
    ASSERT_TRUE(filler.flush());
  }
  // Larger than the page left free.
  ASSERT_EQ(RunBandkey("sample --width 300 --height 200 -o " + At("big.png")).exitCode, 0);
  const std::string tmpdir = "TMPDIR=" + folder.string() + " ";
  struct Case {
    std::string arguments, streams, said;
  } cases[] = {
      {"render " + At("big.png") + " -o - --compression none" + kKey, " > " + At("out.png"),
       "bandkey: -: cannot write the file (No space left on device)"},
      {"render - -o " + At("out.png") + kKey, " < " + At("big.png"),
       "bandkey: -: cannot keep the standard input in "},
  };
  for (const Case& c : cases) {
    // The standard error comes back; the standard streams are the case's.
    const Outcome r =
        RunShell(tmpdir + bandkey_test::CommandPrefix() + c.arguments + " 2>&1" + c.streams);
    EXPECT_EQ(r.exitCode, 1) << c.arguments << "\n" << r.text;
    EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << r.text;
    EXPECT_THAT(r.text, ::testing::StartsWith(c.said)) << c.arguments;
    EXPECT_TRUE(!fs::exists(At("out.png")) || fs::file_size(At("out.png")) == 0) << c.arguments;
    fs::remove(At("out.png"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != "filler") left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ::testing::IsEmpty()) << c.arguments;
  }
}

// A device at the name of a matte or preview (here a link to /dev/full) is written into, not
// replaced; when it takes no bytes that is said, and the other frames still get theirs.
TEST_F(WriteFailures, ADeviceThatTakesNoBytesIsSaid) {
  for (const std::string kind : {"matte", "preview"}) {
    fs::create_directories(dir / kind);
    fs::create_symlink("/dev/full", At(kind + "/f.1.png"));
    const Outcome r = RunBandkey("render " + At("f.#.png") + " -o " + At("out-" + kind + "/") +
                                 " --" + kind + " " + At(kind + "/") + kKey);
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_THAT(r.text, HasSubstr("bandkey: " + At(kind + "/f.1.png") +
                                  ": cannot write into it (No space left on device)\n"));
    EXPECT_TRUE(fs::is_symlink(At(kind + "/f.1.png")));
    EXPECT_GT(DecodedWidth(At(kind + "/f.2.png")), 0) << r.text;
    EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
  }
}

// The sample is written in every result format, and its help names each of them.
TEST_F(Writes, TheSampleIsWrittenInEveryResultFormatItsHelpNames) {
  const Outcome help = RunBandkey("sample --help");
  ASSERT_EQ(help.exitCode, 0) << help.text;
  for (const engine::ResultFormat& format : engine::ResultFormats()) {
    const std::string title = engine::FormatTitle(format.name);
    EXPECT_THAT(help.text, HasSubstr(title)) << title;
    const std::string path = At("sample." + std::string(format.extensions.front()));
    const Outcome r = RunBandkey("sample --width 32 --height 16 -o " + path);
    EXPECT_EQ(r.exitCode, 0) << title << "\n" << r.text;
    EXPECT_EQ(DecodedWidth(path), 32) << title;
  }
}

// Links planted where temporaries once went, and at the result's own name, are not written
// through: the files they point to stay as they were, and the result is a file of its own.
TEST_F(Writes, APlantedLinkIsNotWrittenThrough) {
  fs::create_directories(dir / "shared");
  fs::create_directories(dir / "other");
  ASSERT_EQ(RunBandkey("sample --width 32 --height 16 -o " + At("in.png")).exitCode, 0);
  for (const char* name : {"theirs.png", "mine.png"}) {
    std::ofstream(At(std::string("other/") + name)) << "another folder's file";
  }
  fs::create_symlink(At("other/theirs.png"), At("shared/.in.partial.png"));
  fs::create_symlink(At("other/mine.png"), At("shared/in.png"));
  const Outcome r = RunBandkey("render " + At("in.png") + " -o " + At("shared/in.png") + kKey);
  EXPECT_EQ(r.exitCode, 0) << r.text;
  for (const char* name : {"other/theirs.png", "other/mine.png"})
    EXPECT_EQ(Bytes(At(name)), "another folder's file") << name;
  EXPECT_FALSE(fs::is_symlink(At("shared/in.png")));
  EXPECT_EQ(DecodedWidth(At("shared/in.png")), 32);
  EXPECT_TRUE(fs::is_symlink(At("shared/.in.partial.png")));
  EXPECT_EQ(Files("shared"), (std::vector<std::string>{".in.partial.png", "in.png"}));
}

// No temporary can take an input's name, nor need more room for its name than the result:
// an input named as temporaries once were is keyed and kept, and a result's name may be as
// long as the file system allows.
TEST_F(Writes, AnyNameIsAnInputOrAResult) {
  ASSERT_EQ(RunBandkey("sample --width 24 --height 8 -o " + At(".a.partial.png")).exitCode, 0);
  const std::string input = Bytes(At(".a.partial.png"));
  Outcome r = RunBandkey("render " + At(".a.partial.png") + " -o " + At("a.png") + kKey);
  EXPECT_EQ(r.exitCode, 0) << r.text;
  EXPECT_EQ(Bytes(At(".a.partial.png")), input);
  EXPECT_EQ(DecodedWidth(At("a.png")), 24);

  for (const std::size_t length : {std::size_t{251}, std::size_t{255}}) {
    const std::string name = std::string(length - 4, 'k') + ".png";
    r = RunBandkey("render " + At("a.png") + " -o " + At(name) + kKey);
    EXPECT_EQ(r.exitCode, 0) << length << "\n" << r.text;
    EXPECT_EQ(DecodedWidth(At(name)), 24) << length;
    fs::remove(At(name));
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{".a.partial.png", "a.png"}));
}

// Two runs with different keys into one folder at once: each says every frame keyed, truly, and
// every file there is one run's whole result for that frame.
TEST_F(Writes, TwoRunsIntoOneFolderLeaveOnlyWholeResults) {
  constexpr int kFrames = 32;
  fs::create_directories(dir / "in");
  for (int i = 1; i <= kFrames; ++i)
    ASSERT_EQ(RunBandkey("sample --height 24 --width " + std::to_string(40 + i) + " -o " +
                         At("in/f." + std::to_string(i) + ".png"))
                  .exitCode,
              0);
  const std::string keys[2] = {" --black-point 90 --jobs 4", " --white-point 120 --jobs 4"};
  const auto render = [&](int run, const std::string& folder) {
    return bandkey_test::CommandPrefix() + "render " + At("in") + " -o " + At(folder + "/") +
           keys[run];
  };
  for (int run = 0; run < 2; ++run)
    ASSERT_EQ(RunShell(render(run, "alone" + std::to_string(run))).exitCode, 0);

  for (int round = 0; round < 3; ++round) {
    const std::string shared = "shared" + std::to_string(round);
    const Outcome both =
        RunShell("(" + render(0, shared) + " > " + At("said0") + " 2>&1; echo $? >> " +
                 At("codes") + ") & (" + render(1, shared) + " > " + At("said1") +
                 " 2>&1; echo $? >> " + At("codes") + ") & wait");
    ASSERT_EQ(both.exitCode, 0);
    EXPECT_EQ(Bytes(At("codes")), "0\n0\n") << Bytes(At("said0")) << Bytes(At("said1"));
    fs::remove(At("codes"));
    for (const char* said : {"said0", "said1"})
      EXPECT_THAT(Bytes(At(said)), HasSubstr("32 images: 32 keyed, 0 skipped, 0 failed"));
    std::vector<std::string> expected;
    for (int i = 1; i <= kFrames; ++i) {
      const std::string name = "f." + std::to_string(i) + ".png";
      expected.push_back(name);
      const std::string bytes = Bytes(At(shared + "/" + name));
      EXPECT_TRUE(bytes == Bytes(At("alone0/" + name)) || bytes == Bytes(At("alone1/" + name)))
          << shared << "/" << name << " is neither run's result";
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(shared), expected) << "a temporary is left";
  }
}

}  // namespace

namespace {

// What a reader finds in a file: each image's size, channels, EXIF and GPS attributes and pixels.
std::string Contents(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return "unreadable: " + OIIO::geterror();
  std::string contents;
  for (int s = 0; in->seek_subimage(s, 0); ++s) {
    const OIIO::ImageSpec& spec = in->spec();
    contents += std::to_string(spec.width) + "x" + std::to_string(spec.height);
    for (const std::string& name : spec.channelnames) contents += " " + name;
    for (const OIIO::ParamValue& p : spec.extra_attribs)
      if (p.name().string().rfind("Exif:", 0) == 0 || p.name().string().rfind("GPS:", 0) == 0)
        contents +=
            " " + p.name().string() + "=" + std::string(spec.get_string_attribute(p.name()));
    std::vector<float> pixels(static_cast<std::size_t>(spec.image_pixels()) * spec.nchannels);
    if (!in->read_image(s, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
      return "undecodable: " + in->geterror();
    contents +=
        " " +
        std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(float)) +
        "\n";
  }
  return contents;
}

// A plate of `images` images of 96 x 80, with `attributes` on each.
void WritePlate(const std::string& path, int images, OIIO::TypeDesc type,
                const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::vector<OIIO::ImageSpec> specs(static_cast<std::size_t>(images),
                                     OIIO::ImageSpec(96, 80, 3, type));
  for (std::size_t s = 0; s < specs.size(); ++s) {
    specs[s].attribute("compression", "zip");
    specs[s].attribute("oiio:subimagename", "part" + std::to_string(s));
    for (const auto& [name, value] : attributes) specs[s].attribute(name, value);
  }
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, images, specs.data())) << path;
  for (int s = 0; s < images; ++s) {
    if (s > 0) {
      ASSERT_TRUE(out->open(path, specs[0], OIIO::ImageOutput::AppendSubimage));
    }
    std::vector<float> pixels(96 * 80 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<float>((i * 7 + static_cast<std::size_t>(s) * 13) % 256) / 255.0f;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
  }
  ASSERT_TRUE(out->close());
}

// bandkey with one call of `call` on the file it writes failing: the `at`-th (0: none), errno
// `error`; `calls` is given how many such calls it made.
Outcome RunFailing(const std::string& arguments, const std::string& call, long at, int error,
                   const std::string& calls) {
  return RunShell("LD_PRELOAD=" BANDKEY_WRITE_FAULT_SHIM
                  " ASAN_OPTIONS=verify_asan_link_order=0 BANDKEY_TEST_FAIL_CALL=" +
                  call + " BANDKEY_TEST_FAIL_AT=" + std::to_string(at) +
                  " BANDKEY_TEST_FAIL_ERRNO=" + std::to_string(error) +
                  " BANDKEY_TEST_FAIL_REPORT=" + calls + " " + bandkey_test::CommandPrefix() +
                  arguments + " 2>&1");
}

}  // namespace

// One write, fsync or close of the file being written fails, with EIO or ENOSPC, at its first
// call, its last and between, for every writer: those through the descriptor and those that
// OpenImageIO writes by name (EXIF and GPS data and sRGB in TIFF, TIFF pages, EXR parts). Either
// it is said, exit 1, with nothing at the result's name and no temporary left, or the library
// wrote the bytes again (the C++ library's file buffer does) and the result is the one a run
// without the failure makes.
TEST_F(Writes, AFailedWriteFsyncOrCloseOfEveryWriterIsSaid) {
  struct Plate {
    std::string name;
    int images;
    OIIO::TypeDesc type;
    std::vector<std::pair<std::string, std::string>> attributes;
  };
  const std::vector<Plate> plates = {
      {"plain.png", 1, OIIO::TypeDesc::UINT8, {}},
      {"plain.tif", 1, OIIO::TypeDesc::UINT16, {}},
      {"plain.exr", 1, OIIO::TypeDesc::HALF, {}},
      {"plain.dpx", 1, OIIO::TypeDesc::UINT16, {}},
      {"exif.tif", 1, OIIO::TypeDesc::UINT16, {{"Exif:LensModel", "a lens"}}},
      {"gps.tif", 1, OIIO::TypeDesc::UINT8, {{"GPS:Satellites", "none"}}},
      {"srgb.tif", 1, OIIO::TypeDesc::UINT8, {{"oiio:ColorSpace", "sRGB"}}},
      {"pages.tif", 2, OIIO::TypeDesc::UINT16, {}},
      {"parts.exr", 3, OIIO::TypeDesc::HALF, {}},
  };
  const std::string calls = At("calls");
  const auto counted = [&] { return std::atol(Bytes(calls).c_str()); };
  for (const Plate& plate : plates) {
    SCOPED_TRACE(plate.name);
    WritePlate(At(plate.name), plate.images, plate.type, plate.attributes);
    const std::string result = At("k-" + plate.name);
    const std::string arguments = "render " + At(plate.name) + " -o " + result + kKey;
    ASSERT_EQ(RunFailing(arguments, "write", 0, 0, calls).exitCode, 0);
    const bool exr = fs::path(plate.name).extension() == ".exr";
    const std::string whole = exr ? Bytes(result) : Contents(result);
    const long writes = counted();
    ASSERT_GT(writes, 0);
    fs::remove(result);
    std::vector<std::pair<std::string, long>> failures = {{"fsync", 1}, {"close", 1}};
    for (const long at : {1L, writes / 2, writes - 1, writes})
      if (at >= 1 && std::find(failures.begin(), failures.end(),
                               std::pair{std::string("write"), at}) == failures.end())
        failures.push_back({"write", at});
    for (std::size_t f = 0; f < failures.size(); ++f) {
      const auto& [call, at] = failures[f];
      const int error = f % 2 == 0 ? EIO : ENOSPC;
      SCOPED_TRACE(call + " " + std::to_string(at) + " of " + std::to_string(writes) + ", " +
                   std::strerror(error));
      const Outcome r = RunFailing(arguments, call, at, error, calls);
      if (r.exitCode == 0) {
        // OpenEXR mends a broken chunk table as it reads; its writer leaves no time in the file.
        EXPECT_EQ(exr ? Bytes(result) : Contents(result), whole) << r.text;
      } else {
        EXPECT_EQ(r.exitCode, 1) << r.text;
        EXPECT_THAT(r.text, HasSubstr(result + ": cannot write the file (")) << r.text;
        EXPECT_FALSE(fs::exists(result));
      }
      EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
      fs::remove(result);
    }
  }
}

// DPX results OpenImageIO 2.4's DPX writer would abort the process on, or write past its memory
// for: a grey DPX (which gains alpha), alone and as frames of a batch on two workers, one whose
// element says it holds red alone, and one whose row and image padding are hostile. Each is
// written, its grey or red values kept in R, G and B, and nothing of the input's padding.
TEST_F(Writes, DpxResultsTheDpxWriterCannotTakeAreWrittenInAFormItHolds) {
  const auto grey = [&](const std::string& path) {
    OIIO::ImageSpec spec(37, 21, 1, OIIO::TypeDesc::UINT16);
    std::vector<std::uint16_t> pixels(37 * 21);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint16_t>(i * 997 % 65536);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT16, pixels.data()) &&
                out->close());
  };
  // The first image element's fields, as OpenImageIO writes them (little-endian).
  const auto edited = [&](const std::string& path, std::size_t at, std::uint32_t value,
                          std::size_t size) {
    std::string bytes = Bytes(path);
    for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    std::ofstream(path, std::ios::binary) << bytes;
  };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    int frames;
  };
  const std::vector<Case> cases = {
      {"grey", grey, 1},
      {"grey-frames", grey, 8},
      {"red",
       [&](const std::string& p) {
         grey(p);
         edited(p, 800, 1, 1);  // descriptor: red
       },
       1},
      {"padded",
       [&](const std::string& p) {
         grey(p);
         edited(p, 812, 8388608, 4);      // end-of-line padding
         edited(p, 816, 4294901760u, 4);  // end-of-image padding
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(At(c.name));
    for (int f = 1; f <= c.frames; ++f) c.make(At(c.name + "/in." + std::to_string(f) + ".dpx"));
    const Outcome r =
        RunBandkey("render " + At(c.name + "/in.#.dpx") + " -o " + At(c.name + "/out/") +
                   " --jobs 2 --black-point 100 --black-softness 30");
    ASSERT_EQ(r.exitCode, 0) << r.text;
    EXPECT_EQ(bandkey_test::Lines(r.text).size(), static_cast<std::size_t>(c.frames) + 2)
        << "one warning, a line a frame, the summary: " << r.text;
    EXPECT_THAT(r.text, HasSubstr("DPX keeps no grey with alpha; the result is written as RGBA"));
    for (int f = 1; f <= c.frames; ++f) {
      const std::string in = At(c.name + "/in." + std::to_string(f) + ".dpx");
      const std::string out = At(c.name + "/out/in." + std::to_string(f) + ".dpx");
      auto input = OIIO::ImageInput::open(in);
      auto result = OIIO::ImageInput::open(out);
      ASSERT_TRUE(input && result) << out;
      ASSERT_EQ(result->spec().nchannels, 4);
      EXPECT_EQ(result->spec().channelnames, (std::vector<std::string>{"R", "G", "B", "A"}));
      EXPECT_EQ(result->spec().get_int_attribute("dpx:EndOfLinePadding"), 0);
      std::vector<std::uint16_t> from(37 * 21), to(37 * 21 * 4);
      ASSERT_TRUE(input->read_image(0, 0, 0, 1, OIIO::TypeDesc::UINT16, from.data()));
      ASSERT_TRUE(result->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT16, to.data()));
      std::size_t differ = 0;
      for (std::size_t i = 0; i < from.size(); ++i)
        for (std::size_t ch = 0; ch < 3; ++ch)
          differ += to[i * 4 + ch] !=
                    static_cast<std::uint16_t>(std::lround(from[i] * (to[i * 4 + 3] / 65535.0)));
      EXPECT_EQ(differ, 0u) << "premultiplied grey in R, G and B";
    }
    EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
  }
}

// EXIF data OpenImageIO 2.4's TIFF writer cannot write (here a float FNumber, carried by an EXR)
// is left out of the whole directory with no more than a pending error: the result is written,
// and the loss said.
TEST_F(Writes, ExifDataTheTiffWriterLeavesOutIsSaid) {
  OIIO::ImageSpec spec(16, 12, 3, OIIO::TypeDesc::HALF);
  spec.attribute("Exif:FNumber", 2.8f);
  const std::vector<float> pixels(16 * 12 * 3, 0.5f);
  auto out = OIIO::ImageOutput::create(At("f.exr"));
  ASSERT_TRUE(out->open(At("f.exr"), spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
  const Outcome r = RunBandkey("render " + At("f.exr") + " -o " + At("k.tif") + kKey);
  EXPECT_EQ(r.exitCode, 0) << r.text;
  EXPECT_THAT(r.text, HasSubstr(At("f.exr") + ": warning: the result has none of its EXIF or GPS "
                                              "data"));
  EXPECT_EQ(Contents(At("k.tif")).find("Exif:FNumber"), std::string::npos)
      << "the warning is out of date";
}
