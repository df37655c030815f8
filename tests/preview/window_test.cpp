// `bandkey preview` as a user meets it, on a real X server of each test's own: the mouse and
// keys from xdotool, what the window shows from xwd, and what it saved against `bandkey render`.
#include <OpenImageIO/imageio.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "preview/layout.h"
#include "support/bandkey_command.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using x_session::Running;
using x_session::Screenshot;

const std::string kSample = BANDKEY_SOURCE_DIR "/data/coffee.png";
constexpr preview::Size kSampleSize{600, 400};
constexpr preview::Size kControlSize{262, 102};
constexpr int kStartBlack = 60;
constexpr int kStartWhite = 200;

// `control X Y SCALE` as --print-layout says it.
struct ControlPlace {
  int x = -1, y = -1, scale = 0;
  int Left() const { return x / scale; }
  int Top() const { return y / scale; }
};

struct Pixels {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint16_t> values;
  bool operator==(const Pixels&) const = default;
};

Pixels ReadPixels(const std::string& path) {
  Pixels pixels;
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    ADD_FAILURE() << path << ": " << OIIO::geterror();
    return pixels;
  }
  const OIIO::ImageSpec& spec = in->spec();
  pixels = {spec.width, spec.height, spec.nchannels, {}};
  pixels.values.resize(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(
      in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT16, pixels.values.data()));
  return pixels;
}

std::map<std::string, std::string> ValuesPrinted(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string name, value; lines >> name >> value;) values[name] = value;
  return values;
}

// The handle square whose top-left control pixel is (left, top), as the host's theme draws it:
// a light face inside a dark edge, one control pixel wide.
bool HandleAt(const Screenshot& shot, int left, int top, int scale) {
  const auto inside = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < shot.width && y < shot.height;
  };
  const std::uint32_t face = shot.At((left + 3) * scale, (top + 3) * scale);
  const auto grey = [](std::uint32_t c) {
    return (c >> 16 & 0xFF) == (c & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF);
  };
  if (!grey(face) || (face & 0xFF) < 0xC0) return false;
  for (int y = top * scale; y < (top + 6) * scale; ++y)
    for (int x = left * scale; x < (left + 6) * scale; ++x) {
      if (!inside(x, y)) return false;
      const bool edge = x < (left + 1) * scale || x >= (left + 5) * scale ||
                        y < (top + 1) * scale || y >= (top + 5) * scale;
      const std::uint32_t c = shot.At(x, y);
      if (edge ? (c & 0xFF) > 0x30 : c != face) return false;
    }
  return true;
}

// The black point handle's square, in control pixels, for a frame at (left, top).
int BlackHandleLeft(int left, int black) {
  return left + black;
}
int UpperHandleTop(int top) {
  return top + 75;
}

class PreviewWindow : public bandkey_test::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    server_ = std::make_unique<x_session::XServer>(At("xvfb.log"));
    ASSERT_TRUE(server_->Started()) << "Xvfb cannot be started: scripts/install-deps test "
                                       "installs it (package xvfb)";
    display_ = server_->Display();
    ASSERT_FALSE(display_.empty()) << "Xvfb named no display; its log: " << Log("xvfb.log");
  }

  std::string Log(const std::string& name) const {
    std::ifstream file(dir / name);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // bandkey preview on this test's display, printing its layout and, at exit, its values. Once
  // in a while on a loaded machine the preview cannot open the test's server, or its window is
  // not to be found there: then the server and the preview are started afresh, once, and a
  // second miss fails the test with what both attempts saw.
  std::unique_ptr<Running> Start(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {BANDKEY_BINARY_DIR "/bandkey", "preview", kSample,
                                     "--print-layout", "--print-values"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string missed;
    for (int attempt = 1;; ++attempt) {
      auto running = std::make_unique<Running>(
          argv,
          std::vector<std::string>{"DISPLAY=" + display_,
                                   "LSAN_OPTIONS=" + bandkey_test::LeakOptions()},
          At("preview.err"));
      const std::optional<std::string> line = running->ReadLine(60s);
      const bool laidOut = line && std::sscanf(line->c_str(), "control %d %d %d", &place_.x,
                                               &place_.y, &place_.scale) == 3;
      if (!laidOut && attempt == 2)
        ADD_FAILURE() << "no layout line (" << line.value_or("none") << "); " << Log("preview.err");
      if (laidOut) window_ = FindWindow(attempt == 1 ? 30s : 60s);
      if (!window_.empty()) return running;
      missed += "\nattempt " + std::to_string(attempt) + ": no preview window on " + display_ +
                "; the preview " + (running->Wait(0s) ? "has ended" : "still runs") +
                "; the server's named windows: " +
                Output("xdotool search --name . getwindowname %@ 2>&1") +
                "; its errors: " + Log("preview.err") + "; the server's log: " + Log("xvfb.log");
      if (attempt == 2) {
        ADD_FAILURE() << "no preview window:" << missed;
        return running;
      }
      running.reset();
      server_ = std::make_unique<x_session::XServer>(At("xvfb.log"));
      display_ = server_->Display();
    }
  }

  // The preview's window id, asked again and again rather than by one blocking search; empty
  // when it is not there within `wait`.
  std::string FindWindow(std::chrono::seconds wait) {
    const auto until = x_session::Clock::now() + wait;
    for (;;) {
      const std::string found = Quiet("xdotool search --name '^bandkey preview'");
      if (!found.empty() || x_session::Clock::now() > until) return found;
      std::this_thread::sleep_for(200ms);
    }
  }
  // What a command of the X tools printed (at most a few lines), empty if it failed.
  std::string Output(const std::string& command) {
    const std::string line = "DISPLAY=" + display_ + " timeout 10 " + command +
                             (command.find("2>&1") == std::string::npos ? " 2>/dev/null" : "");
    FILE* pipe = popen(line.c_str(), "r");
    std::string text;
    char buffer[256];
    while (pipe != nullptr && text.size() < 4096 && std::fgets(buffer, sizeof buffer, pipe))
      text += buffer;
    if (pipe != nullptr) pclose(pipe);
    return text;
  }
  std::string Quiet(const std::string& command) { return bandkey_test::FirstLine(Output(command)); }
  void X(const std::string& command) {
    const std::string line = "DISPLAY=" + display_ + " timeout 30 " + command;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
  }

  std::optional<Screenshot> Shot() {
    X("xwd -silent -id " + window_ + " -out " + At("window.xwd"));
    return x_session::ReadXwd(At("window.xwd"));
  }
  // Screenshots until one satisfies `wanted`, for at most 20 s: the window shows each step
  // soon after its input, but not at a moment the test can know.
  template <typename Wanted>
  std::optional<Screenshot> ShotShowing(Wanted wanted) {
    const auto until = x_session::Clock::now() + 20s;
    for (;;) {
      std::optional<Screenshot> shot = Shot();
      if ((shot && wanted(*shot)) || x_session::Clock::now() > until) return shot;
      std::this_thread::sleep_for(100ms);
    }
  }

  // Quits with q: the values printed at exit.
  std::map<std::string, std::string> Quit(Running& preview) {
    X("xdotool key q");
    const std::string rest = preview.ReadRest(60s);
    EXPECT_EQ(preview.Wait(60s), std::optional<int>(0)) << Log("preview.err");
    return ValuesPrinted(rest);
  }

  std::unique_ptr<x_session::XServer> server_;
  std::string display_;
  std::string window_;
  ControlPlace place_;
};

TEST_F(PreviewWindow, DraggingTheBlackPointHandleKeysAndSavesAsRenderDoes) {
  const std::unique_ptr<Running> preview =
      Start({"-o", At("keyed.png"), "--black-point", std::to_string(kStartBlack), "--white-point",
             std::to_string(kStartWhite)});
  ASSERT_FALSE(window_.empty());
  ASSERT_EQ(place_.scale, 2);
  const int s = place_.scale;
  ASSERT_TRUE(ShotShowing([&](const Screenshot& shot) {
    return HandleAt(shot, BlackHandleLeft(place_.Left(), kStartBlack), UpperHandleTop(place_.Top()),
                    s);
  }));

  // Down on the handle's centre, then 40 control pixels right in ten moves.
  const int x = (place_.Left() + 3 + kStartBlack) * s + s / 2;
  const int y = (place_.Top() + 78) * s + s / 2;
  std::string gesture = "xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " +
                        std::to_string(y) + " mousedown 1";
  for (int step = 1; step <= 10; ++step)
    gesture += " mousemove --window " + window_ + " " + std::to_string(x + 4 * s * step) + " " +
               std::to_string(y) + " sleep 0.02";
  X(gesture + " mouseup 1");
  X("xdotool key s");
  const auto until = x_session::Clock::now() + 30s;
  while (!fs::exists(dir / "keyed.png") && x_session::Clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(dir / "keyed.png")) << Log("preview.err");
  const int moved = kStartBlack + 40;
  const std::optional<Screenshot> shot = ShotShowing([&](const Screenshot& shot) {
    return HandleAt(shot, BlackHandleLeft(place_.Left(), moved), UpperHandleTop(place_.Top()), s);
  });
  std::map<std::string, std::string> values = Quit(*preview);

  EXPECT_EQ(values["black-point"], std::to_string(moved));
  EXPECT_EQ(values["white-point"], std::to_string(kStartWhite));
  ASSERT_EQ(values.size(), 6u);
  std::string arguments = "render " + kSample + " -o " + At("rendered.png");
  for (const auto& [name, value] : values)
    if (name == "invert")
      arguments += value == "0" ? "" : " --invert";
    else
      arguments += " --" + name + " " + value;
  const bandkey_test::Outcome rendered = bandkey_test::RunBandkey(arguments);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.text;
  EXPECT_TRUE(ReadPixels(At("keyed.png")) == ReadPixels(At("rendered.png")));

  // The handle is drawn where the module put it, and no longer where it was.
  ASSERT_TRUE(shot);
  const int value = std::stoi(values["black-point"]);
  EXPECT_TRUE(
      HandleAt(*shot, BlackHandleLeft(place_.Left(), value), UpperHandleTop(place_.Top()), s));
  EXPECT_FALSE(HandleAt(*shot, BlackHandleLeft(place_.Left(), kStartBlack),
                        UpperHandleTop(place_.Top()), s));
}

TEST_F(PreviewWindow, KeysChangeTheChannelInvertAndWhatIsShown) {
  const std::unique_ptr<Running> preview = Start({"-o", At("keyed.png"), "--black-point", "100"});
  ASSERT_FALSE(window_.empty());
  const std::optional<Screenshot> first = Shot();
  ASSERT_TRUE(first);
  // Where the window shows the image, by the layout of the window's size.
  const preview::Layout layout =
      preview::LayOut({first->width, first->height}, kSampleSize, kControlSize, place_.scale);
  ASSERT_EQ(layout.shown.width, kSampleSize.width);
  const Pixels original = ReadPixels(kSample);
  ASSERT_EQ(original.channels, 3);
  const auto originalAt = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * original.width + x) * 3;
    std::uint32_t rgb = 0;
    for (int c = 0; c < 3; ++c) rgb = rgb << 8 | (original.values[at + c] * 255 + 32767) / 65535;
    return rgb;
  };
  const auto everyTenth = [&](const Screenshot& shot, auto pixelIs) {
    for (int y = 0; y < kSampleSize.height; y += 10)
      for (int x = 0; x < kSampleSize.width; x += 10)
        if (!pixelIs(shot.At(layout.shown.x + x, layout.shown.y + y), x, y)) return false;
    return true;
  };
  const auto grey = [](std::uint32_t c, int, int) {
    return (c >> 16 & 0xFF) == (c & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF);
  };
  const auto asOriginal = [&](std::uint32_t c, int x, int y) { return c == originalAt(x, y); };

  X("xdotool key c key c key i key m");
  const std::optional<Screenshot> matte =
      ShotShowing([&](const Screenshot& shot) { return everyTenth(shot, grey); });
  ASSERT_TRUE(matte);
  EXPECT_TRUE(everyTenth(*matte, grey)) << "the matte is not grey";
  X("xdotool key o");
  const std::optional<Screenshot> shown =
      ShotShowing([&](const Screenshot& shot) { return everyTenth(shot, asOriginal); });
  ASSERT_TRUE(shown);
  EXPECT_TRUE(everyTenth(*shown, asOriginal)) << "the original is not shown as it is";

  std::map<std::string, std::string> values = Quit(*preview);
  EXPECT_EQ(values["channel"], "green");
  EXPECT_EQ(values["invert"], "1");
  EXPECT_EQ(values["black-point"], "100");
  EXPECT_FALSE(fs::exists(dir / "keyed.png"));
}

TEST_F(PreviewWindow, AResizedWindowShowsTheControlWhereItsNewLayoutPutsIt) {
  const std::unique_ptr<Running> preview = Start({"--black-point", "30"});
  ASSERT_FALSE(window_.empty());
  // In the screen's corner first: xwd sees only what lies on the screen.
  X("xdotool windowmove --sync " + window_ + " 0 0 windowsize --sync " + window_ + " 1000 900");
  const preview::Layout layout = preview::LayOut({1000, 900}, kSampleSize, kControlSize, 2);
  const auto handleThere = [&](const Screenshot& shot) {
    return shot.width == 1000 && HandleAt(shot, BlackHandleLeft(layout.frameX / 2, 30),
                                          UpperHandleTop(layout.frameY / 2), 2);
  };
  const std::optional<Screenshot> shot = ShotShowing(handleThere);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(handleThere(*shot));
  EXPECT_EQ(Quit(*preview)["black-point"], "30");
}

// A lost X server ends the preview as closing its window does: the values it had are printed and
// the loss is said in one line, not as Xlib's own lines and exit.
TEST_F(PreviewWindow, ALostXServerLeavesTheValuesPrintedAndOneLine) {
  const std::unique_ptr<Running> preview = Start({"-o", At("keyed.png"), "--black-point", "100"});
  ASSERT_FALSE(window_.empty());
  // The keys are taken in turn: once s has written the file, the others are in the values.
  X("xdotool key c key c key i key s");
  const auto until = x_session::Clock::now() + 30s;
  while (!fs::exists(dir / "keyed.png") && x_session::Clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(dir / "keyed.png")) << Log("preview.err");
  server_->Kill();

  const std::string rest = preview->ReadRest(60s);
  EXPECT_EQ(preview->Wait(60s), std::optional<int>(1));
  std::map<std::string, std::string> values = ValuesPrinted(rest);
  EXPECT_EQ(values["channel"], "green") << rest;
  EXPECT_EQ(values["invert"], "1");
  EXPECT_EQ(values["black-point"], "100");
  EXPECT_EQ(values.size(), 6u);
  EXPECT_EQ(Log("preview.err"), "bandkey: " + At("keyed.png") +
                                    ": written\n"
                                    "bandkey: preview: lost the display (the X server of DISPLAY " +
                                    display_ + " went away)\n");
}

// The command's refusals need no display and open no window.
using PreviewCommand = bandkey_test::InFolder;

bandkey_test::Outcome WithoutDisplay(const std::string& arguments) {
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                              bandkey_test::CommandPrefix() + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(PreviewCommand, WithoutADisplayItSaysSoInOneLineAndExits1) {
  const bandkey_test::Outcome r = WithoutDisplay("preview " + kSample + " -o " + At("k.png"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.text, HasSubstr("no display"));
  EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 1) << r.text;
  EXPECT_TRUE(Files().empty());
}

// What stands where an X server of display N would be: TCP port 6000 + N on 127.0.0.1, or
// /tmp/.X11-unix/XN claimed by its lock file as X servers claim it. A silent one takes
// connections and never answers them; a refusing one is a socket bound there that takes none
// (a server gone, its socket left); with none there is nothing at all.
enum class Stand { kSilent, kRefusing, kNone };

class SilentServer {
 public:
  explicit SilentServer(bool tcp, Stand stand = Stand::kSilent) : stand_(stand) {
    for (int n = 150; n < 400 && display_.empty(); ++n) {
      if (tcp ? ListenTcp(n) : ListenUnix(n))
        display_ = (tcp ? "127.0.0.1:" : ":") + std::to_string(n);
    }
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (!lockPath_.empty()) unlink(lockPath_.c_str());
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // Empty when no display number was free.
  const std::string& Display() const { return display_; }

 private:
  bool ListenTcp(int n) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (stand_ == Stand::kRefusing || listen(fd, 8) == 0)) {
      fd_ = fd;
      return true;
    }
    if (fd >= 0) close(fd);
    return false;
  }
  bool ListenUnix(int n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const int claim = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (claim < 0) return false;
    const std::string text = std::to_string(getpid()) + "\n";
    const bool claimed =
        write(claim, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(claim);
    lockPath_ = lock;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (stand_ == Stand::kNone) {
      if (claimed && !fs::exists(fs::symlink_status(path))) return true;
      unlink(lockPath_.c_str());
      lockPath_.clear();
      return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (claimed && fd >= 0 &&
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      socketPath_ = path;
      if (stand_ == Stand::kRefusing || listen(fd, 8) == 0) {
        fd_ = fd;
        return true;
      }
    }
    if (fd >= 0) close(fd);
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    unlink(lockPath_.c_str());
    socketPath_.clear();
    lockPath_.clear();
    return false;
  }

  Stand stand_;
  int fd_ = -1;
  std::string display_, socketPath_, lockPath_;
};

// A display that takes the connection and never answers would keep the window waiting for
// ever: the command gives up after a few seconds, as it does without a display.
TEST_F(PreviewCommand, ADisplayThatNeverAnswersIsSaidInOneLineAndExits1) {
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "TCP" : "unix socket");
    if (!tcp && !fs::is_directory("/tmp/.X11-unix")) continue;
    const SilentServer server(tcp);
    if (server.Display().empty()) {
      // A unix socket needs a writable /tmp/.X11-unix.
      if (tcp) ADD_FAILURE() << "no display number was free";
      continue;
    }
    const bandkey_test::Outcome r = bandkey_test::RunShell(
        "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=" + server.Display() +
        " timeout 60 env " + bandkey_test::CommandPrefix() + "preview " + kSample + " -o " +
        At("k.png") + " 2>&1");
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_THAT(r.text, HasSubstr("bandkey: preview: no display to open a window on (DISPLAY " +
                                  server.Display() + " does not answer)"));
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 1) << r.text;
    EXPECT_TRUE(Files().empty());
  }
}

// A DISPLAY with no X server behind it (a stale one after ssh, a server gone) is refused at
// once; SDL would otherwise fall back to a driver that shows nothing and run unseen for ever.
TEST_F(PreviewCommand, ADisplayWithNoServerIsSaidInOneLineAndExits1) {
  struct Case {
    std::string what;
    bool tcp;
    Stand stand;
  } cases[] = {
      {"no server of that number", false, Stand::kNone},
      {"a unix socket there that refuses", false, Stand::kRefusing},
      {"a TCP port with nothing listening", true, Stand::kRefusing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.tcp && !fs::is_directory("/tmp/.X11-unix")) continue;
    const SilentServer server(c.tcp, c.stand);
    ASSERT_FALSE(server.Display().empty()) << "no display number was free";
    const bandkey_test::Outcome r = bandkey_test::RunShell(
        "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=" + server.Display() +
        " timeout 60 env " + bandkey_test::CommandPrefix() + "preview " + kSample + " -o " +
        At("k.png") + " --print-layout 2>&1");
    EXPECT_EQ(r.exitCode, 1) << r.text;
    EXPECT_EQ(r.text, "bandkey: preview: no display to open a window on (DISPLAY " +
                          server.Display() + " has no X server)\n");
    EXPECT_TRUE(Files().empty());
  }
}

// A DISPLAY the X library cannot read at all is SDL's to refuse, which it does only when its
// drivers that open no window are left out.
TEST_F(PreviewCommand, ADisplayNoXServerCanHaveIsRefusedBySdlInOneLine) {
  const bandkey_test::Outcome r = bandkey_test::RunShell(
      "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=nowhere timeout 60 env " +
      bandkey_test::CommandPrefix() + "preview " + kSample + " -o " + At("k.png") +
      " --print-layout 2>&1");
  EXPECT_EQ(r.exitCode, 1) << r.text;
  EXPECT_THAT(r.text, HasSubstr("bandkey: preview: cannot open the display ("));
  EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 1) << r.text;
  EXPECT_TRUE(Files().empty());
}

TEST_F(PreviewCommand, BadInputIsRefusedInOneLineNamingIt) {
  fs::copy_file(kSample, dir / "photo.png");
  struct Case {
    std::string arguments, said;
  } cases[] = {
      {"preview " + At("missing.png"), "missing.png"},
      {"preview " + At("photo.png") + " -o " + At("photo.png"), "would overwrite the input"},
      {"preview " + At("photo.png") + " -o " + dir.string() + "/", "would overwrite the input"},
      {"preview -", "standard input"},
      {"preview " + At("photo.png") + " --scale 0", "scale"},
  };
  for (const Case& c : cases) {
    const bandkey_test::Outcome r = WithoutDisplay(c.arguments);
    EXPECT_NE(r.exitCode, 0) << c.arguments;
    EXPECT_THAT(r.text, HasSubstr(c.said)) << c.arguments;
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 1) << r.text;
    EXPECT_EQ(Files(), std::vector<std::string>{"photo.png"}) << c.arguments;
  }
}

}  // namespace
