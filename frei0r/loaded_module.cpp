#include "loaded_module.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "keyer/module_path.h"

namespace bandkey_frei0r {

namespace {

struct Held {
  std::mutex mutex;
  int hosts = 0;
  std::shared_ptr<const hostsim::Module> module;
};

Held& TheHeld() {
  // Destroyed when the host unloads the plug-in, which it does only after its instances.
  static Held held;
  return held;
}

std::string ModulePath() {
  const char* named = std::getenv("BANDKEY_MODULE");
  if (named != nullptr && *named != '\0') return named;
  // Any address inside this plug-in names its file.
  return keyer::FindModule(hostsim::LibraryFolder(reinterpret_cast<const void*>(&ModulePath)));
}

}  // namespace

void HostBegins() {
  Held& held = TheHeld();
  const std::lock_guard<std::mutex> lock(held.mutex);
  ++held.hosts;
}

void HostEnds() {
  Held& held = TheHeld();
  const std::lock_guard<std::mutex> lock(held.mutex);
  // The instances still alive keep their own reference.
  if (held.hosts > 0 && --held.hosts == 0) held.module.reset();
}

std::shared_ptr<const hostsim::Module> Module() {
  Held& held = TheHeld();
  const std::lock_guard<std::mutex> lock(held.mutex);
  if (!held.module) {
    const std::string path = ModulePath();
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      throw hostsim::ModuleError(path + ": no module there (BANDKEY_MODULE names another)");
    held.module = std::make_shared<const hostsim::Module>(path);
  }
  return held.module;
}

}  // namespace bandkey_frei0r
