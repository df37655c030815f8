// The frei0r plug-in as a video host loads and drives it: by dlopen, through its C functions
// only. Each frame it keys is held against the module's own render of the whole frame through
// one effect instance, so that its bands, its workers and its conversions change nothing.
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "keyer/parameters.h"
#include "keyer/render.h"
#include "support/module.h"

namespace {

// The plug-in's functions, resolved by name as ffmpeg and MLT resolve them.
struct Plugin {
  void* library = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*) = nullptr;
};

template <class F>
void Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  ASSERT_NE(function, nullptr) << name;
}

const Plugin& ThePlugin() {
  static const Plugin plugin = [] {
    Plugin p;
    p.library = dlopen(BANDKEY_FREI0R_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(p.library, nullptr) << dlerror();
    if (p.library == nullptr) return p;
    Resolve(p.library, "f0r_init", p.init);
    Resolve(p.library, "f0r_deinit", p.deinit);
    Resolve(p.library, "f0r_get_plugin_info", p.pluginInfo);
    Resolve(p.library, "f0r_get_param_info", p.paramInfo);
    Resolve(p.library, "f0r_construct", p.construct);
    Resolve(p.library, "f0r_destruct", p.destruct);
    Resolve(p.library, "f0r_set_param_value", p.set);
    Resolve(p.library, "f0r_get_param_value", p.get);
    Resolve(p.library, "f0r_update", p.update);
    return p;
  }();
  return plugin;
}

// Each test is one host session: f0r_init before, f0r_deinit after, so that the module the
// plug-in holds is let go between tests and an environment set by one is read afresh.
class Frei0r : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(plugin.library, nullptr);
    ASSERT_EQ(plugin.init(), 1);
  }
  void TearDown() override {
    if (plugin.library != nullptr) plugin.deinit();
  }
  const Plugin& plugin = ThePlugin();
};

using Frame = std::vector<std::uint32_t>;

Frame RandomFrame(unsigned width, unsigned height, unsigned seed) {
  std::mt19937 random(seed);
  Frame frame(std::size_t{width} * height);
  for (std::uint32_t& pixel : frame) pixel = static_cast<std::uint32_t>(random());
  return frame;
}

// The module's key of the whole frame through one effect instance: the host's image made
// pixel by pixel from the RGBA bytes, and only the module's alpha taken back.
Frame Reference(const Frame& frame, unsigned width, unsigned height,
                const keyer::KeyValues& values) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  hostsim::Image input(w, h, 8), output(w, h, 8);
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = bytes + 4 * (std::size_t{width} * static_cast<std::size_t>(y) +
                                            static_cast<std::size_t>(x));
      input.SetPixel(x, y, p[3], p[0], p[1], p[2]);
    }
  hostsim::Effect effect(testing_support::TheModule());
  effect.Open();
  const keyer::RenderResult result = keyer::Render(effect, input, output, values);
  EXPECT_EQ(result.code, 0);
  effect.Close();
  Frame keyed = frame;
  auto* out = reinterpret_cast<unsigned char*>(keyed.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[4 * (std::size_t{width} * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)) +
          3] = static_cast<unsigned char>(output.At(x, y, hostsim::kAlpha));
  return keyed;
}

// The first pixel that differs, for a failure's message.
std::string FirstDifference(const Frame& got, const Frame& want, unsigned width) {
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i])
      return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
  return got.size() == want.size() ? "none" : "the sizes";
}

// Sets the key's values as a host does, by frei0r index and type.
void SetValues(const Plugin& plugin, f0r_instance_t instance, const keyer::KeyValues& values) {
  const char* channel = keyer::kChannelNames[values.channel - keyer::ChannelLuminance].data();
  plugin.set(instance, &channel, 0);
  for (int param = keyer::ParamBlackPoint; param <= keyer::ParamInvert; ++param) {
    double v = keyer::ValueOf(values, param) / (param == keyer::ParamInvert ? 1.0 : 255.0);
    plugin.set(instance, &v, param - keyer::ParamChannel);
  }
}

TEST_F(Frei0r, SaysWhatItIsAndNamesItsParametersInTheOrderFfmpegPassesThem) {
  f0r_plugin_info_t info{};
  plugin.pluginInfo(&info);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, 6);
  const struct {
    const char* name;
    int type;
  } expected[] = {{"channel", F0R_PARAM_STRING},        {"black_point", F0R_PARAM_DOUBLE},
                  {"white_point", F0R_PARAM_DOUBLE},    {"black_softness", F0R_PARAM_DOUBLE},
                  {"white_softness", F0R_PARAM_DOUBLE}, {"invert", F0R_PARAM_BOOL}};
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t param{};
    plugin.paramInfo(&param, i);
    ASSERT_NE(param.name, nullptr);
    EXPECT_STREQ(param.name, expected[i].name);
    EXPECT_EQ(param.type, expected[i].type) << param.name;
    ASSERT_NE(param.explanation, nullptr);
    if (param.type == F0R_PARAM_DOUBLE) {
      EXPECT_NE(std::string(param.explanation).find("round(v × 255)"), std::string::npos);
    }
  }
  // An index it has not got leaves the host's record alone.
  for (const int index : {-1, 6, 1000}) {
    f0r_param_info_t param{"untouched", 99, nullptr};
    plugin.paramInfo(&param, index);
    EXPECT_STREQ(param.name, "untouched");
    EXPECT_EQ(param.type, 99);
  }
}

TEST_F(Frei0r, EveryValueAHostMaySetIsClampedOrFallsBackAndReadsBackAsKeyed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int index;
    double given;
    double readBack;
    bool warns;
  } numbers[] = {
      {1, 0.2, 51 / 255.0, false},   // round(51.0)
      {1, 0.5, 128 / 255.0, false},  // round(127.5): halves away from zero
      {2, 1.0 / 255 * 254.4, 254 / 255.0, false},
      {2, 1.5, 1.0, true},
      {3, -3, 0.0, true},
      {3, inf, 1.0, true},
      {4, nan, 0.0, true},  // white softness' default
      {2, nan, 1.0, true},  // white point's default
      {5, 0.49, 0.0, false},
      {5, 0.5, 1.0, false},
      {5, nan, 0.0, true},
  };
  f0r_instance_t instance = plugin.construct(16, 16);
  ASSERT_NE(instance, nullptr);
  for (const auto& c : numbers) {
    testing::internal::CaptureStderr();
    double given = c.given;
    plugin.set(instance, &given, c.index);
    const std::string said = testing::internal::GetCapturedStderr();
    double got = -1;
    plugin.get(instance, &got, c.index);
    EXPECT_DOUBLE_EQ(got, c.readBack) << "parameter " << c.index << " set to " << c.given;
    EXPECT_EQ(said.find("warning:") != std::string::npos, c.warns) << said;
  }
  const struct {
    const char* given;
    const char* readBack;
    bool warns;
  } channels[] = {{"red", "red", false},
                  {"BLUE", "blue", false},
                  {"Alpha", "alpha", false},
                  {"purple", "luminance", true},
                  {"", "luminance", true},
                  {nullptr, "luminance", false},
                  {"green\n\x1b[2J", "luminance", true}};
  for (const auto& c : channels) {
    testing::internal::CaptureStderr();
    const char* given = c.given;
    plugin.set(instance, &given, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    char* got = nullptr;
    plugin.get(instance, &got, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.readBack) << (c.given ? c.given : "(null)");
    EXPECT_EQ(said.find("warning:") != std::string::npos, c.warns) << said;
    // A host's text is said on one line, without its control characters.
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1);
  }
  plugin.destruct(instance);
}

TEST_F(Frei0r, AHostSettingTheSameBadValueEveryFrameHearsOfItOnce) {
  f0r_instance_t instance = plugin.construct(8, 8);
  ASSERT_NE(instance, nullptr);
  const char* purple = "purple";
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 5; ++frame) plugin.set(instance, &purple, 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("unknown channel \"purple\""), std::string::npos) << said;
  plugin.destruct(instance);
}

TEST_F(Frei0r, NothingAHostPassesWrongCrashesIt) {
  double value = 0.5;
  plugin.set(nullptr, &value, 1);
  plugin.get(nullptr, &value, 1);
  plugin.update(nullptr, 0, nullptr, nullptr);
  plugin.pluginInfo(nullptr);
  plugin.paramInfo(nullptr, 0);
  plugin.destruct(nullptr);
  f0r_instance_t instance = plugin.construct(8, 8);
  ASSERT_NE(instance, nullptr);
  plugin.set(instance, nullptr, 1);
  plugin.get(instance, nullptr, 1);
  plugin.set(instance, &value, 6);
  plugin.set(instance, &value, -1);
  plugin.get(instance, &value, 99);
  Frame frame = RandomFrame(8, 8, 1);
  plugin.update(instance, 0, nullptr, frame.data());
  plugin.update(instance, 0, frame.data(), nullptr);
  plugin.destruct(instance);
  // Sizes it cannot key are refused with a message, not a crash.
  for (const auto& [width, height] : {std::pair{0u, 8u}, {8u, 0u}, {70000u, 8u}, {8u, 70000u}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin.construct(width, height), nullptr) << width << " x " << height;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot key"), std::string::npos);
  }
}

TEST_F(Frei0r, AModuleThatCannotBeLoadedMakesNoInstanceAndSaysWhere) {
  ASSERT_EQ(setenv("BANDKEY_MODULE", "/nonexistent/Bandkey.so", 1), 0);
  testing::internal::CaptureStderr();
  f0r_instance_t instance = plugin.construct(8, 8);
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("BANDKEY_MODULE");
  EXPECT_EQ(instance, nullptr);
  EXPECT_NE(said.find("/nonexistent/Bandkey.so"), std::string::npos) << said;
  // A file that is no module, likewise.
  ASSERT_EQ(setenv("BANDKEY_MODULE", BANDKEY_SOURCE_DIR "/README.md", 1), 0);
  testing::internal::CaptureStderr();
  instance = plugin.construct(8, 8);
  const std::string notModule = testing::internal::GetCapturedStderr();
  unsetenv("BANDKEY_MODULE");
  EXPECT_EQ(instance, nullptr);
  EXPECT_NE(notModule.find("README.md"), std::string::npos) << notModule;
}

struct FrameCase {
  unsigned width, height;
  keyer::KeyValues values;
};

// Sizes whose rows do not split evenly into bands, a single pixel, a frame taller than wide
// with a band a row, and every channel, with invert.
const FrameCase kFrames[] = {
    {1, 1, {keyer::ChannelLuminance, 51, 204, 51, 51, 0}},
    {7, 3, {keyer::ChannelRed, 10, 100, 0, 80, 1}},
    {1921, 17, {keyer::ChannelGreen, 128, 128, 30, 30, 0}},
    {3, 1000, {keyer::ChannelBlue, 0, 255, 0, 0, 1}},
    {640, 361, {keyer::ChannelAlpha, 60, 190, 20, 5, 0}},
    {1920, 1080, {keyer::ChannelLuminance, 51, 204, 51, 51, 0}},
};

TEST_F(Frei0r, EveryFrameIsKeyedAsTheModuleKeysItWhole) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    f0r_instance_t instance = plugin.construct(c.width, c.height);
    ASSERT_NE(instance, nullptr);
    SetValues(plugin, instance, c.values);
    const Frame frame = RandomFrame(c.width, c.height, c.width * 7919 + c.height);
    const Frame want = Reference(frame, c.width, c.height, c.values);
    Frame out(frame.size(), 0xDEADBEEF);
    plugin.update(instance, 0.04, frame.data(), out.data());
    EXPECT_EQ(out, want) << FirstDifference(out, want, c.width);
    // Keyed again, in place, as some hosts ask: the same.
    Frame inPlace = frame;
    plugin.update(instance, 0.08, inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, want) << FirstDifference(inPlace, want, c.width);
    plugin.destruct(instance);
  }
}

TEST_F(Frei0r, InstancesOnSeveralThreadsKeyEachWithItsOwnValues) {
  // As MLT keys: an instance for each of its render threads, all at once, frame after frame.
  constexpr unsigned kWidth = 320, kHeight = 181;
  constexpr int kThreads = 4, kFramesEach = 12;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const FrameCase& c = kFrames[static_cast<std::size_t>(t)];
      f0r_instance_t instance = plugin.construct(kWidth, kHeight);
      if (instance == nullptr) {
        failures[static_cast<std::size_t>(t)] = "no instance";
        return;
      }
      SetValues(plugin, instance, c.values);
      for (int f = 0; f < kFramesEach; ++f) {
        const Frame frame = RandomFrame(kWidth, kHeight, static_cast<unsigned>(t * 1000 + f));
        Frame out(frame.size());
        plugin.update(instance, f / 25.0, frame.data(), out.data());
        if (out != Reference(frame, kWidth, kHeight, c.values)) {
          failures[static_cast<std::size_t>(t)] = "frame " + std::to_string(f);
          break;
        }
      }
      plugin.destruct(instance);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << "thread " << t;
}

TEST_F(Frei0r, TwoHostsInOneProcessShareTheModuleUntilTheLastEnds) {
  // ffmpeg initialises the plug-in once for each of its frei0r filters, and ends each alone.
  ASSERT_EQ(plugin.init(), 1);
  f0r_instance_t first = plugin.construct(16, 16);
  ASSERT_NE(first, nullptr);
  plugin.deinit();  // the second host ends; the first's instance keys on
  const keyer::KeyValues values{keyer::ChannelRed, 40, 200, 10, 10, 0};
  SetValues(plugin, first, values);
  const Frame frame = RandomFrame(16, 16, 5);
  Frame out(frame.size());
  plugin.update(first, 0, frame.data(), out.data());
  EXPECT_EQ(out, Reference(frame, 16, 16, values));
  plugin.destruct(first);
}

}  // namespace
