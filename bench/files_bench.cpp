// `bandkey render` over a folder of 3840 × 2160 frames, as a compositor runs it, against the
// floor of the same files read and written by oiiotool with no processing. For each kind of file
// (8-bit PNG, 16-bit TIFF, half-float EXR, and a half-float EXR that carries eight channels of
// render data beside its RGBA, as a plate from a renderer does) the frames are generated first:
// the photograph stretched over the frame with a grain that differs per frame and a soft matte
// in alpha; straight in PNG and TIFF, premultiplied in EXR. Then each run keys the folder with one
// worker per core, and oiiotool copies the same folder with as many copies of it running at once,
// one thread each, reading alpha as it is stored (no premultiplying on the way) and writing with
// the compression that bandkey's default asks for, so that both spend the same in zlib. The two
// alternate, so a change in the machine's load touches them alike; the medians become frames
// per second, and their ratio (bandkey's time over oiiotool's) the figure to watch.
//
// `--bandkey=PATH` times another build of the command instead of this one's (its module beside
// it), for figures of an older version measured in the same way.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "statistics.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Median;

constexpr int kWidth = 3840, kHeight = 2160;
constexpr int kRuns = 5;
const fs::path kRoot = BANDKEY_BENCH_DIR "/files";
std::string gBandkey = BANDKEY_BINARY_PATH;

struct Kind {
  const char* name;
  const char* extension;
  OIIO::TypeDesc type;
  bool premultiplied;
  // What bandkey's default compression (fast) asks of this format's writer, for oiiotool.
  std::vector<std::string> compression;
  // Channels after R, G, B and A, which the key leaves alone.
  std::vector<std::string> data = {};
};

const std::vector<Kind> kKinds = {
    {"png8",
     ".png",
     OIIO::TypeDesc::UINT8,
     false,
     {"--attrib", "png:compressionLevel", "1", "--attrib", "png:filter", "32"}},
    {"tiff16", ".tif", OIIO::TypeDesc::UINT16, false, {"--compression", "zip:1"}},
    {"exr_half", ".exr", OIIO::TypeDesc::HALF, true, {"--compression", "zip:1"}},
    {"exr_layers",
     ".exr",
     OIIO::TypeDesc::HALF,
     true,
     {"--compression", "zip:1"},
     {"N.x", "N.y", "N.z", "P.x", "P.y", "P.z", "Z", "id"}},
};

// Main before its file handling was made fast (49f9e1d): frames per second and ratio, measured
// with this program (--bandkey=) on the machine it was written on, 15 cores shared with other
// work, on 25 December 2026. Not of this run, nor of this machine.
struct Before {
  double fps, ratio;
};
const std::map<std::string, Before> kBefore = {
    {"png8", {2.12, 4.98}}, {"tiff16", {2.43, 1.76}}, {"exr_half", {3.84, 1.10}}};

unsigned Workers() {
  return std::max(1u, std::thread::hardware_concurrency());
}

int Frames() {
  return static_cast<int>(std::min(2 * Workers(), 32u));
}

// The photograph as linear-interpolated RGB, stretched over the frame.
class Photo {
 public:
  Photo() {
    const std::string path = BANDKEY_SOURCE_DIR "/data/coffee.png";
    auto in = OIIO::ImageInput::open(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    width_ = in->spec().width;
    height_ = in->spec().height;
    rgb_.resize(static_cast<std::size_t>(width_) * height_ * 3);
    if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb_.data()))
      throw std::runtime_error("cannot read " + path);
  }
  float At(int x, int y, int c) const {
    const float u = (x + 0.5f) * width_ / kWidth - 0.5f, v = (y + 0.5f) * height_ / kHeight - 0.5f;
    const int x0 = std::clamp(static_cast<int>(std::floor(u)), 0, width_ - 2);
    const int y0 = std::clamp(static_cast<int>(std::floor(v)), 0, height_ - 2);
    const float fx = std::clamp(u - x0, 0.0f, 1.0f), fy = std::clamp(v - y0, 0.0f, 1.0f);
    const auto p = [&](int px, int py) {
      return rgb_[(static_cast<std::size_t>(py) * width_ + px) * 3 + c];
    };
    const float top = p(x0, y0) + (p(x0 + 1, y0) - p(x0, y0)) * fx;
    const float bottom = p(x0, y0 + 1) + (p(x0 + 1, y0 + 1) - p(x0, y0 + 1)) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<float> rgb_;
};

// Frame `frame` as straight RGBA floats: the photograph with about two 8-bit steps of grain, and
// a matte that falls off towards the edges.
std::vector<float> MakeFrame(const Photo& photo, int frame) {
  std::vector<float> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::uint32_t state = 0x9e3779b9u * static_cast<std::uint32_t>(frame + 1);
  const auto grain = [&state] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * (4.0f / 255);
  };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = std::clamp(photo.At(x, y, c) + grain(), 0.0f, 1.0f);
      const float dx = (x - kWidth / 2.0f) / kWidth, dy = (y - kHeight / 2.0f) / kHeight;
      p[3] = std::clamp(1.4f - 2.2f * std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
    }
  return rgba;
}

fs::path FramePath(const Kind& kind, const std::string& folder, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "plate.%04d%s", 1001 + frame, kind.extension);
  return kRoot / kind.name / folder / name;
}

// A data channel's value at a pixel: normals within -1 to 1, positions and depth beyond 1, and
// an object id that is flat over blocks, as a renderer writes them.
float DataAt(int channel, int x, int y) {
  const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
  switch (channel) {
    case 0:
      return u * 2 - 1;
    case 1:
      return v * 2 - 1;
    case 2:
      return std::sqrt(std::max(0.0f, 1 - (u * 2 - 1) * (u * 2 - 1)));
    case 3:
      return u * 40 - 20;
    case 4:
      return v * 20;
    case 5:
      return -5 - 30 * u * v;
    case 6:
      return 3 + 50 * v;
    default:
      return static_cast<float>((x / 256) + 15 * (y / 256));
  }
}

void WriteFrame(const Kind& kind, const fs::path& path, std::vector<float> rgba) {
  const int channels = 4 + static_cast<int>(kind.data.size());
  OIIO::ImageSpec spec(kWidth, kHeight, channels, kind.type);
  spec.channelnames = {"R", "G", "B", "A"};
  spec.channelnames.insert(spec.channelnames.end(), kind.data.begin(), kind.data.end());
  spec.alpha_channel = 3;
  if (kind.premultiplied) {
    for (std::size_t i = 0; i < rgba.size(); i += 4)
      for (int c = 0; c < 3; ++c) rgba[i + c] *= rgba[i + 3];
  } else {
    spec.attribute("oiio:UnassociatedAlpha", 1);
  }
  // Quick to make; reading costs much the same at any level.
  spec.attribute("png:compressionLevel", 1);
  spec.attribute("compression", "zip:1");
  auto out = OIIO::ImageOutput::create(path.string());
  if (out) out->threads(1);
  bool written = out && out->open(path.string(), spec);
  if (written && kind.data.empty()) {
    written = out->write_image(OIIO::TypeDesc::FLOAT, rgba.data());
  } else if (written) {
    // The data channels a few rows at a time, so that a frame of them is never held whole.
    constexpr int kRows = 64;
    std::vector<float> rows(static_cast<std::size_t>(kWidth) * kRows * channels);
    for (int y0 = 0; written && y0 < kHeight; y0 += kRows) {
      const int y1 = std::min(kHeight, y0 + kRows);
      float* p = rows.data();
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const float* colour = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
          p = std::copy(colour, colour + 4, p);
          for (int c = 0; c + 4 < channels; ++c) *p++ = DataAt(c, x, y);
        }
      written = out->write_scanlines(y0, y1, 0, OIIO::TypeDesc::FLOAT, rows.data());
    }
  }
  if (!written || !out->close()) throw std::runtime_error("cannot write " + path.string());
}

// Every kind's frames, made on all cores.
void MakeFrames() {
  const Photo photo;
  for (const Kind& kind : kKinds) {
    fs::remove_all(kRoot / kind.name);
    fs::create_directories(kRoot / kind.name / "in");
  }
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  // Each thread holds one frame of floats.
  for (unsigned t = 0; t < std::min(Workers(), 8u); ++t)
    threads.emplace_back([&] {
      for (int frame; (frame = next++) < Frames();) {
        const std::vector<float> rgba = MakeFrame(photo, frame);
        for (const Kind& kind : kKinds) WriteFrame(kind, FramePath(kind, "in", frame), rgba);
      }
    });
  for (std::thread& t : threads) t.join();
}

// The program started with its output and errors in `log`; its process id.
pid_t Start(const std::vector<std::string>& arguments, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) throw std::runtime_error("cannot run " + arguments.front());
  return pid;
}

bool Succeeded(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh folder for the results; the files in it afterwards and their bytes.
fs::path EmptyFolder(const Kind& kind, const std::string& name) {
  const fs::path folder = kRoot / kind.name / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::uintmax_t BytesIn(const fs::path& folder, int& files) {
  std::uintmax_t bytes = 0;
  files = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] != '.') bytes += entry.file_size(), ++files;
  return bytes;
}

// `run(out, log)` makes every frame's result in the fresh folder `out`, its programs' words going
// to `log`, and says whether they all succeeded: its seconds, or a negative number with the
// reason in `why`.
template <class Run>
double Timed(const Kind& kind, const std::string& who, std::uintmax_t& bytes, std::string& why,
             Run run) {
  const fs::path out = EmptyFolder(kind, who);
  const fs::path log = kRoot / kind.name / (who + ".log");
  fs::remove(log);
  const auto start = Clock::now();
  const bool ok = run(out, log);
  const double seconds = Seconds(start);
  int files = 0;
  bytes = BytesIn(out, files);
  if (!ok || files != Frames()) {
    why = who + " failed (see " + log.string() + ")";
    return -1;
  }
  return seconds;
}

// One bandkey run over the folder.
double TimeBandkey(const Kind& kind, std::uintmax_t& bytes, std::string& why) {
  return Timed(kind, "bandkey", bytes, why, [&](const fs::path& out, const fs::path& log) {
    return Succeeded(
        Start({gBandkey, "render", (kRoot / kind.name / "in").string(), "-o", out.string() + "/",
               "--jobs", std::to_string(Workers()), "--black-point", "60", "--white-point", "200",
               "--black-softness", "30", "--white-softness", "30"},
              log));
  });
}

// oiiotool on every frame, as many at once as bandkey has workers.
double TimeOiiotool(const Kind& kind, std::uintmax_t& bytes, std::string& why) {
  return Timed(kind, "oiiotool", bytes, why, [&](const fs::path&, const fs::path& log) {
    std::vector<pid_t> running;
    bool ok = true;
    for (int frame = 0; frame < Frames(); ++frame) {
      if (running.size() == Workers()) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        running.erase(std::find(running.begin(), running.end(), done));
      }
      std::vector<std::string> arguments = {"oiiotool", "--threads",
                                            "1",        "--native",
                                            "-iconfig", "oiio:UnassociatedAlpha",
                                            "1",        FramePath(kind, "in", frame).string()};
      arguments.insert(arguments.end(), kind.compression.begin(), kind.compression.end());
      arguments.insert(arguments.end(), {"-o", FramePath(kind, "oiiotool", frame).string()});
      running.push_back(Start(arguments, log));
    }
    for (const pid_t pid : running) ok = Succeeded(pid) && ok;
    return ok;
  });
}

void Folder(benchmark::State& state, const Kind& kind) {
  std::vector<double> bandkey, oiiotool;
  std::uintmax_t bandkeyBytes = 0, oiiotoolBytes = 0;
  bool bandkeyFirst = true;
  for (auto _ : state) {
    std::string why;
    double b = 0, o = 0;
    try {
      // Each goes first in turn, so that neither always meets the other's dirty pages.
      if (bandkeyFirst) b = TimeBandkey(kind, bandkeyBytes, why);
      if (b >= 0) o = TimeOiiotool(kind, oiiotoolBytes, why);
      if (!bandkeyFirst && o >= 0) b = TimeBandkey(kind, bandkeyBytes, why);
    } catch (const std::exception& e) {
      why = e.what();
      b = -1;
    }
    bandkeyFirst = !bandkeyFirst;
    if (b < 0 || o < 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(b);
    bandkey.push_back(b);
    oiiotool.push_back(o);
  }
  const double frames = Frames();
  state.counters["bandkey_fps"] = frames / Median(bandkey);
  state.counters["oiiotool_fps"] = frames / Median(oiiotool);
  state.counters["ratio"] = Median(bandkey) / Median(oiiotool);
  state.counters["bandkey_MB"] = static_cast<double>(bandkeyBytes) / 1e6;
  state.counters["oiiotool_MB"] = static_cast<double>(oiiotoolBytes) / 1e6;
  fs::remove_all(kRoot / kind.name / "bandkey");
  fs::remove_all(kRoot / kind.name / "oiiotool");
}

// Keeps each run by name for the table at the end, and whether one ended in an error.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      failed = failed || run.error_occurred;
      if (!run.error_occurred) results[run.run_name.function_name] = run;
    }
  }
  std::map<std::string, Run> results;
  bool failed = false;
};

void PrintTable(TableReporter& reporter) {
  std::printf("\nFiles: %d frames of %d x %d, %u workers on %u cores, medians of %d runs\n",
              Frames(), kWidth, kHeight, Workers(), Workers(), kRuns);
  std::printf("%-10s %12s %13s %7s %11s %12s %11s %13s\n", "file", "bandkey fps", "oiiotool fps",
              "ratio", "bandkey MB", "oiiotool MB", "before fps", "before ratio");
  for (const Kind& kind : kKinds) {
    const auto found = reporter.results.find(std::string("files/") + kind.name);
    if (found == reporter.results.end()) continue;
    auto c = found->second.counters;
    std::printf("%-10s %12.2f %13.2f %7.2f %11.0f %12.0f", kind.name, double(c["bandkey_fps"]),
                double(c["oiiotool_fps"]), double(c["ratio"]), double(c["bandkey_MB"]),
                double(c["oiiotool_MB"]));
    // Kinds added since have no figure of before.
    if (const auto before = kBefore.find(kind.name); before != kBefore.end())
      std::printf(" %11.2f %13.2f\n", before->second.fps, before->second.ratio);
    else
      std::printf(" %11s %13s\n", "-", "-");
  }
  std::printf(
      "ratio: bandkey's time over oiiotool's, the floor (the goal: at most 1.2). before: main at "
      "49f9e1d, measured once where this was written (15 cores), not in this run.\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--bandkey=", 0) == 0) gBandkey = argv[i] + 10;
  try {
    if (!Succeeded(Start({"oiiotool", "--version"}, "/dev/null")))
      throw std::runtime_error("oiiotool is missing (scripts/install-deps test installs it)");
    MakeFrames();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "files_bench: %s\n", e.what());
    return 1;
  }
  for (const Kind& kind : kKinds)
    benchmark::RegisterBenchmark((std::string("files/") + kind.name).c_str(),
                                 [&kind](benchmark::State& s) { Folder(s, kind); })
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  benchmark::Shutdown();
  fs::remove_all(kRoot);
  return reporter.failed ? 1 : 0;
}
