// Loads a frei0r plug-in as a video host does and keys one frame through it:
//   frei0r_load PLUGIN
// The frame is mid grey with a hard band around it, inverted, so every alpha must come out 0 and
// every colour as it went in. On success prints where the module and the platform library were
// mapped from ("module PATH", "platform PATH", read from /proc/self/maps), for the caller to
// hold against the tree the plug-in was installed in; any failure is said and exits 1.
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "frei0r_load: %s\n", why.c_str());
  return 1;
}

// The file a library of that name was mapped from, or empty.
std::string MappedFrom(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path != std::string::npos && line.ends_with("/" + name)) return line.substr(path);
  }
  return {};
}

template <typename Function>
bool Find(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  return function != nullptr;
}

struct Plugin {
  decltype(f0r_init)* init = nullptr;
  decltype(f0r_deinit)* deinit = nullptr;
  decltype(f0r_get_plugin_info)* info = nullptr;
  decltype(f0r_construct)* construct = nullptr;
  decltype(f0r_destruct)* destruct = nullptr;
  decltype(f0r_set_param_value)* set = nullptr;
  decltype(f0r_update)* update = nullptr;
};

// Black and white points at 0.2 and 0.8, no softness, inverted: grey 128 lies inside the band,
// so its key is 1 and the inverted key 0.
int KeyOneFrame(const Plugin& plugin) {
  constexpr unsigned kSide = 8;
  const f0r_instance_t instance = plugin.construct(kSide, kSide);
  if (instance == nullptr) return Fail("f0r_construct(8, 8) gave no instance");
  char luminance[] = "luminance";
  f0r_param_string channel = luminance;
  plugin.set(instance, &channel, 0);
  const double values[] = {0.2, 0.8, 0.0, 0.0, 1.0};
  for (int i = 0; i < 5; ++i) {
    double value = values[i];
    plugin.set(instance, &value, i + 1);
  }
  // Bytes R, G, B, A in memory, as frei0r's RGBA8888 lays them out.
  constexpr std::uint32_t kGrey = 0xff808080u;
  const std::vector<std::uint32_t> in(kSide * kSide, kGrey);
  std::vector<std::uint32_t> out(in.size(), 0x12345678u);
  plugin.update(instance, 0.0, in.data(), out.data());
  plugin.destruct(instance);
  for (const std::uint32_t pixel : out)
    if (pixel != (kGrey & 0x00ffffffu)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "%08x", pixel);
      return Fail(std::string("a pixel came out 0x") + shown + ", not 0x00808080");
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: frei0r_load PLUGIN");
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(std::string("cannot load the plug-in: ") + dlerror());
  Plugin plugin;
  if (!Find(library, "f0r_init", plugin.init) || !Find(library, "f0r_deinit", plugin.deinit) ||
      !Find(library, "f0r_get_plugin_info", plugin.info) ||
      !Find(library, "f0r_construct", plugin.construct) ||
      !Find(library, "f0r_destruct", plugin.destruct) ||
      !Find(library, "f0r_set_param_value", plugin.set) ||
      !Find(library, "f0r_update", plugin.update))
    return Fail(std::string("the plug-in lacks a frei0r function: ") + dlerror());

  if (plugin.init() != 1) return Fail("f0r_init failed");
  f0r_plugin_info_t info{};
  plugin.info(&info);
  if (info.plugin_type != F0R_PLUGIN_TYPE_FILTER || info.color_model != F0R_COLOR_MODEL_RGBA8888)
    return Fail("the plug-in is not an RGBA8888 filter");
  const int keyed = KeyOneFrame(plugin);
  // The module is mapped while an instance is open, and stays until the host ends.
  const std::string module = MappedFrom("Bandkey.so");
  const std::string platform = MappedFrom("libbandkey_platform.so");
  plugin.deinit();
  if (keyed != 0) return keyed;
  if (module.empty() || platform.empty())
    return Fail("the module or its platform library was not mapped after keying");
  std::printf("module %s\nplatform %s\n", module.c_str(), platform.c_str());
  if (dlclose(library) != 0) return Fail(std::string("cannot unload the plug-in: ") + dlerror());
  return 0;
}
