#include "module_file.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "errors.h"
#include "keyer/module_path.h"

namespace bandkey_python {

namespace {

namespace fs = std::filesystem;

fs::path ExtensionFolder() {
  Dl_info info{};
  // Any address inside this shared object names its file.
  if (dladdr(reinterpret_cast<void*>(&ExtensionFolder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code error;
  const fs::path file = fs::absolute(info.dli_fname, error);
  return error ? fs::path{} : file.parent_path();
}

}  // namespace

std::string ModulePath() {
  return keyer::FindModule(ExtensionFolder().string());
}

const hostsim::Module& LoadedModule() {
  static std::mutex mutex;
  // Never unloaded: effects of other threads may still refer to it as the interpreter ends.
  static const hostsim::Module* module = nullptr;
  const std::lock_guard<std::mutex> lock(mutex);
  if (module == nullptr) {
    const std::string path = ModulePath();
    std::error_code error;
    if (!fs::exists(path, error)) throw Failure(path + ": no module there");
    try {
      module = new hostsim::Module(path);
    } catch (const std::exception& e) {
      throw Failure(e.what());
    }
  }
  return *module;
}

}  // namespace bandkey_python
