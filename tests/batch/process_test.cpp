// The command as a process: its standard streams kept in private temporaries, interrupts while a
// stream blocks, threads that cannot be started, the CPUs it may use, its exit codes, names
// with control characters in its messages, and what the system refuses said in words.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bandkey_command.h"
#include "system/cores.h"
#include "system/run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bandkey_test::Bytes;
using bandkey_test::Lines;
using bandkey_test::Outcome;
using bandkey_test::RunShell;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

const std::string kProgram = BANDKEY_BINARY_DIR "/bandkey";

// The sanitizers' runtime must come first among the libraries, unless told a preloaded one
// may.
std::string ShimEnvironment() {
  return "LD_PRELOAD=" BANDKEY_THREAD_SHIM " ASAN_OPTIONS=verify_asan_link_order=0 ";
}

bool Have(const std::string& program) {
  return RunShell("command -v " + program + " > /dev/null 2>&1").exitCode == 0;
}

// The bandkey command started with its standard streams where a test wants them, every signal
// at its default, however the test was started (a background job of a script ignores SIGINT),
// but `ignored`, as nohup leaves SIGHUP.
class Spawned {
 public:
  Spawned(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          int input, int output, const std::string& errors, int ignored = 0) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environment;
    env.push_back("LSAN_OPTIONS=" + bandkey_test::LeakOptions());
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);  // the first one counts
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigfillset(&defaults);
    if (ignored != 0) sigdelset(&defaults, ignored);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // An ignored signal is inherited through exec as it is.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    if (ignored != 0) sigaction(ignored, &ignore, &previous);
    if (posix_spawn(&pid_, kProgram.c_str(), &actions, &attributes, args.data(), envp.data()) != 0)
      pid_ = 0;
    if (ignored != 0) sigaction(ignored, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t Pid() const { return pid_; }

  // Its exit code, -1 when a signal ended it, or nothing when it still runs after `most`: then
  // it is killed.
  std::optional<int> Wait(std::chrono::seconds most) {
    const auto until = Clock::now() + most;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
};

// Waits, a minute at most, until `ready` holds.
template <class Ready>
bool Eventually(Ready ready) {
  const auto until = Clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each test with a TMPDIR of its own, so that what the command leaves in it is seen.
class Process : public bandkey_test::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    fs::create_directories(dir / "tmp");
  }
  std::string Tmp() const { return At("tmp"); }
  std::vector<std::string> LeftInTmp() const { return Files("tmp"); }
  // Whether the command's private folder holds the file its standard input goes to.
  bool HoldsTheStandardInput() const {
    std::error_code error;
    for (const auto& folder : fs::directory_iterator(dir / "tmp", error))
      if (fs::exists(folder.path() / "standard-input", error)) return true;
    return false;
  }
  // bandkey with TMPDIR set, its standard error in a file of its own.
  Outcome Run(const std::string& arguments, const std::string& redirect = "") {
    return RunShell("TMPDIR=" + Tmp() + " " + bandkey_test::CommandPrefix() + arguments + " " +
                    redirect + " 2> " + At("stderr.txt"));
  }
  std::string Stderr() const { return Bytes(At("stderr.txt")); }
  // Made under a plain name, for the shell, then renamed.
  void Sample(const std::string& name, int width, int height) {
    ASSERT_EQ(bandkey_test::RunBandkey("sample --width " + std::to_string(width) + " --height " +
                                       std::to_string(height) + " -o " + At("sample.png"))
                  .exitCode,
              0);
    fs::create_directories(fs::path(At(name)).parent_path());
    fs::rename(At("sample.png"), At(name));
  }
  // The result temporaries in `folder`, in the making or left behind.
  std::vector<std::string> Temporaries(const std::string& folder) const {
    std::vector<std::string> found;
    for (const std::string& name : Files(folder))
      if (name.rfind(".bandkey-", 0) == 0) found.push_back(name);
    return found;
  }
  // A folder of `count` small images.
  void Folder(const std::string& name, int count, int width = 64, int height = 48) {
    Sample(name + "/f0.png", width, height);
    for (int i = 1; i < count; ++i)
      fs::copy_file(At(name + "/f0.png"), At(name + "/f" + std::to_string(i) + ".png"));
  }
};

using StandardStreams = Process;

// A link planted where a temporary's name could be guessed (the process's id) is never written
// through: the temporaries are in a folder only this process knows.
TEST_F(StandardStreams, LinksAtGuessableNamesAreNeverFollowed) {
  Sample("a.png", 32, 16);
  fs::create_directories(dir / "victims");
  // exec keeps the shell's id, $$, for bandkey.
  const std::string script =
      "ln -s " + At("victims/input") + " " + Tmp() + "/.bandkey-input-$$ && ln -s " +
      At("victims/output") + " " + Tmp() + "/.bandkey-output-$$.png && exec env " +
      bandkey_test::CommandPrefix() + "render - -o - < " + At("a.png") + " > " + At("b.png");
  const Outcome r = RunShell("TMPDIR=" + Tmp() + " sh -c '" + script + "' 2> " + At("stderr.txt"));
  EXPECT_EQ(r.exitCode, 0) << Stderr();
  EXPECT_TRUE(Files("victims").empty());
  EXPECT_EQ(LeftInTmp().size(), 2u);  // the links alone
  EXPECT_THAT(Bytes(At("b.png")), StartsWith("\x89PNG"));
}

// Refusals of the standard streams: one line, exit 1, nothing left in TMPDIR.
TEST_F(StandardStreams, AreRefusedInOneLineLeavingNothing) {
  Sample("a.png", 1200, 900);
  struct Case {
    std::string command, said;
  } cases[] = {
      // Endless: refused at the bound, long before the disk fills.
      {"yes | TMPDIR=" + Tmp() + " " + bandkey_test::CommandPrefix() + "render - -o " +
           At("out.png") + " --max-pixels 1000 2> " + At("stderr.txt"),
       "bandkey: -: the standard input holds more than"},
      // A reader that goes after 10 bytes of a 4 MB result.
      {"{ TMPDIR=" + Tmp() + " " + bandkey_test::CommandPrefix() +
           "render - -o - --format tif --compression none < " + At("a.png") + " 2> " +
           At("stderr.txt") + "; echo $? > " + At("code") + "; } | head -c 10 > /dev/null; exit " +
           "$(cat " + At("code") + ")",
       "bandkey: -: cannot write the standard output (Broken pipe)"},
      {"TMPDIR=" + At("nowhere") + " " + bandkey_test::CommandPrefix() + "render - -o " +
           At("out.png") + " < " + At("a.png") + " 2> " + At("stderr.txt"),
       "bandkey: -: no folder for temporary files"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunShell(c.command);
    EXPECT_EQ(r.exitCode, 1) << c.command << "\n" << Stderr();
    const std::vector<std::string> said = Lines(Stderr());
    ASSERT_EQ(said.size(), 1u) << c.command << "\n" << Stderr();
    EXPECT_THAT(said[0], StartsWith(c.said));
    EXPECT_TRUE(LeftInTmp().empty()) << c.command;
    EXPECT_FALSE(fs::exists(At("out.png"))) << c.command;
  }
}

// What the standard input held, when it is no image to key, is said of - in plain words, and
// never with the path of the private file that kept it; an empty file named as itself alike.
TEST_F(StandardStreams, InputsThatHoldNoImageAreSaidWithoutThePrivatePath) {
  ASSERT_EQ(bandkey_test::RunBandkey("sample -o " + At("a.exr")).exitCode, 0);
  std::ofstream(At("notes.txt")) << "hello\n";
  std::ofstream(At("empty.png")).flush();
  // The header whole, the pixels cut off.
  const std::string exr = Bytes(At("a.exr"));
  std::ofstream(At("cut.exr"), std::ios::binary) << exr.substr(0, 2000);
  struct Case {
    std::string arguments, said;
    bool whole;  // the line is all of `said`, else it begins so
  } cases[] = {
      {"render - -o " + At("out.png") + " < /dev/null", "bandkey: -: the standard input is empty",
       true},
      {"render - -o " + At("out.png") + " < " + At("notes.txt"),
       "bandkey: -: holds no image this build reads (its first bytes: 68 65 6c 6c 6f 0a, "
       "\"hello.\")",
       true},
      {"render - -o " + At("out.png") + " < " + At("cut.exr"), "bandkey: -: cannot read the pixels",
       false},
      {"render - -o - < " + At("cut.exr") + " > " + At("out.png"),
       "bandkey: -: cannot read the pixels", false},
      {"render " + At("empty.png") + " -o " + At("out.png"),
       "bandkey: " + At("empty.png") + ": the file is empty", true},
      {"render " + At("notes.txt") + " -o " + At("out.png"),
       "bandkey: " + At("notes.txt") +
           ": holds no image this build reads (its first bytes: 68 65 6c 6c 6f 0a, \"hello.\")",
       true},
  };
  for (const Case& c : cases) {
    const Outcome r = Run(c.arguments);
    EXPECT_EQ(r.exitCode, 1) << c.arguments << "\n" << Stderr();
    const std::vector<std::string> said = Lines(Stderr());
    ASSERT_EQ(said.size(), 1u) << c.arguments << "\n" << Stderr();
    if (c.whole)
      EXPECT_EQ(said[0], c.said) << c.arguments;
    else
      EXPECT_THAT(said[0], StartsWith(c.said)) << c.arguments;
    EXPECT_THAT(said[0], Not(HasSubstr(Tmp()))) << c.arguments;
    EXPECT_THAT(said[0], Not(HasSubstr("OpenImageIO"))) << c.arguments;
    EXPECT_TRUE(LeftInTmp().empty()) << c.arguments;
    EXPECT_TRUE(!fs::exists(At("out.png")) || fs::file_size(At("out.png")) == 0) << c.arguments;
    fs::remove(At("out.png"));
  }
}

// An image is not written into a terminal: with one on the standard output, -o - is a usage
// mistake, said before the standard input is read (here a pipe that never ends) and leaving
// nothing; text for the terminal and results into files are written as ever.
TEST_F(StandardStreams, AnImageIsNotWrittenIntoATerminal) {
  Sample("a.png", 64, 48);
  const std::string refused =
      "bandkey: -: the standard output is a terminal; redirect it to a file or a pipe\n";
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string said;  // on the standard error, whole; nothing for no check
  } cases[] = {
      {{"render", At("a.png"), "-o", "-"}, 2, refused},
      {{"render", "-", "-o", "-", "--format", "tif"}, 2, refused},
      {{"render", At("a.png"), "-o", "-", "--histogram", At("h.csv")}, 2, refused},
      {{"render", At("a.png"), "-o", At("b.png")}, 0, ""},
      {{"histogram", At("a.png")}, 0, ""},
  };
  for (const Case& c : cases) {
    int terminal = -1, user = -1;
    ASSERT_EQ(openpty(&terminal, &user, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    std::optional<int> code;
    {
      Spawned command(c.arguments, {"TMPDIR=" + Tmp()}, input[0], user, At("stderr.txt"));
      ASSERT_GT(command.Pid(), 0);
      code = command.Wait(std::chrono::seconds(60));
    }
    const std::string arguments = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(code, c.code) << arguments << "\n" << Stderr();
    if (!c.said.empty()) {
      EXPECT_EQ(Stderr(), c.said) << arguments;
    }
    // What reached the terminal.
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<std::size_t>(n));
    EXPECT_THAT(shown, Not(HasSubstr("PNG"))) << arguments;
    if (c.code != 0) {
      EXPECT_EQ(shown, "") << arguments;
    }
    EXPECT_TRUE(LeftInTmp().empty()) << arguments;
    for (const int fd : {terminal, user, input[0], input[1]}) close(fd);
  }
  EXPECT_FALSE(fs::exists(At("h.csv")));
}

using Interrupts = Process;

// While the command blocks reading its standard input or writing its standard output, there is
// no row to stop at: an interrupt ends it at once, its temporaries removed.
TEST_F(Interrupts, EndTheCommandAtOnceWhileAStandardStreamBlocks) {
  Sample("a.png", 1200, 900);
  struct Case {
    bool reading;
    int signal;
  } cases[] = {{true, SIGTERM}, {true, SIGINT}, {false, SIGTERM}, {false, SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reading ? "reading" : "writing") + " " + strsignal(c.signal));
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int image = open(At("a.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(image, 0);
    // Reading: an input that never ends nor says anything. Writing: an output nobody reads.
    std::vector<std::string> arguments{"render", "-", "-o"};
    arguments.push_back(c.reading ? At("out.png") : "-");
    for (const char* a : {"--format", "tif", "--compression", "none"}) arguments.emplace_back(a);
    {
      Spawned bandkey(arguments, {"TMPDIR=" + Tmp()}, c.reading ? in[0] : image, out[1],
                      At("stderr.txt"));
      ASSERT_GT(bandkey.Pid(), 0);
      // Reading once the standard input has a file to go to.
      const bool blocking =
          c.reading ? Eventually([&] { return HoldsTheStandardInput(); }) : Eventually([&] {
            int unread = 0;
            return ioctl(out[0], FIONREAD, &unread) == 0 && unread > 0;
          });
      ASSERT_TRUE(blocking) << Stderr();
      ASSERT_EQ(kill(bandkey.Pid(), c.signal), 0);
      const std::optional<int> code = bandkey.Wait(std::chrono::seconds(60));
      ASSERT_TRUE(code) << "still running after the signal";
      EXPECT_EQ(*code, 128 + c.signal) << Stderr();
    }
    EXPECT_THAT(Stderr(), HasSubstr("bandkey: interrupted"));
    EXPECT_THAT(LeftInTmp(), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(At("out.png")));
    for (const int fd : {in[0], in[1], out[0], out[1], image}) close(fd);
    // What one case leaves would make the next one's look start it too early.
    for (const auto& left : fs::directory_iterator(dir / "tmp")) fs::remove_all(left.path());
  }
}

// Every signal sent to end a run, mid-batch: the workers stop between rows, every finished result
// stays, the summary is said, no temporary is left and the exit code is 128 + the signal (never
// a core dump). One that was ignored when the command started (nohup) stays ignored.
TEST_F(Interrupts, EverySignalThatEndsARunStopsABatchBetweenRows) {
  Folder("in", 12, 1200, 900);
  struct Case {
    int signal;
    bool ignored;
  } cases[] = {{SIGINT, false},  {SIGTERM, false}, {SIGHUP, false},  {SIGQUIT, false},
               {SIGUSR1, false}, {SIGUSR2, false}, {SIGALRM, false}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored ? ", ignored at the start" : ""));
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output =
        open(At("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    std::optional<int> code;
    {
      Spawned bandkey({"render", At("in"), "-o", At("out"), "--jobs", "2"}, {"TMPDIR=" + Tmp()},
                      input, output, At("stderr.txt"), c.ignored ? c.signal : 0);
      ASSERT_GT(bandkey.Pid(), 0);
      // A result in the making.
      ASSERT_TRUE(Eventually([&] { return !Temporaries("out").empty(); })) << Stderr();
      ASSERT_EQ(kill(bandkey.Pid(), c.signal), 0);
      code = bandkey.Wait(std::chrono::seconds(120));
    }
    close(input);
    close(output);
    ASSERT_TRUE(code) << "still running after the signal";
    const std::vector<std::string> results = Files("out");
    EXPECT_THAT(Temporaries("out"), ::testing::IsEmpty());
    EXPECT_THAT(LeftInTmp(), ::testing::IsEmpty());
    if (c.ignored) {
      EXPECT_EQ(*code, 0) << Stderr();
      EXPECT_EQ(results.size(), 12u);
      continue;
    }
    EXPECT_EQ(*code, 128 + c.signal) << Stderr();
    EXPECT_LT(results.size(), 12u);
    EXPECT_THAT(Lines(Stderr()),
                ::testing::Contains("bandkey: interrupted: " + std::to_string(results.size()) +
                                    " of 12 images finished and kept"))
        << Stderr();
    EXPECT_THAT(Bytes(At("stdout.txt")),
                HasSubstr("12 images: " + std::to_string(results.size()) + " "));
  }
}

// Planted as a run long gone left it.
void BackDate(const std::string& path) {
  const timespec hourAgo{time(nullptr) - 3600, 0};
  const timespec times[2] = {hourAgo, hourAgo};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

using Leftovers = Process;

// A run killed outright (SIGKILL, the memory running out) leaves its temporaries: the results in
// the making and its private folder in TMPDIR. The next run into that folder, reading its
// standard input, removes them once they are old enough that no writer is still at them.
TEST_F(Leftovers, OfAKilledRunAreRemovedByTheNextRun) {
  Folder("in", 12, 1200, 900);
  std::vector<std::string> left;
  for (int attempt = 0; attempt < 5 && left.empty(); ++attempt) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    {
      Spawned batch({"render", At("in"), "-o", At("out"), "--jobs", "2", "--quiet"},
                    {"TMPDIR=" + Tmp()}, input, STDERR_FILENO, At("stderr.txt"));
      ASSERT_TRUE(Eventually([&] { return !Temporaries("out").empty(); })) << Stderr();
      ASSERT_EQ(kill(batch.Pid(), SIGKILL), 0);
      EXPECT_EQ(batch.Wait(std::chrono::seconds(60)), -1);
    }
    close(input);
    // Caught between its temporary's rename and the next one's making, it left none: again.
    left = Temporaries("out");
  }
  ASSERT_FALSE(left.empty());
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  {
    Spawned reading({"render", "-", "-o", At("out/piped.png")}, {"TMPDIR=" + Tmp()}, in[0],
                    STDERR_FILENO, At("stderr.txt"));
    ASSERT_TRUE(Eventually([&] { return HoldsTheStandardInput(); })) << Stderr();
    ASSERT_EQ(kill(reading.Pid(), SIGKILL), 0);
    EXPECT_EQ(reading.Wait(std::chrono::seconds(60)), -1);
  }
  close(in[0]);
  close(in[1]);
  const std::vector<std::string> folders = LeftInTmp();
  ASSERT_EQ(folders.size(), 1u);
  for (const std::string& name : left) BackDate(At("out/" + name));
  for (const std::string& name : Files("tmp/" + folders[0]))
    BackDate(At("tmp/" + folders[0] + "/" + name));
  BackDate(At("tmp/" + folders[0]));

  const Outcome next = Run("render - -o " + At("out/again.png"), "< " + At("in/f0.png"));
  EXPECT_EQ(next.exitCode, 0) << Stderr();
  EXPECT_TRUE(Stderr().empty()) << Stderr();
  EXPECT_THAT(Temporaries("out"), ::testing::IsEmpty());
  EXPECT_THAT(LeftInTmp(), ::testing::IsEmpty());
  EXPECT_TRUE(fs::exists(At("out/again.png")));
}

// What live runs hold stays, however old: a result's temporary in TMPDIR while it is copied
// into a pipe nobody reads yet, and the private folder of a run still reading its standard
// input; what dead ones left beside them goes. Both live runs then finish as if nothing
// happened.
TEST_F(Leftovers, OfLiveRunsStay) {
  Sample("a.png", 1200, 900);
  fs::create_directories(dir / "out");
  ASSERT_EQ(mkfifo(At("out/piped.tif").c_str(), 0600), 0);
  // Open first, so that the run's open for writing does not wait.
  const int pipeReader = open(At("out/piped.tif").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipeReader, 0);
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Spawned copying({"render", At("a.png"), "-o", At("out/piped.tif"), "--compression", "none"},
                  {"TMPDIR=" + Tmp()}, STDIN_FILENO, quiet, At("copying.txt"));
  Spawned reading({"render", "-", "-o", At("out/read.png")}, {"TMPDIR=" + Tmp()}, in[0], quiet,
                  At("reading.txt"));
  close(in[0]);
  close(quiet);
  // The temporary written whole, its copy into the pipe begun; the standard input awaited.
  ASSERT_TRUE(Eventually([&] {
    int unread = 0;
    return ioctl(pipeReader, FIONREAD, &unread) == 0 && unread > 0;
  })) << Bytes(At("copying.txt"));
  ASSERT_TRUE(Eventually([&] { return HoldsTheStandardInput(); })) << Bytes(At("reading.txt"));
  const std::vector<std::string> live = LeftInTmp();
  ASSERT_EQ(live.size(), 2u);
  for (const std::string& name : live) {
    BackDate(At("tmp/" + name));
    if (fs::is_directory(At("tmp/" + name)))
      for (const std::string& inside : Files("tmp/" + name))
        BackDate(At("tmp/" + name + "/" + inside));
  }
  { std::ofstream(At("tmp/.bandkey-Dead01")) << "half a result"; }
  BackDate(At("tmp/.bandkey-Dead01"));
  fs::create_directories(dir / "tmp/bandkey-Dead02");
  fs::permissions(dir / "tmp/bandkey-Dead02", fs::perms::owner_all);
  { std::ofstream(At("tmp/bandkey-Dead02/standard-input")) << "half an image"; }
  BackDate(At("tmp/bandkey-Dead02/standard-input"));
  BackDate(At("tmp/bandkey-Dead02"));

  // Into TMPDIR, from the standard input: both are looked through.
  const Outcome next = Run("render - -o " + At("tmp/next.png"), "< " + At("a.png"));
  EXPECT_EQ(next.exitCode, 0) << Stderr();
  std::vector<std::string> expected = live;
  expected.push_back("next.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(LeftInTmp(), expected);

  std::string copied;
  std::thread drain([&] {
    const int flags = fcntl(pipeReader, F_GETFL);
    fcntl(pipeReader, F_SETFL, flags & ~O_NONBLOCK);
    char buffer[1 << 16];
    for (ssize_t n; (n = read(pipeReader, buffer, sizeof buffer)) > 0;)
      copied.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(copying.Wait(std::chrono::seconds(60)), 0) << Bytes(At("copying.txt"));
  drain.join();
  close(pipeReader);
  EXPECT_THAT(copied, StartsWith("II*"));
  const std::string image = Bytes(At("a.png"));
  EXPECT_EQ(write(in[1], image.data(), image.size()), static_cast<ssize_t>(image.size()));
  close(in[1]);
  EXPECT_EQ(reading.Wait(std::chrono::seconds(60)), 0) << Bytes(At("reading.txt"));
  EXPECT_TRUE(fs::exists(At("out/read.png")));
  EXPECT_EQ(LeftInTmp(), std::vector<std::string>{"next.png"});
}

using ShortOfThreads = Process;

// When the system gives no more threads, the batch keys everything with the workers it has (the
// command's own thread is always one), says how many once, and leaves no temporary; a block of
// rows whose thread cannot start is worked by the thread that asked; without a thread to watch
// for interrupts the command does not start at all.
TEST_F(ShortOfThreads, ABatchRunsWithTheWorkersItCouldStart) {
  if (!Have("taskset")) GTEST_SKIP() << "taskset is not installed";
  Folder("in", 6, 160, 130);
  struct Case {
    const char* cpus;
    int jobs;
    int allowed;  // threads beyond those started by the time the command has begun
    int code;
    std::string said;
  } cases[] = {
      {"0", 4, -1, 1, "bandkey: cannot start a thread to watch for interrupts"},
      {"0", 4, 0, 0, "bandkey: warning: 1 of 4 workers started"},
      {"0", 4, 2, 0, "bandkey: warning: "},
      {"0-1", 1, 0, 0, ""},
      {"0", 4, 100, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("CPUs ") + c.cpus + ", threads allowed: " + std::to_string(c.allowed));
    const std::string pinned = ShimEnvironment() + "BANDKEY_TEST_THREADS_REPORT=" + At("threads") +
                               " taskset -c " + c.cpus + " env " + bandkey_test::CommandPrefix();
    ASSERT_EQ(RunShell(pinned + "render --help > /dev/null").exitCode, 0);
    long started = -1, most = -1;
    ASSERT_EQ(std::sscanf(Bytes(At("threads")).c_str(), "started %ld most %ld", &started, &most),
              2);
    fs::remove_all(dir / "out");
    const Outcome r =
        RunShell("BANDKEY_TEST_THREADS_ALLOWED=" + std::to_string(started + c.allowed) +
                 " TMPDIR=" + Tmp() + " " + pinned + "render " + At("in") + " -o " + At("out") +
                 " -j " + std::to_string(c.jobs) + " --quiet 2> " + At("stderr.txt"));
    EXPECT_EQ(r.exitCode, c.code) << Stderr();
    const std::vector<std::string> said = Lines(Stderr());
    if (c.said.empty()) {
      EXPECT_TRUE(said.empty()) << Stderr();
    } else {
      ASSERT_EQ(said.size(), 1u) << Stderr();
      EXPECT_THAT(said[0], StartsWith(c.said));
      if (c.code == 0) {
        EXPECT_THAT(said[0], HasSubstr(" of 4 workers started"));
      }
    }
    const std::vector<std::string> results =
        fs::exists(dir / "out") ? Files("out") : std::vector<std::string>{};
    if (c.code == 0) {
      EXPECT_EQ(results, (std::vector<std::string>{"f0.png", "f1.png", "f2.png", "f3.png", "f4.png",
                                                   "f5.png"}));
    } else {
      EXPECT_TRUE(results.empty());
    }
    EXPECT_TRUE(LeftInTmp().empty());
  }
}

using FewerCpus = Process;

// Under an affinity mask of two CPUs the batch takes two workers and their codecs share those
// two, whatever the machine has.
TEST_F(FewerCpus, TheDefaultWorkersAndCodecThreadsFollowTheAffinityMask) {
  if (!Have("taskset")) GTEST_SKIP() << "taskset is not installed";
  if (std::thread::hardware_concurrency() <= 2) GTEST_SKIP() << "the machine has two CPUs";
  Folder("in", 8);
  const Outcome help = RunShell("taskset -c 0-1 " + kProgram + " render --help");
  EXPECT_THAT(help.text, HasSubstr("(default: 2, the CPUs this process may use)"));
  const std::string pinned = ShimEnvironment() + "BANDKEY_TEST_THREADS_REPORT=" + At("threads") +
                             " taskset -c 0-1 env " + bandkey_test::CommandPrefix();
  const auto most = [&](const std::string& arguments) {
    long started = -1, most = -1;
    EXPECT_EQ(RunShell(pinned + arguments + " > /dev/null 2> " + At("stderr.txt")).exitCode, 0)
        << arguments << "\n"
        << Stderr();
    EXPECT_EQ(std::sscanf(Bytes(At("threads")).c_str(), "started %ld most %ld", &started, &most),
              2);
    return most;
  };
  // The threads of the libraries and of the command itself, before any work.
  const long before = most("render --help");
  // Then for each CPU a worker and a thread of the image library's pool at most.
  EXPECT_LE(most("render " + At("in") + " -o " + At("out") + " --quiet"), before + 2 * 2);
  EXPECT_EQ(Files("out").size(), 8u);
}

// A fake /proc and /sys/fs/cgroup.
using Tree = std::map<std::string, std::string>;

std::optional<unsigned> LimitIn(const Tree& tree) {
  return engine::CgroupCpuLimit([&](const std::string& path) -> std::optional<std::string> {
    const auto found = tree.find(path);
    if (found == tree.end()) return std::nullopt;
    return found->second;
  });
}

const std::string kUnifiedMount =
    "24 1 0:22 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
const std::string kCpuV1Mount =
    "30 25 0:26 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:12 - cgroup cgroup rw,cpu,cpuacct\n"
    "31 25 0:27 / /sys/fs/cgroup/cpuset rw,nosuid shared:13 - cgroup cgroup rw,cpuset\n";

TEST(CgroupCpuLimit, IsTheSmallestQuotaOnTheWayUpRoundedUp) {
  struct Case {
    const char* what;
    Tree tree;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"v2, no limit",
       {{"/proc/self/mountinfo", kUnifiedMount},
        {"/proc/self/cgroup", "0::/user.slice/session-1.scope\n"},
        {"/sys/fs/cgroup/user.slice/session-1.scope/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2, one and a half CPUs",
       {{"/proc/self/mountinfo", kUnifiedMount},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       2u},
      {"v2, the parent's smaller quota binds",
       {{"/proc/self/mountinfo", kUnifiedMount},
        {"/proc/self/cgroup", "0::/a/b\n"},
        {"/sys/fs/cgroup/a/b/cpu.max", "800000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"}},
       3u},
      {"v2, less than one CPU is one",
       {{"/proc/self/mountinfo", kUnifiedMount},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "20000 100000\n"}},
       1u},
      {"v2, a namespace shows the process at the mount's top",
       {{"/proc/self/mountinfo", "24 1 0:22 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       4u},
      {"v2, unreadable text is no limit",
       {{"/proc/self/mountinfo", kUnifiedMount},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/cpu.max", "lots\n"}},
       std::nullopt},
      {"v1, no quota",
       {{"/proc/self/mountinfo", kCpuV1Mount},
        {"/proc/self/cgroup", "4:cpuset:/\n3:cpu,cpuacct:/batch\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1, two and a half CPUs",
       {{"/proc/self/mountinfo", kCpuV1Mount},
        {"/proc/self/cgroup", "4:cpuset:/\n3:cpu,cpuacct:/batch\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "125000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "50000\n"}},
       3u},
      {"v1 beside an unlimited v2",
       {{"/proc/self/mountinfo", kUnifiedMount + kCpuV1Mount},
        {"/proc/self/cgroup", "3:cpu,cpuacct:/\n0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2u},
      {"a mount point with a space",
       {{"/proc/self/mountinfo", "24 1 0:22 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n"},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/my cgroup/cpu.max", "100000 100000\n"}},
       1u},
      {"no cgroup mounted",
       {{"/proc/self/mountinfo", ""}, {"/proc/self/cgroup", "0::/\n"}},
       std::nullopt},
      {"no /proc", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LimitIn(c.tree), c.cpus) << c.what;
}

TEST(CgroupCpuLimit, QuotaTexts) {
  EXPECT_EQ(engine::CpuMaxQuota("max 100000\n"), std::nullopt);
  EXPECT_EQ(engine::CpuMaxQuota("50000 100000\n"), 0.5);
  EXPECT_EQ(engine::CpuMaxQuota("200000\n"), 2.0);  // the period left at its default
  EXPECT_EQ(engine::CpuMaxQuota("0 100000"), std::nullopt);
  EXPECT_EQ(engine::CpuMaxQuota(""), std::nullopt);
  EXPECT_EQ(engine::CfsQuota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(engine::CfsQuota("300000\n", "100000\n"), 3.0);
  EXPECT_EQ(engine::CfsQuota("300000\n", "0\n"), std::nullopt);
}

using Messages = Process;

// A mistake in the command line is a usage error, 2, said in one line; so is a name with a
// newline, and a failure exits 1.
TEST_F(Messages, UsageMistakesExit2AndFailures1InOneLine) {
  Sample("a.png", 32, 16);
  struct Case {
    std::string arguments;
    int code;
    std::string said;
  } cases[] = {
      {"render", 2, "inputs is required"},
      {"render " + At("a.png"), 2, "--output is required"},
      {"render " + At("a.png") + " -o " + At("b.png") + " --jobs 0", 2, "--jobs"},
      {"render " + At("a.png") + " -o " + At("b.png") + " --no-such-option", 2, "no-such-option"},
      {"no-such-command", 2, "no-such-command"},
      {"render '" + At("a.png") + "' -o " + At("b.png") + " --black-point 'x\ny'", 2, "x\\ny"},
      {"render '" + At("no\nsuch.png") + "' -o " + At("b.png"), 1, At("no\\nsuch.png")},
  };
  for (const Case& c : cases) {
    const Outcome r = Run(c.arguments);
    EXPECT_EQ(r.exitCode, c.code) << c.arguments << "\n" << Stderr();
    const std::vector<std::string> said = Lines(Stderr());
    ASSERT_EQ(said.size(), 1u) << c.arguments << "\n" << Stderr();
    EXPECT_THAT(said[0], StartsWith("bandkey: "));
    EXPECT_THAT(said[0], HasSubstr(c.said));
  }
}

// A name the system cannot look up is said as FILE: reason, in plain words, whether an input, a
// result or a pattern's folder holds it; nothing is written.
TEST_F(Messages, NamesTheSystemRefusesAreSaidAsFileAndReason) {
  Sample("a.png", 32, 16);
  fs::create_directories(dir / "out");
  const std::string tooLong(300, 'n');
  struct Case {
    std::string arguments, file;
  } cases[] = {
      {"render " + At(tooLong + ".png") + " -o " + At("out/"), At(tooLong + ".png")},
      {"render " + At("a.png") + " -o " + At("out/" + tooLong + ".png"),
       At("out/" + tooLong + ".png")},
      {"render " + At("a.png") + " -o " + At("out/b.png") + " --matte " +
           At("out/" + tooLong + ".png"),
       At("out/" + tooLong + ".png")},
      {"render " + At(tooLong + "/plate.####.png") + " --frames 1 -o " + At("out/"),
       At(tooLong + "/plate.####.png")},
      {"histogram " + At(tooLong + ".png"), At(tooLong + ".png")},
  };
  for (const Case& c : cases) {
    const Outcome r = Run(c.arguments);
    EXPECT_EQ(r.exitCode, 1) << c.arguments;
    EXPECT_EQ(Lines(Stderr()), std::vector<std::string>{"bandkey: " + c.file +
                                                        ": the name is too long (File name too "
                                                        "long)"})
        << c.arguments;
    EXPECT_TRUE(Files("out").empty()) << c.arguments;
  }
}

// A TIFF whose header claims width x width 8-bit RGBA pixels in one LZW strip, and holds a few
// bytes: enough to be opened, and for its pixels to be asked memory for.
void WriteClaimingTiff(const std::string& path, std::uint32_t width) {
  std::string bytes("II*\0", 4);
  const auto put = [&bytes](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  put(32, 4);                             // the directory, after the samples' bits and a strip
  for (int i = 0; i < 4; ++i) put(8, 2);  // at 8: bits per sample
  bytes += std::string(1, '\x80') + std::string(15, '\0');  // at 16: the strip
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const Entry entries[] = {{256, 4, 1, width}, {257, 4, 1, width}, {258, 3, 4, 8},
                           {259, 3, 1, 5},     {262, 3, 1, 2},     {273, 4, 1, 16},
                           {277, 3, 1, 4},     {278, 4, 1, width}, {279, 4, 1, 16},
                           {284, 3, 1, 1},     {338, 3, 1, 2}};
  put(std::size(entries), 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 4);  // a short of one value lies in the first two bytes
  }
  put(0, 4);
  std::ofstream(path, std::ios::binary) << bytes;
}

// An image whose pixels do not fit in the memory the process may have is said of its file in
// words, not as the library's "std::bad_alloc".
TEST_F(Messages, AnImageBeyondTheMemoryIsSaidInWords) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process where new would throw";
#endif
  if (!Have("taskset")) GTEST_SKIP() << "taskset is not installed";
  // 8.5 GB of pixels under a limit of 4 GB of address space; on one CPU, so that the threads'
  // stacks and heaps stay well within it on any machine.
  WriteClaimingTiff(At("huge.tif"), 46000);
  const Outcome r = RunShell("ulimit -v 4000000 && TMPDIR=" + Tmp() + " taskset -c 0 env " +
                             bandkey_test::CommandPrefix() + "render " + At("huge.tif") + " -o " +
                             At("out.png") + " --max-pixels 3000000000 2> " + At("stderr.txt"));
  EXPECT_EQ(r.exitCode, 1) << Stderr();
  EXPECT_EQ(Lines(Stderr()), std::vector<std::string>{"bandkey: " + At("huge.tif") +
                                                      ": not enough memory to read it"});
  EXPECT_FALSE(fs::exists(At("out.png")));
}

// In a batch, every line said of a file whose name holds a newline stays one line, on the
// standard output and the standard error alike.
TEST_F(Messages, NamesWithControlCharactersKeepEachMessageOnItsLine) {
  Sample("in/x\ny.png", 32, 16);
  std::ofstream(At("in/bad\r\n.png")) << "not an image";
  const Outcome r = Run("render " + At("in") + " -o " + At("out"));
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> out = Lines(r.text), err = Lines(Stderr());
  ASSERT_EQ(out.size(), 2u) << r.text;  // the keyed image and the summary
  EXPECT_THAT(out[0], StartsWith(At("out/x\\ny.png") + ": 32 x 16"));
  ASSERT_EQ(err.size(), 2u) << Stderr();
  EXPECT_THAT(err[0], StartsWith("bandkey: " + At("in/bad\\r\\n.png") + ": "));
  EXPECT_EQ(err[1], "bandkey: 1 of 2 images failed");
}

using Logs = Process;

// What is there to read on `fd` now, without waiting.
std::string Available(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// A farm's log is a pipe: each image's line (and its warning) is in it as soon as the image is
// finished, not at the end. The last input is a named pipe, which holds the command until the
// test writes it, so that what the pipes hold once the command reads it is all that was said of
// the others.
TEST_F(Logs, HoldEachImagesLinesBeforeTheLastImageIsKeyed) {
  Sample("in/b.png", 32, 16);
  {
    // Float samples past 1, which the key clips: a warning about this image.
    auto out = OIIO::ImageOutput::create(At("in/a.exr"));
    ASSERT_TRUE(out);
    const OIIO::ImageSpec spec(8, 4, 4, OIIO::TypeDesc::FLOAT);
    const std::vector<float> pixels(8 * 4 * 4, 2.0f);
    ASSERT_TRUE(out->open(At("in/a.exr"), spec) &&
                out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
  }
  ASSERT_EQ(mkfifo(At("in/z.png").c_str(), 0600), 0);
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  Spawned command(
      {"render", At("in/a.exr"), At("in/b.png"), At("in/z.png"), "-o", At("out/"), "--jobs", "1"},
      {"TMPDIR=" + Tmp()}, STDIN_FILENO, out[1], "/proc/self/fd/" + std::to_string(err[1]));
  close(out[1]);
  close(err[1]);
  ASSERT_GT(command.Pid(), 0);
  // A writer opens a named pipe at once only when a reader has it open: the command has come to
  // the last image, and the two before it are finished.
  int fifo = -1;
  ASSERT_TRUE(Eventually([&] {
    fifo = open(At("in/z.png").c_str(), O_WRONLY | O_NONBLOCK);
    return fifo >= 0;
  }));
  for (const int fd : {out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string said = Available(out[0]), warned = Available(err[0]);
  EXPECT_EQ(Lines(said), (std::vector<std::string>{
                             At("out/a.exr") + ": 8 x 4, keyed by "
                                               "luminance in the 16-bit pass, premultiplied",
                             At("out/b.png") + ": 32 x 16, keyed by "
                                               "luminance in the 8-bit pass"}))
      << said;
  EXPECT_THAT(warned, StartsWith("bandkey: " + At("in/a.exr") + ": warning: ")) << warned;
  close(fifo);
  for (const int fd : {out[0], err[0]}) close(fd);
}

}  // namespace

// The codec threads of a batch are the CPUs shared among the workers at work: those left when
// the others have run out of images take their share, and a run never goes below one.
TEST(CodecThreads, AreTheCpusSharedAmongTheWorkersStillAtWork) {
  engine::Run run;
  run.ShareThreads(4, 9);
  EXPECT_EQ(run.CodecThreads(), 2);
  const int afterEach[] = {3, 4, 9, 9};
  for (const int expected : afterEach) {
    run.WorkerDone();
    EXPECT_EQ(run.CodecThreads(), expected);
  }
  // More workers than CPUs: one each.
  run.ShareThreads(8, 3);
  EXPECT_EQ(run.CodecThreads(), 1);
}
