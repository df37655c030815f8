#include "module_file.h"

#include <filesystem>
#include <mutex>

#include "errors.h"
#include "keyer/module_path.h"

namespace bandkey_python {

namespace fs = std::filesystem;

std::string ModulePath() {
  // Any address inside this shared object names its file.
  return keyer::FindModule(hostsim::LibraryFolder(reinterpret_cast<const void*>(&ModulePath)));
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
      // Assigned only when the constructor succeeds. After a failure `module` is still null, so
      // the next call tries again, and the lock keeps two threads from both loading it.
      module = new hostsim::Module(path);
    } catch (const std::exception& e) {
      throw Failure(e.what());
    }
  }
  return *module;
}

}  // namespace bandkey_python
