// Bandkey's layer over hostsim: key values through the effect's records, the histogram read
// from sequence data that may be anything, what a click grabbed, and where the module is found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hostsim/control.h"
#include "hostsim/effect.h"
#include "keyer/files.h"
#include "keyer/grab.h"
#include "keyer/handles.h"
#include "keyer/histogram.h"
#include "keyer/module_path.h"
#include "keyer/parameters.h"
#include "support/module.h"

namespace {

using testing_support::ExpectCleanEnd;
using testing_support::TheModule;
namespace fs = std::filesystem;

TEST(KeyValues, GoIntoTheirRecordsAndComeBack) {
  hostsim::Effect effect(TheModule());
  EXPECT_THROW(keyer::SetValues(effect, {}), std::out_of_range) << "before the parameters";
  effect.Open();
  EXPECT_EQ(effect.ParamCount(), keyer::ParamTotal);
  const keyer::KeyValues values{keyer::ChannelBlue, 11, 222, 33, 44, 1};
  keyer::SetValues(effect, values);
  EXPECT_EQ(effect.Param(keyer::ParamChannel).u.popup.Value, keyer::ChannelBlue);
  EXPECT_EQ(effect.Param(keyer::ParamWhitePoint).u.slider.Value, 222);
  EXPECT_EQ(effect.Param(keyer::ParamWhiteSoftness).u.slider.Value, 44);
  EXPECT_EQ(effect.Param(keyer::ParamInvert).u.checkbox.Value, 1);
  const keyer::KeyValues back = keyer::ValuesOf(effect);
  EXPECT_EQ(std::memcmp(&back, &values, sizeof back), 0);
  effect.Close();
  ExpectCleanEnd(effect);
}

// The one definition every front end's options come from holds what the module defines.
TEST(KeyValues, SettingsAreTheModulesDefinitions) {
  hostsim::Effect effect(TheModule());
  effect.Open();
  const std::vector<hostsim::ParamDefinition>& definitions = effect.Definitions();
  // The module defines all but the input layer, which is the host's own.
  ASSERT_EQ(definitions.size(), std::size_t{keyer::ParamTotal - 1});
  for (int param = keyer::ParamChannel; param <= keyer::ParamInvert; ++param) {
    SCOPED_TRACE(keyer::ParamName(param));
    const keyer::KeySetting& setting = keyer::SettingOf(param);
    const bandkey::ParamRecord& record = definitions[static_cast<std::size_t>(param - 1)].record;
    switch (setting.kind) {
      case keyer::SettingKind::Whole:
        ASSERT_EQ(record.Type, bandkey::ParamTypeSlider);
        EXPECT_EQ(record.u.slider.Default, setting.byDefault);
        EXPECT_EQ(record.u.slider.ValidMin, setting.low);
        EXPECT_EQ(record.u.slider.ValidMax, setting.high);
        break;
      case keyer::SettingKind::Choice:
        ASSERT_EQ(record.Type, bandkey::ParamTypePopup);
        EXPECT_EQ(record.u.popup.Default, setting.byDefault);
        EXPECT_EQ(record.u.popup.ChoiceCount, setting.high - setting.low + 1);
        break;
      case keyer::SettingKind::Switch:
        ASSERT_EQ(record.Type, bandkey::ParamTypeCheckbox);
        EXPECT_EQ(record.u.checkbox.Default, setting.byDefault);
        break;
    }
  }
  EXPECT_EQ(keyer::OptionName(keyer::SettingOf(keyer::ParamWhiteSoftness)), "--white-softness");
  effect.Close();
}

// A channel is named in any case or by its first letter; nothing longer, shorter or near it.
TEST(KeyValues, ChannelsByName) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"luminance", keyer::ChannelLuminance},
      {"alpha", keyer::ChannelAlpha},
      {"Alpha", keyer::ChannelAlpha},
      {"GREEN", keyer::ChannelGreen},
      {"bLuE", keyer::ChannelBlue},
      {"L", keyer::ChannelLuminance},
      {"l", keyer::ChannelLuminance},
      {"R", keyer::ChannelRed},
      {"g", keyer::ChannelGreen},
      {"B", keyer::ChannelBlue},
      {"A", keyer::ChannelAlpha},
      {"", std::nullopt},
      {"lum", std::nullopt},
      {"luma", std::nullopt},
      {"reds", std::nullopt},
      {"red ", std::nullopt},
      {"Y", std::nullopt},
      {"RG", std::nullopt},
  };
  for (const auto& [name, channel] : cases) EXPECT_EQ(keyer::ChannelByName(name), channel) << name;
  EXPECT_EQ(keyer::ChannelByName(std::string_view("red\0", 4)), std::nullopt);
}

// The names the module's popup shows a host's user ("Luminance|Red|...") are taken as they are.
TEST(KeyValues, TheModulesChannelNamesAreTaken) {
  hostsim::Effect effect(TheModule());
  effect.Open();
  const std::string& names =
      effect.Definitions()[static_cast<std::size_t>(keyer::ParamChannel - 1)].choiceNames;
  std::int32_t choice = keyer::ChannelLuminance;
  for (std::size_t at = 0; at <= names.size(); ++choice) {
    const std::size_t end = std::min(names.find('|', at), names.size());
    const std::string name = names.substr(at, end - at);
    EXPECT_EQ(keyer::ChannelByName(name), choice) << name;
    at = end + 1;
  }
  EXPECT_EQ(choice, keyer::ChannelAlpha + 1) << names;
  effect.Close();
}

// Sequence data is the module's; whatever a handle holds, only a live block of the store's size
// and tag is read, and only within it.
class StoreReading : public ::testing::Test {
 protected:
  void SetUp() override {
    effect.Open();
    store = effect.SequenceHandle();
  }
  void TearDown() override {
    for (bandkey::Handle h : blocks)
      if (effect.Handles().IsLive(h)) effect.Handles().Dispose(h);
    effect.SetSequenceHandle(store);
    effect.Close();
    ExpectCleanEnd(effect);
  }
  // A block of the host's of `size` bytes, starting with `bytes`; disposed at the end.
  bandkey::Handle Block(std::size_t size, const std::string& bytes) {
    bandkey::Handle h = effect.Handles().New(size);
    std::memcpy(*h, bytes.data(), std::min(size, bytes.size()));
    blocks.push_back(h);
    return h;
  }

  hostsim::Effect effect{TheModule()};
  bandkey::Handle store = nullptr;
  std::vector<bandkey::Handle> blocks;
};

TEST_F(StoreReading, OnlyAStoreIsRead) {
  ASSERT_TRUE(keyer::ReadHistogram(effect).has_value());
  EXPECT_FALSE(keyer::ReadHistogram(effect)->valid);

  bandkey::Handle freed = Block(keyer::kStoreSize, "BKSQ");
  effect.Handles().Dispose(freed);
  const struct {
    const char* name;
    bandkey::Handle handle;
  } cases[] = {
      {"no sequence data", nullptr},
      {"too small", Block(keyer::kStoreSize - 1, "BKSQ")},
      {"another tag", Block(keyer::kStoreSize, "BKSR")},
      {"freed", freed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    effect.SetSequenceHandle(c.handle);
    EXPECT_FALSE(keyer::ReadHistogram(effect).has_value());
  }
}

TEST_F(StoreReading, BinsAndTheValidByte) {
  std::string bytes(keyer::kStoreSize, '\0');
  std::memcpy(bytes.data(), "BKSQ", 4);
  const std::int32_t first = 7, last = -3;
  std::memcpy(&bytes[keyer::kStoreBinsAt], &first, sizeof first);
  std::memcpy(&bytes[keyer::kStoreSize - sizeof last], &last, sizeof last);
  for (const auto& [valid, expected] :
       {std::pair{1, true}, std::pair{0, false}, std::pair{2, false}}) {
    bytes[keyer::kStoreValidAt] = static_cast<char>(valid);
    effect.SetSequenceHandle(Block(keyer::kStoreSize, bytes));
    const std::optional<keyer::Histogram> histogram = keyer::ReadHistogram(effect);
    ASSERT_TRUE(histogram.has_value());
    EXPECT_EQ(histogram->valid, expected) << "valid byte " << valid;
    EXPECT_EQ(histogram->bins.front(), first);
    EXPECT_EQ(histogram->bins.back(), last);
    EXPECT_EQ(histogram->Total(), first + last);
  }
}

TEST(Grab, WhatTheSlotsName) {
  const struct {
    std::uint8_t wantDrag;
    std::int64_t mode, handle;
    keyer::GrabKind kind;
    const char* name;
  } cases[] = {
      {0, 1, 0, keyer::GrabKind::Nothing, "nothing"},
      {1, 0, 9, keyer::GrabKind::Band, "the band"},
      {1, 1, 0, keyer::GrabKind::Handle, "the black point handle"},
      {1, 1, 1, keyer::GrabKind::Handle, "the white point handle"},
      {1, 1, 2, keyer::GrabKind::Handle, "the black softness handle"},
      {1, 1, 3, keyer::GrabKind::Handle, "the white softness handle"},
      {1, 1, 4, keyer::GrabKind::Handle, "an unknown handle"},
      {1, 1, -1, keyer::GrabKind::Handle, "an unknown handle"},
      {1, 2, 0, keyer::GrabKind::Nothing, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bandkey::ControlEvent event{};
    event.WantDrag = c.wantDrag;
    event.ContinuationSlots[0] = c.mode;
    event.ContinuationSlots[1] = c.handle;
    const keyer::Grab grab = keyer::GrabOf(event);
    EXPECT_EQ(grab.kind, c.kind);
    EXPECT_EQ(keyer::GrabName(grab), c.name);
  }
}

// A grab by name goes down where the control draws the handle or the band, and the module decides
// what that grabs and what the drag moves: overlapping handles give the lower one, a handle
// pushed off the frame is grabbed but not moved, and an empty band is missed.
TEST(Grab, ByNameWhereTheControlDrawsIt) {
  const auto keys = [](std::int32_t b, std::int32_t w, std::int32_t bs, std::int32_t ws,
                       std::int32_t invert = 0) {
    return keyer::KeyValues{keyer::ChannelLuminance, b, w, bs, ws, invert};
  };
  const struct {
    const char* name;
    keyer::KeyValues start;
    std::int32_t by, frameLeft;
    const char* grabbed;
    keyer::KeyValues end;
  } cases[] = {
      {"black-point", keys(100, 120, 0, 0), 50, 0, "the black point handle", keys(119, 120, 0, 0)},
      {"black-point", keys(100, 120, 0, 0), -30, 40, "the black point handle", keys(70, 120, 0, 0)},
      {"white-point", keys(100, 120, 0, 0), -50, 0, "the white point handle", keys(100, 101, 0, 0)},
      {"black-softness", keys(100, 200, 20, 20), -10, 0, "the black softness handle",
       keys(100, 200, 30, 20)},
      {"white-softness", keys(100, 200, 20, 20, 1), 10, 0, "the white softness handle",
       keys(100, 200, 20, 30, 1)},
      {"band", keys(100, 150, 10, 10), 10, 0, "the band", keys(110, 160, 10, 10)},
      {"band", keys(20, 60, 0, 0, 1), -30, 0, "the band", keys(0, 40, 0, 0, 1)},
      // Between the rows, clear of the handles.
      {"band", keys(0, 8, 0, 0), 10, 0, "the band", keys(10, 18, 0, 0)},
      {"white-point", keys(0, 1, 0, 0), 20, 0, "the black point handle", keys(0, 1, 0, 0)},
      {"black-softness", keys(5, 100, 50, 0), 10, 0, "the black softness handle",
       keys(5, 100, 50, 0)},
      {"band", keys(200, 100, 0, 0), 10, 0, "nothing", keys(200, 100, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " by " + std::to_string(c.by) + " from B " +
                 std::to_string(c.start.blackPoint) + " W " + std::to_string(c.start.whitePoint));
    hostsim::Effect effect(TheModule());
    hostsim::ControlHost control(effect);
    effect.Open();
    control.SetFrame(c.frameLeft, 0);
    keyer::SetValues(effect, c.start);
    const std::optional<keyer::Grab> named = keyer::GrabByName(c.name);
    ASSERT_TRUE(named);
    const auto centres = keyer::HandleCentres(control);
    ASSERT_TRUE(centres);
    const keyer::Point at = keyer::GrabPoint(*centres, *named);
    control.Click(at.h, at.v);
    EXPECT_EQ(keyer::GrabName(keyer::GrabOf(control.Record())), c.grabbed);
    if (control.Record().WantDrag != 0) control.Drag(at.h + c.by, at.v);
    const keyer::KeyValues end = keyer::ValuesOf(effect);
    EXPECT_EQ(std::memcmp(&end, &c.end, sizeof end), 0)
        << "B " << end.blackPoint << " W " << end.whitePoint << " BS " << end.blackSoftness
        << " WS " << end.whiteSoftness;
    effect.Close();
    ExpectCleanEnd(effect);
  }
  EXPECT_FALSE(keyer::GrabByName("Band"));
  EXPECT_FALSE(keyer::GrabByName("black point"));
}

// The build leaves the module beside the program; an installation puts the program in bin/ and
// the module in lib/bandkey/plug-ins/.
// The command in bin/ and the Python module in lib/python3/dist-packages/ find the one
// installation's module, and each the one beside it first, as the build tree has them.
TEST(ModulePath, BesideFirstThenInstalled) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("keyer-module-" + std::to_string(::getpid()));
  const fs::path plugins = root / "lib" / "bandkey" / "plug-ins";
  const std::string installed = (plugins / keyer::kModuleFileName).string();
  for (const fs::path& front : {root / "bin", root / "lib" / "python3" / "dist-packages"}) {
    SCOPED_TRACE(front.string());
    fs::remove_all(root);
    fs::create_directories(front);
    fs::create_directories(plugins);
    const std::string beside = (front / keyer::kModuleFileName).string();
    EXPECT_EQ(keyer::FindModule(front.string()), beside)
        << "neither: the one beside, to be reported";
    std::ofstream(installed).put('x');
    EXPECT_EQ(keyer::FindModule(front.string()), installed);
    EXPECT_EQ(keyer::FindModule(front.string() + "/"), installed);
    std::ofstream(beside).put('x');
    EXPECT_EQ(keyer::FindModule(front.string()), beside);
  }
  fs::remove_all(root);
}

// A folder of its own for each WriteWhole test, and what is in it.
class WriteWhole : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("keyer-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string At(const std::string& name) const { return (dir / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fs::path dir;
};

// A file is there whole or as it was before: a writer that gives up, or a folder that is not
// there, leaves the old file and no temporary one; the temporary is a new file beside the
// target, under a name that says nothing of the target, known to the watch while it exists.
TEST_F(WriteWhole, ReplacesOnlyWhenTheWriteSucceeds) {
  const std::string target = At("result.txt");
  keyer::WriteWhole(target, std::string("first"));
  EXPECT_EQ(Read(target), "first");
  keyer::WriteWhole(target, std::string("second, longer"));
  EXPECT_EQ(Read(target), "second, longer");

  std::vector<std::string> made, gone, entered;
  const keyer::TemporaryWatch watch{[&](const std::function<std::string()>& make) {
                                      made.push_back(make());
                                      return made.back();
                                    },
                                    [&](const std::string& p) { gone.push_back(p); },
                                    [&](const std::string& f) { entered.push_back(f); }};
  std::string temporary;
  EXPECT_THROW(keyer::WriteWhole(
                   target,
                   [&](const keyer::Temporary& file) {
                     temporary = file.path;
                     EXPECT_EQ(Names().size(), 2u) << "the temporary is made beside";
                     EXPECT_EQ(::write(file.descriptor, "half", 4), 4);
                     throw std::runtime_error("the writer gives up");
                   },
                   watch),
               std::runtime_error);
  EXPECT_EQ(fs::path(temporary).parent_path(), dir);
  EXPECT_EQ(fs::path(temporary).filename().string().substr(0, 9), ".bandkey-");
  EXPECT_EQ(fs::path(temporary).filename().string().size(), 15u);
  EXPECT_EQ(made, std::vector<std::string>{temporary});
  EXPECT_EQ(gone, std::vector<std::string>{temporary});
  EXPECT_EQ(entered, std::vector<std::string>{dir.string()});
  EXPECT_EQ(Read(target), "second, longer");
  EXPECT_EQ(Names(), std::vector<std::string>{"result.txt"});

  // Each temporary is new: two writes never share one.
  std::string first, second;
  keyer::WriteWhole(At("a.txt"), [&](const keyer::Temporary& f) { first = f.path; });
  keyer::WriteWhole(At("b.txt"), [&](const keyer::Temporary& f) { second = f.path; });
  EXPECT_NE(first, second);

  try {
    keyer::WriteWhole((dir / "missing" / "result.txt").string(), std::string("x"));
    ADD_FAILURE() << "written into a missing folder";
  } catch (const keyer::FileError& e) {
    EXPECT_NE(std::string(e.what()).find("missing does not exist"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt", "result.txt"}));
}

// A write the system refuses (here past the file size limit, which without SIGXFSZ makes
// write() fail with EFBIG) is said with the system's reason, at the first byte or in the
// middle, and the old file stays.
TEST_F(WriteWhole, AFailedWriteIsSaidAndLeavesTheOldFile) {
  const std::string target = At("result.txt");
  keyer::WriteWhole(target, std::string("old"));
  const std::string bytes(64 * 1024, 'x');
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1000}, rlim_t{40000}}) {
    struct rlimit low = before;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    std::string said;
    try {
      keyer::WriteWhole(target, bytes);
    } catch (const keyer::FileError& e) {
      said = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(said, target + ": cannot write the file (File too large)") << limit;
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"result.txt"});
  }
  std::signal(SIGXFSZ, oldHandler);
}

// A link at the target is replaced by the file; what it points to is not written. The new
// file has the mode any new file gets under the umask.
TEST_F(WriteWhole, ReplacesALinkAndTakesTheUmask) {
  fs::create_directories(dir / "elsewhere");
  const std::string victim = At("elsewhere/theirs.txt");
  { std::ofstream(victim) << "theirs"; }
  fs::create_symlink(victim, At("result.txt"));
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    const mode_t previous = ::umask(mask);
    keyer::WriteWhole(At("result.txt"), std::string("ours"));
    ::umask(previous);
    EXPECT_FALSE(fs::is_symlink(At("result.txt")));
    EXPECT_EQ(Read(At("result.txt")), "ours");
    struct stat status;
    ASSERT_EQ(::stat(At("result.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
  EXPECT_EQ(Read(victim), "theirs");
  EXPECT_EQ(Names(), (std::vector<std::string>{"elsewhere", "result.txt"}));
}

// A pipe (or a device such as /dev/null) named as the output takes the bytes and stays what it
// is: renaming the finished file over it would leave a plain file in its place. A device that
// refuses the bytes is said.
TEST_F(WriteWhole, WritesIntoAPipeAndLeavesItThere) {
  const fs::path pipe = dir / "out.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  std::string received;
  std::thread reader([&] {
    std::ifstream file(pipe, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(file), {});
  });

  keyer::WriteWhole(pipe.string(), std::string("through the pipe"));
  reader.join();

  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(Names(), std::vector<std::string>{"out.png"}) << "the temporary file is left behind";

  fs::create_symlink("/dev/full", At("full.png"));
  try {
    keyer::WriteWhole(At("full.png"), std::string("no room"));
    ADD_FAILURE() << "written into /dev/full";
  } catch (const keyer::FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              At("full.png") + ": cannot write into it (No space left on device)");
  }
  EXPECT_TRUE(fs::is_symlink(At("full.png")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"full.png", "out.png"}));
}

// Planted as another run leaves it; old unless `young`.
void BackDate(const fs::path& path) {
  const timespec hourAgo{::time(nullptr) - 3600, 0};
  const timespec times[2] = {hourAgo, hourAgo};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A descriptor open on `path`, held as its writer holds it, until the end of the test.
class Held {
 public:
  explicit Held(const fs::path& path, bool folder = false)
      : descriptor_(::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC)) {
    EXPECT_TRUE(descriptor_ >= 0 && keyer::HoldAsLive(descriptor_, path.string())) << path;
  }
  ~Held() { ::close(descriptor_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int descriptor_;
};

using StaleTemporaries = WriteWhole;

// Only what WriteWhole names a temporary, this user's, unheld and untouched for long is removed:
// never a live writer's, a young one (a file system whose locks other machines do not see), a
// link, a folder, a pipe, another name or another user's file.
TEST_F(StaleTemporaries, OnlyThoseOfRunsThatAreGoneAreRemoved) {
  enum Kind { kFile, kLink, kFolder, kPipe };
  struct Case {
    const char* what;
    std::string name;
    Kind kind;
    bool young, held, otherUser, removed;
  } cases[] = {
      {"stale", ".bandkey-aB3xY9", kFile, false, false, false, true},
      {"another stale", ".bandkey-000000", kFile, false, false, false, true},
      {"being written", ".bandkey-Live01", kFile, false, true, false, false},
      {"young", ".bandkey-Young1", kFile, true, false, false, false},
      {"another user's", ".bandkey-Their1", kFile, false, false, true, false},
      {"a link to an old file", ".bandkey-Link01", kLink, false, false, false, false},
      {"a folder", ".bandkey-Dir001", kFolder, false, false, false, false},
      {"a pipe", ".bandkey-Pipe01", kPipe, false, false, false, false},
      {"five letters", ".bandkey-abcde", kFile, false, false, false, false},
      {"seven letters", ".bandkey-abcdefg", kFile, false, false, false, false},
      {"not a letter", ".bandkey-ab-cde", kFile, false, false, false, false},
      {"no dot", "bandkey-abcdef", kFile, false, false, false, false},
      {"a result", "result.png", kFile, false, false, false, false},
  };
  { std::ofstream(dir / "victim.txt") << "theirs"; }
  BackDate(dir / "victim.txt");
  std::vector<std::unique_ptr<Held>> held;
  std::size_t expected = 0;
  for (const Case& c : cases) {
    if (c.otherUser && ::geteuid() != 0) continue;
    const fs::path path = dir / c.name;
    switch (c.kind) {
      case kFile:
        std::ofstream(path) << "half an image";
        break;
      case kLink:
        fs::create_symlink(dir / "victim.txt", path);
        break;
      case kFolder:
        fs::create_directory(path);
        break;
      case kPipe:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
    if (c.otherUser) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    if (!c.young) BackDate(path);
    if (c.held) held.push_back(std::make_unique<Held>(path));
    expected += c.removed;
  }
  EXPECT_EQ(keyer::RemoveStaleTemporaries(dir.string()), expected);
  for (const Case& c : cases) {
    if (c.otherUser && ::geteuid() != 0) continue;
    EXPECT_NE(fs::exists(fs::symlink_status(dir / c.name)), c.removed) << c.what;
  }
  EXPECT_EQ(Read(At("victim.txt")), "theirs");
}

// A temporary is held from its making to its end, so that a cleaner that finds it old (a clock
// set back, a writer stopped for long) leaves it; a writer that finds its new temporary already
// taken by a cleaner, or gone from its name, does not hold it.
TEST_F(StaleTemporaries, AWritersOwnAreHeldFromTheStart) {
  std::size_t removedMeanwhile = 99;
  keyer::WriteWhole(At("result.txt"), [&](const keyer::Temporary& file) {
    BackDate(file.path);
    removedMeanwhile = keyer::RemoveStaleTemporaries(dir.string());
    EXPECT_EQ(::write(file.descriptor, "whole", 5), 5);
  });
  EXPECT_EQ(removedMeanwhile, 0u);
  EXPECT_EQ(Read(At("result.txt")), "whole");
  EXPECT_EQ(Names(), std::vector<std::string>{"result.txt"});

  // A cleaner that locks the first temporary the moment it is made: the writer makes another,
  // and the first does not stay.
  std::vector<std::string> made, gone;
  int cleaner = -1;
  const keyer::TemporaryWatch watch{[&](const std::function<std::string()>& make) {
                                      made.push_back(make());
                                      if (made.size() == 1) {
                                        cleaner = ::open(made[0].c_str(), O_WRONLY | O_CLOEXEC);
                                        EXPECT_EQ(::flock(cleaner, LOCK_EX | LOCK_NB), 0);
                                      }
                                      return made.back();
                                    },
                                    [&](const std::string& p) { gone.push_back(p); },
                                    {}};
  keyer::WriteWhole(At("second.txt"), std::string("also whole"), watch);
  ::close(cleaner);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
  EXPECT_EQ(gone, made);
  EXPECT_EQ(Read(At("second.txt")), "also whole");
  EXPECT_EQ(Names(), (std::vector<std::string>{"result.txt", "second.txt"}));

  const fs::path taken = dir / ".bandkey-Taken1";
  { std::ofstream(taken) << "x"; }
  cleaner = ::open(taken.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(cleaner, LOCK_EX | LOCK_NB), 0);
  const int writer = ::open(taken.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_FALSE(keyer::HoldAsLive(writer, taken.string())) << "held by a cleaner";
  ::close(cleaner);
  fs::remove(taken);
  { std::ofstream(taken) << "made again"; }
  EXPECT_FALSE(keyer::HoldAsLive(writer, taken.string())) << "no longer at its name";
  ::close(writer);
}

// A private folder of the standard streams' is removed when it is stale and holds only what
// one holds; another of the same name pattern (someone's own folder), a live one, an open one,
// a young one or one whose files are young stays, as does a link to one.
TEST_F(StaleTemporaries, OnlyPrivateFoldersOfRunsThatAreGoneAreRemoved) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> files;
    mode_t mode;
    bool young, youngFile, held, removed;
  } cases[] = {
      {"stale",
       "bandkey-Dead01",
       {"standard-input", "standard-output.png", ".bandkey-x1Y2z3"},
       0700,
       false,
       false,
       false,
       true},
      {"stale and empty", "bandkey-Dead02", {}, 0700, false, false, false, true},
      {"live", "bandkey-Live01", {"standard-input"}, 0700, false, false, true, false},
      {"someone's own", "bandkey-Mine01", {"notes.txt"}, 0700, false, false, false, false},
      {"with a folder in it",
       "bandkey-Sub001",
       {"standard-input"},
       0700,
       false,
       false,
       false,
       false},
      {"open to others", "bandkey-Open01", {}, 0755, false, false, false, false},
      {"young", "bandkey-Young1", {}, 0700, true, false, false, false},
      {"with a young file", "bandkey-Fresh1", {"standard-input"}, 0700, false, true, false, false},
      {"seven letters", "bandkey-Long001", {}, 0700, false, false, false, false},
  };
  std::vector<std::unique_ptr<Held>> held;
  for (const Case& c : cases) {
    const fs::path folder = dir / c.name;
    fs::create_directory(folder);
    for (const std::string& file : c.files) {
      std::ofstream(folder / file) << "bytes";
      if (!c.youngFile) BackDate(folder / file);
    }
    if (c.name == "bandkey-Sub001") fs::create_directory(folder / "inner");
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (!c.young) BackDate(folder);
    if (c.held) held.push_back(std::make_unique<Held>(folder, true));
  }
  fs::create_directory(dir / "target");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0700), 0);
  fs::create_directory_symlink(dir / "target", dir / "bandkey-Link01");
  BackDate(dir / "target");
  BackDate(dir / "bandkey-Link01");

  const auto holds = [](const std::string& name) {
    return name == "standard-input" || name.rfind("standard-output.", 0) == 0;
  };
  EXPECT_EQ(keyer::RemoveStaleFolders(dir.string(), "bandkey-", holds), 2u);
  for (const Case& c : cases) {
    EXPECT_NE(fs::exists(dir / c.name), c.removed) << c.what;
    if (!c.removed) {
      for (const std::string& file : c.files) {
        EXPECT_TRUE(fs::exists(dir / c.name / file)) << c.what;
      }
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir / "bandkey-Link01"));
  EXPECT_TRUE(fs::is_directory(dir / "target"));
}

}  // namespace
