// What the window tests need of a real X server: one of the test's own (Xvfb on a display number
// it picks itself, so that tests running at once never meet), programs started on it with their
// standard output read as it comes, and screenshots read from xwd's files.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace x_session {

using Clock = std::chrono::steady_clock;

// A program running with its standard output (or the descriptor named) on a pipe and its
// standard error in a file; it is killed if it still runs when this ends.
class Running {
 public:
  Running(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::string& errorFile, int outputDescriptor = STDOUT_FILENO) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, out[1], outputDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = environment;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);  // the first one counts
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    readEnd_ = out[0];
  }
  ~Running() {
    if (pid_ > 0 && !exitCode_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (readEnd_ >= 0) close(readEnd_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool Started() const { return pid_ > 0; }

  // Sends `signal` and waits for the end it brings.
  void Signal(int signal) {
    if (pid_ <= 0 || exitCode_) return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The next line of its standard output, without the newline; nothing at its end or after
  // `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      const std::size_t newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      if (!Fill(until)) return std::nullopt;
    }
  }

  // What is left of its standard output once it ends.
  std::string ReadRest(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Fill(until)) {
    }
    std::string rest;
    rest.swap(buffered_);
    return rest;
  }

  // Its exit code, or nothing if it has not ended within `timeout` (or was killed).
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!exitCode_ && pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (Clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitCode_;
  }

 private:
  bool Fill(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (readEnd_ < 0 || left.count() <= 0) return false;
    pollfd p{readEnd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(readEnd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = 0;
  int readEnd_ = -1;
  std::string buffered_;
  std::optional<int> exitCode_;
};

// Xvfb on a display it chose itself (-displayfd), for as long as this lives.
class XServer {
 public:
  explicit XServer(const std::string& logFile)
      : server_({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                logFile, 3) {}

  // ":N", or empty when the server did not start; waits for it to say.
  std::string Display() {
    if (display_.empty() && server_.Started()) {
      // The server writes its number to descriptor 3, the pipe.
      const std::optional<std::string> number = server_.ReadLine(std::chrono::seconds(30));
      if (number && !number->empty()) display_ = ":" + *number;
    }
    return display_;
  }
  bool Started() const { return server_.Started(); }
  // The server gone at once, as a crash or a cut link leaves its clients.
  void Kill() { server_.Signal(SIGKILL); }

 private:
  Running server_;
  std::string display_;
};

// A screenshot as xwd writes it: 32-bit pixels of a 24-bit visual.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB

  std::uint32_t At(int x, int y) const {
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)];
  }
};

inline std::uint32_t BigEndian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Nothing when the file is not an xwd dump of 32-bit pixels.
inline std::optional<Screenshot> ReadXwd(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 100) return std::nullopt;
  const auto field = [b](int i) { return BigEndian(b + 4 * i); };
  const std::uint32_t headerSize = field(0), width = field(4), height = field(5);
  const std::uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
  const std::uint32_t masks[3] = {field(14), field(15), field(16)};
  const std::uint32_t colours = field(19);
  const std::size_t pixelsAt = std::size_t{headerSize} + std::size_t{colours} * 12;
  if (bitsPerPixel != 32 || bytes.size() < pixelsAt + std::size_t{bytesPerLine} * height)
    return std::nullopt;
  Screenshot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.rgb.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = b + pixelsAt + std::size_t{y} * bytesPerLine + 4 * x;
      const std::uint32_t word = byteOrder == 1
                                     ? BigEndian(p)
                                     : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                           std::uint32_t{p[1]} << 8 | p[0];
      std::uint32_t rgb = 0;
      for (const std::uint32_t mask : masks) {
        int shift = 0;
        while (mask != 0 && ((mask >> shift) & 1) == 0) ++shift;
        rgb = rgb << 8 | ((word & mask) >> shift & 0xFF);
      }
      shot.rgb[std::size_t{y} * width + x] = rgb;
    }
  return shot;
}

}  // namespace x_session
