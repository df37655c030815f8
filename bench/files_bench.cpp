// `bandkey render` over a folder of 3840 × 2160 frames, as a compositor runs it, against other
// programs doing the same to the same files on the same CPUs. For each kind of file (8-bit PNG,
// 16-bit TIFF, half-float EXR, and a half-float EXR that carries eight channels of render data
// beside its RGBA, as a plate from a renderer does) the frames are generated first: the
// photograph stretched over the frame with a grain that differs per frame and a soft matte in
// alpha; straight in PNG and TIFF, premultiplied in EXR. The CPUs are those of the affinity
// mask (within the cgroup's quota), found as the command finds them: as many workers as CPUs,
// twice as many frames (at most 32). Then, in rounds, each contender makes every frame's result
// in a fresh folder:
//   bandkey   one `bandkey render` of the folder with a worker per CPU: the key multiplied into
//             alpha (luminance, black point 60, white point 200, softnesses 30), the rest of the
//             file kept, the straight colour keyed in a premultiplied EXR.
//   oiiotool  the floor: a copy of each frame with no processing, as many at once as workers, one
//             thread each, alpha read as stored (no premultiplying on the way), every channel
//             kept, written with the compression bandkey's default asks for.
//   ffmpeg    colorchannelmixer puts the luma (0.299, 0.587, 0.114, the module's weights) into
//             alpha and lut ramps it by the same key curve: alpha becomes the key, not the key
//             times the stored alpha, and the colour is keyed as stored (premultiplied in EXR).
//             One ffmpeg per worker over a shard of consecutive frames, one thread each, which
//             was the faster (4.6 s against 5.4 s for 14 EXR frames on 7 CPUs with one ffmpeg
//             of -threads 7 -filter_threads 7; about the same for PNG). PNG at zlib level 1 with
//             the up filter; TIFF deflate at zlib's default level (its encoder has no setting),
//             without a predictor, in one strip; EXR half, ZIP of 16 rows, its encoder's level
//             (none to set), the key done in 16 bits (lut takes no floats). Left out of the EXR
//             with data channels: its reader keeps R, G, B and A alone.
//   magick    ImageMagick's convert per frame, as many at once as workers, `-limit thread 1`,
//             which was the faster (its OpenMP threads over one frame at a time took 10.2 s for
//             14 PNG frames on 7 CPUs, against 1.7 s): a copy of the image made grey by luma
//             (Rec601Luma), mapped through a 256-entry table of the key curve (-clut) and copied
//             into alpha (CopyOpacity), so alpha is the key as with ffmpeg. PNG at zlib level 1
//             with the up filter, RGBA 8 bits; TIFF deflate at level 1 with the horizontal
//             predictor (-quality 10), unassociated alpha; EXR half, ZIP, OpenEXR's default
//             level. Left out of the EXR with data channels: it keeps R, G, B and A alone.
// A contender that is not installed is left out with a note. Each round runs them in another
// order (rotated by one each round, and backwards every other round), so a change in the
// machine's load touches them alike and none always follows the same one. Every run must make
// every frame, and in the first round each contender's first frame is read back to see that its
// alpha is what it should have made (the key, the key times the stored alpha, or the stored
// alpha for the copy), so that none is timed doing less than it claims. The figures are frames
// per second of the median run and, per contender, the median over the rounds of its time over
// bandkey's in the same round (above 1: bandkey is faster).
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
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "statistics.h"
#include "system/cores.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Median;
using Arguments = std::vector<std::string>;

constexpr int kWidth = 3840, kHeight = 2160;
constexpr int kRuns = 5;
const fs::path kRoot = BANDKEY_BENCH_DIR "/files";
std::string gBandkey = BANDKEY_BINARY_PATH;

// The key every contender applies: bandkey's settings, and the curve they make on 0-255.
const Arguments kBandkeyKey = {"--black-point",    "60", "--white-point",    "200",
                               "--black-softness", "30", "--white-softness", "30"};
constexpr float kKeyA = 30, kKeyB = 60, kKeyC = 200, kKeyD = 230;

float KeyCurve(float value255) {
  return std::clamp(
      std::min((value255 - kKeyA) / (kKeyB - kKeyA), (kKeyD - value255) / (kKeyD - kKeyC)), 0.0f,
      1.0f);
}

struct Kind {
  const char* name;
  const char* extension;
  OIIO::TypeDesc type;
  bool premultiplied;
  // What bandkey's default compression (fast) asks of this format's writer, for oiiotool.
  Arguments oiiotool;
  // ffmpeg's filters before the key (the pixel format it keys in), and its encoder's options;
  // nothing when it cannot key this kind.
  const char* ffmpegFilters;
  std::optional<Arguments> ffmpegOutput;
  // ImageMagick's grey of the colour as stored (it takes EXR as linear light, which Rec601Luma
  // would encode first), and its options for writing; nothing when it cannot key this kind.
  const char* magickGrey;
  std::optional<Arguments> magickOutput;
  // Channels after R, G, B and A, which the key leaves alone.
  std::vector<std::string> data = {};
};

const std::vector<Kind> kKinds = {
    {"png8",
     ".png",
     OIIO::TypeDesc::UINT8,
     false,
     {"--attrib", "png:compressionLevel", "1", "--attrib", "png:filter", "32"},
     "format=rgba,",
     Arguments{"-compression_level", "1", "-pred", "up"},
     "Rec601Luma",
     Arguments{"-define", "png:compression-level=1", "-define", "png:compression-filter=2",
               "-define", "png:color-type=6", "-depth", "8"}},
    {"tiff16",
     ".tif",
     OIIO::TypeDesc::UINT16,
     false,
     {"--compression", "zip:1"},
     "format=rgba64le,",
     Arguments{"-compression_algo", "deflate", "-pix_fmt", "rgba64le"},
     "Rec601Luma",
     Arguments{"-compress", "Zip", "-quality", "10", "-define", "tiff:alpha=unassociated", "-depth",
               "16"}},
    {"exr_half",
     ".exr",
     OIIO::TypeDesc::HALF,
     true,
     {"--compression", "zip:1"},
     "",
     Arguments{"-compression", "zip16", "-format", "half"},
     "Rec601Luminance",
     Arguments{"-compress", "Zip"}},
    {"exr_layers",
     ".exr",
     OIIO::TypeDesc::HALF,
     true,
     {"--compression", "zip:1"},
     "",
     std::nullopt,
     "",
     std::nullopt,
     {"N.x", "N.y", "N.z", "P.x", "P.y", "P.z", "Z", "id"}},
};

// Main before its file handling was made fast (49f9e1d): frames per second and ratio (then
// bandkey's time over oiiotool's), measured with this program (--bandkey=) on the machine it was
// written on, 15 cores shared with other work, on 25 December 2026. Not of this run, nor of this
// machine.
struct Before {
  double fps, ratio;
};
const std::map<std::string, Before> kBefore = {
    {"png8", {2.12, 4.98}}, {"tiff16", {2.43, 1.76}}, {"exr_half", {3.84, 1.10}}};

// As many workers as the command would take by itself: the CPUs this process may use.
unsigned Workers() {
  return engine::UsableCpus();
}

int Frames() {
  return static_cast<int>(std::min(2 * Workers(), 32u));
}

// The affinity mask's CPUs as ranges ("0-6,8").
std::string CpuList() {
  const std::vector<int> cpus = engine::AffinityList();
  std::string list;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!list.empty()) list.append(",");
    list.append(std::to_string(cpus[i]));
    if (j > i) list.append("-").append(std::to_string(cpus[j]));
    i = j + 1;
  }
  return list.empty() ? "unknown" : list;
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

// Every kind's frames, made on the CPUs this process may use.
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
pid_t Start(const Arguments& arguments, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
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

// Whether the program runs and succeeds, with what it printed; false when it is not there.
bool Runs(const Arguments& arguments, std::string& printed) {
  const fs::path log = kRoot / "probe.log";
  fs::remove(log);
  bool ok = false;
  try {
    ok = Succeeded(Start(arguments, log));
  } catch (const std::exception&) {
  }
  std::ifstream in(log);
  printed.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(log);
  return ok;
}

// The commands, `Workers()` of them running at a time; whether they all succeeded.
bool RunAll(const std::vector<Arguments>& commands, const fs::path& log) {
  std::vector<pid_t> running;
  bool ok = true;
  for (const Arguments& command : commands) {
    if (running.size() == Workers()) {
      int status = 0;
      const pid_t done = waitpid(-1, &status, 0);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      running.erase(std::find(running.begin(), running.end(), done));
    }
    running.push_back(Start(command, log));
  }
  for (const pid_t pid : running) ok = Succeeded(pid) && ok;
  return ok;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a contender's alpha should be, from a frame's stored pixel.
enum class Alpha {
  kStored,  // a copy: the stored alpha
  kKeyed,   // the key of the straight colour's luminance times the stored alpha
  kKey,     // the key of the luminance of the colour as stored
};

// Each program's arguments; nothing when a contender cannot do a kind.
using Commands = std::optional<std::vector<Arguments>>;

// Those who key the folders against bandkey, and bandkey itself first.
struct Contender {
  std::string name;
  // Why it is not run at all (not installed); empty when it is.
  std::string missing;
  Alpha alpha;
  // The commands that make every frame of `kind` in `out`, run `Workers()` at a time; nothing
  // when this contender cannot do the kind, with the reason in `why`.
  std::function<Commands(const Kind& kind, const fs::path& out, std::string& why)> commands;
};

// The input frames of a kind as a pattern ffmpeg reads ("plate.%04d.png").
std::string Pattern(const Kind& kind, const fs::path& folder) {
  return (folder / (std::string("plate.%04d") + kind.extension)).string();
}

// ffmpeg's key: luma into alpha, then the curve on it whatever the depth (val on 0 to maxval).
std::string FfmpegKey() {
  char ramp[160];
  std::snprintf(ramp, sizeof ramp,
                "maxval*clip(min((val*255/maxval-%g)/%g\\,(%g-val*255/maxval)/%g)\\,0\\,1)", kKeyA,
                kKeyB - kKeyA, kKeyD, kKeyD - kKeyC);
  return std::string("colorchannelmixer=ar=0.299:ag=0.587:ab=0.114:aa=0,lut=a='") + ramp + "'";
}

// ImageMagick's key, between its reading of the input and its writer's options.
Arguments MagickKey(const Kind& kind) {
  char curve[160];
  std::snprintf(curve, sizeof curve, "clamp(min((j*255/(h-1)-%g)/%g,(%g-j*255/(h-1))/%g))", kKeyA,
                kKeyB - kKeyA, kKeyD, kKeyD - kKeyC);
  return {"(",           "+clone",    "-alpha", "off",    "-grayscale", kind.magickGrey,
          "(",           "-size",     "1x256",  "xc:",    "-fx",        curve,
          ")",           "-clut",     ")",      "-alpha", "off",        "-compose",
          "CopyOpacity", "-composite"};
}

Commands BandkeyCommands(const Kind& kind, const fs::path& out, std::string&) {
  Arguments command = {gBandkey,
                       "render",
                       (kRoot / kind.name / "in").string(),
                       "-o",
                       out.string() + "/",
                       "--jobs",
                       std::to_string(Workers())};
  command.insert(command.end(), kBandkeyKey.begin(), kBandkeyKey.end());
  return std::vector<Arguments>{command};
}

Commands OiiotoolCommands(const Kind& kind, const fs::path& out, std::string&) {
  std::vector<Arguments> commands;
  for (int frame = 0; frame < Frames(); ++frame) {
    const fs::path in = FramePath(kind, "in", frame);
    Arguments command = {"oiiotool", "--threads", "1",
                         "--native", "-iconfig",  "oiio:UnassociatedAlpha",
                         "1",        in.string()};
    command.insert(command.end(), kind.oiiotool.begin(), kind.oiiotool.end());
    command.insert(command.end(), {"-o", (out / in.filename()).string()});
    commands.push_back(command);
  }
  return commands;
}

// A shard of consecutive frames for each worker.
Commands FfmpegCommands(const Kind& kind, const fs::path& out, std::string& why) {
  if (!kind.ffmpegOutput) {
    why = "its EXR reader keeps R, G, B and A alone";
    return std::nullopt;
  }
  std::vector<Arguments> commands;
  const int shards = static_cast<int>(Workers());
  for (int shard = 0; shard < shards; ++shard) {
    const int first = Frames() * shard / shards, end = Frames() * (shard + 1) / shards;
    if (first == end) continue;
    const std::string number = std::to_string(1001 + first);
    Arguments command = {"ffmpeg",
                         "-hide_banner",
                         "-nostdin",
                         "-loglevel",
                         "error",
                         "-y",
                         "-threads",
                         "1",
                         "-filter_threads",
                         "1",
                         "-start_number",
                         number,
                         "-i",
                         Pattern(kind, kRoot / kind.name / "in"),
                         "-frames:v",
                         std::to_string(end - first),
                         "-vf",
                         kind.ffmpegFilters + FfmpegKey()};
    command.insert(command.end(), kind.ffmpegOutput->begin(), kind.ffmpegOutput->end());
    command.insert(command.end(), {"-start_number", number, Pattern(kind, out)});
    commands.push_back(command);
  }
  return commands;
}

Commands MagickCommands(const std::string& program, const Kind& kind, const fs::path& out,
                        std::string& why) {
  if (!kind.magickOutput) {
    why = "it keeps R, G, B and A alone";
    return std::nullopt;
  }
  std::vector<Arguments> commands;
  for (int frame = 0; frame < Frames(); ++frame) {
    const fs::path in = FramePath(kind, "in", frame);
    Arguments command = {program, "-limit", "thread", "1", in.string()};
    const Arguments key = MagickKey(kind);
    command.insert(command.end(), key.begin(), key.end());
    command.insert(command.end(), kind.magickOutput->begin(), kind.magickOutput->end());
    command.push_back((out / in.filename()).string());
    commands.push_back(command);
  }
  return commands;
}

std::vector<Contender> FindContenders() {
  std::string printed;
  const auto missing = [&printed](const Arguments& version) {
    return Runs(version, printed) ? "" : "not installed";
  };
  // Debian's name for ImageMagick 6's convert first: a plain `convert` may be something else.
  std::string magick, magickMissing = "not installed";
  for (const char* program : {"convert-im6.q16", "magick", "convert"})
    if (Runs({program, "-version"}, printed) && printed.find("ImageMagick") != std::string::npos) {
      magick = program;
      magickMissing.clear();
      break;
    }
  return {
      {"bandkey", "", Alpha::kKeyed, BandkeyCommands},
      {"oiiotool", missing({"oiiotool", "--version"}), Alpha::kStored, OiiotoolCommands},
      {"ffmpeg", missing({"ffmpeg", "-version"}), Alpha::kKey, FfmpegCommands},
      {"magick", magickMissing, Alpha::kKey,
       [magick](const Kind& kind, const fs::path& out, std::string& why) {
         return MagickCommands(magick, kind, out, why);
       }},
  };
}

std::vector<Contender> gContenders;
// Per kind, why a contender left it out: "exr_layers" -> {"ffmpeg: ..."}.
std::map<std::string, std::vector<std::string>> gLeftOut;

// The bytes of the frames a run made in `folder`; whether each frame is there, not empty.
bool AllFrames(const Kind& kind, const fs::path& folder, std::uintmax_t& bytes) {
  bytes = 0;
  for (int frame = 0; frame < Frames(); ++frame) {
    std::error_code error;
    const std::uintmax_t size =
        fs::file_size(folder / FramePath(kind, "in", frame).filename(), error);
    if (error || size == 0) return false;
    bytes += size;
  }
  return true;
}

// R, G, B and A of some rows of a frame, found by name whatever the order of its channels; each
// row's pixels one after the other.
std::vector<float> SampleRows(const fs::path& path, std::vector<int>& rows) {
  // The alpha and colour as stored, not premultiplied on the way.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path.string(), &config);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.width != kWidth || spec.height != kHeight)
    throw std::runtime_error(path.string() + ": not " + std::to_string(kWidth) + " x " +
                             std::to_string(kHeight));
  int channel[4];
  for (int c = 0; c < 4; ++c) {
    channel[c] = spec.channelindex(std::string(1, "RGBA"[c]));
    if (channel[c] < 0) throw std::runtime_error(path.string() + ": no channel " + "RGBA"[c]);
  }
  std::vector<float> row(static_cast<std::size_t>(kWidth) *
                         static_cast<std::size_t>(spec.nchannels));
  std::vector<float> rgba;
  rows.clear();
  for (int y = 7; y < kHeight; y += 36) {
    if (!in->read_scanlines(0, 0, y, y + 1, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT,
                            row.data()))
      throw std::runtime_error("cannot read " + path.string());
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c)
        rgba.push_back(row[static_cast<std::size_t>(x * spec.nchannels + channel[c])]);
    rows.push_back(y);
  }
  return rgba;
}

// Whether the first frame's alpha in `folder` is what `contender` should have made of the
// input, at all but a few sampled pixels: a contender doing less would be timed unfairly. The
// key's ramps are steep (one step of luma moves it by 1/30), hence the tolerance.
bool AlphaRight(const Kind& kind, const Contender& contender, const fs::path& folder,
                std::string& why) {
  std::vector<int> rows;
  const std::vector<float> in = SampleRows(FramePath(kind, "in", 0), rows);
  const std::vector<float> out = SampleRows(folder / FramePath(kind, "in", 0).filename(), rows);
  std::size_t wrong = 0, samples = 0;
  for (std::size_t i = 0; i < in.size(); i += 4 * 7, ++samples) {
    const float* p = &in[i];
    float r = p[0], g = p[1], b = p[2];
    const float a = p[3];
    if (contender.alpha == Alpha::kKeyed && kind.premultiplied && a > 0) r /= a, g /= a, b /= a;
    const float luma = std::clamp(0.299f * r + 0.587f * g + 0.114f * b, 0.0f, 1.0f) * 255;
    float expected = a;
    if (contender.alpha == Alpha::kKeyed) expected = a * KeyCurve(luma);
    if (contender.alpha == Alpha::kKey) expected = KeyCurve(luma);
    if (std::abs(out[i + 3] - expected) > 0.06f) ++wrong;
  }
  if (wrong * 100 > samples) {
    why = contender.name + "'s alpha in " +
          (folder / FramePath(kind, "in", 0).filename()).string() +
          " is not what it should make at " + std::to_string(wrong) + " of " +
          std::to_string(samples) + " pixels";
    return false;
  }
  return true;
}

// One run of a contender over the kind's folder into a fresh folder: its seconds, or a negative
// number with the reason in `why`.
double TimeRun(const Kind& kind, const Contender& contender, const std::vector<Arguments>& commands,
               std::uintmax_t& bytes, std::string& why) {
  const fs::path out = kRoot / kind.name / contender.name;
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path log = kRoot / kind.name / (contender.name + ".log");
  fs::remove(log);
  const auto start = Clock::now();
  const bool ok = RunAll(commands, log);
  const double seconds = Seconds(start);
  if (!ok || !AllFrames(kind, out, bytes)) {
    why = contender.name + " failed or left frames out (see " + log.string() + ")";
    return -1;
  }
  return seconds;
}

// Round `round`'s order: rotated by one each round, and backwards every other round.
std::vector<std::size_t> Order(std::size_t count, int round) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < count; ++i)
    order.push_back((i + static_cast<std::size_t>(round)) % count);
  if (round % 2 == 1) std::reverse(order.begin(), order.end());
  return order;
}

void Folder(benchmark::State& state, const Kind& kind) {
  // Those who run here, bandkey first, with their commands.
  std::vector<const Contender*> running;
  std::vector<std::vector<Arguments>> commands;
  for (const Contender& contender : gContenders) {
    std::string why;
    if (!contender.missing.empty()) continue;
    const fs::path out = kRoot / kind.name / contender.name;
    if (auto made = contender.commands(kind, out, why)) {
      running.push_back(&contender);
      commands.push_back(*made);
    }
  }
  std::vector<std::vector<double>> seconds(running.size());
  std::vector<std::uintmax_t> bytes(running.size());
  int round = 0;
  for (auto _ : state) {
    std::string why;
    try {
      for (const std::size_t i : Order(running.size(), round)) {
        const double s = TimeRun(kind, *running[i], commands[i], bytes[i], why);
        if (s < 0 || (round == 0 &&
                      !AlphaRight(kind, *running[i], kRoot / kind.name / running[i]->name, why))) {
          state.SkipWithError(why.c_str());
          return;
        }
        seconds[i].push_back(s);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.SetIterationTime(seconds[0].back());
    ++round;
  }
  const double frames = Frames();
  for (std::size_t i = 0; i < running.size(); ++i) {
    const std::string& name = running[i]->name;
    state.counters[name + "_fps"] = frames / Median(seconds[i]);
    state.counters[name + "_MB"] = static_cast<double>(bytes[i]) / 1e6;
    if (i > 0) state.counters[name + "_ratio"] = Median(bench::Ratios(seconds[i], seconds[0]));
    fs::remove_all(kRoot / kind.name / name);
  }
}

// Keeps each run by name for the table at the end, and whether one ended in an error; plain
// text, without colours, as make bench's output is kept in logs.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(OO_Tabular) {}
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
  std::printf(
      "\nFiles: %d frames of %d x %d, %u workers on %u CPUs (%s, of %u here), medians of "
      "%d runs\n",
      Frames(), kWidth, kHeight, Workers(), Workers(), CpuList().c_str(),
      std::thread::hardware_concurrency(), kRuns);
  std::printf("%-10s %11s", "file", "bandkey fps");
  for (std::size_t i = 1; i < gContenders.size(); ++i)
    std::printf("  %*s fps %6s",
                static_cast<int>(std::max<std::size_t>(gContenders[i].name.size(), 4)),
                gContenders[i].name.c_str(), "ratio");
  std::printf("  %10s  %12s\n", "before fps", "before ratio");
  const auto counter = [](const benchmark::BenchmarkReporter::Run& run, const std::string& name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? std::optional<double>() : double(found->second);
  };
  std::vector<const Kind*> done;
  for (const Kind& kind : kKinds) {
    const auto found = reporter.results.find(std::string("files/") + kind.name);
    if (found == reporter.results.end()) continue;
    done.push_back(&kind);
    std::printf("%-10s %11.2f", kind.name, counter(found->second, "bandkey_fps").value_or(0));
    for (std::size_t i = 1; i < gContenders.size(); ++i) {
      const int width = static_cast<int>(std::max<std::size_t>(gContenders[i].name.size(), 4)) + 4;
      const std::optional<double> fps = counter(found->second, gContenders[i].name + "_fps");
      const std::optional<double> ratio = counter(found->second, gContenders[i].name + "_ratio");
      if (fps && ratio)
        std::printf("  %*.2f %6.2f", width, *fps, *ratio);
      else
        std::printf("  %*s %6s", width, "-", "-");
    }
    // Kinds added since have no figure of before.
    if (const auto before = kBefore.find(kind.name); before != kBefore.end())
      std::printf("  %10.2f  %12.2f\n", before->second.fps, before->second.ratio);
    else
      std::printf("  %10s  %12s\n", "-", "-");
  }
  std::printf("\nMB written %11s", "bandkey");
  for (std::size_t i = 1; i < gContenders.size(); ++i)
    std::printf(" %10s", gContenders[i].name.c_str());
  std::printf("\n");
  for (const Kind* kind : done) {
    const auto& run = reporter.results.find(std::string("files/") + kind->name)->second;
    std::printf("%-10s", kind->name);
    for (const Contender& contender : gContenders) {
      const std::optional<double> mb = counter(run, contender.name + "_MB");
      if (mb)
        std::printf(" %*.0f", &contender == &gContenders[0] ? 11 : 10, *mb);
      else
        std::printf(" %*s", &contender == &gContenders[0] ? 11 : 10, "-");
    }
    std::printf("\n");
  }
  for (const Contender& contender : gContenders)
    if (!contender.missing.empty())
      std::printf("%s: left out, %s (scripts/install-deps test installs it)\n",
                  contender.name.c_str(), contender.missing.c_str());
  for (const Kind* kind : done)
    for (const std::string& note : gLeftOut[kind->name])
      std::printf("%s: %s\n", kind->name, note.c_str());
  std::printf(
      "ratio: the contender's time over bandkey's in the same round, the median of the rounds "
      "(above 1: bandkey is faster). oiiotool copies, the floor; ffmpeg and magick key (see the "
      "program's header). before: main at 49f9e1d, its fps and its time over oiiotool's (the "
      "other way round), measured once where this was written (15 cores), not in this run.\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--bandkey=", 0) == 0) gBandkey = argv[i] + 10;
  try {
    fs::create_directories(kRoot);
    gContenders = FindContenders();
    // Who leaves which kind out, said in the table.
    for (const Kind& kind : kKinds)
      for (const Contender& contender : gContenders) {
        std::string why;
        if (contender.missing.empty() && !contender.commands(kind, kRoot, why))
          gLeftOut[kind.name].push_back(contender.name + " left out: " + why);
      }
    MakeFrames();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "files_bench: %s\n", e.what());
    fs::remove_all(kRoot);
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
