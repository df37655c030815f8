// bandkey-check: loads a module file as the host does, runs its life and writes what it did, so
// that the Windows module under wine can be compared with the Linux module on the same inputs.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "check.h"
#include "compare.h"
#include "keyer/module_path.h"
#if BANDKEY_CHECK_PHOTOS
#include "photo.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: bandkey-check inputs FOLDER [PHOTO.png...]\n"
    "         writes the test images, and each photograph at both depths, to FOLDER as PAM\n"
    "       bandkey-check run [--module FILE] INPUTS RESULTS\n"
    "         loads the module (by default the one beside this program), checks its resource,\n"
    "         runs its life, renders every INPUTS/*.pam and writes the results to RESULTS\n"
    "       bandkey-check compare EXPECTED ACTUAL\n"
    "         compares two results folders; exits 1 naming every difference\n";

// Returns 2, so a script can tell a wrong call from a failed check or a difference, which give 1.
int Usage() {
  std::cerr << kUsage;
  return 2;
}

// Returns the exit code of the process. An unknown command, or compare without exactly two
// folders, matches no branch and falls through to the last Usage call; faults leave as exceptions,
// which main turns into exit code 1.
int Main(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "inputs" && args.size() >= 2) {
    std::vector<wincheck::Sample> photos;
    for (std::size_t i = 2; i < args.size(); ++i) {
#if BANDKEY_CHECK_PHOTOS
      // cat.png gives photo-cat8 and photo-cat16; the depth in the name keeps the two images
      // apart.
      const std::string stem = std::filesystem::path(args[i]).stem().string();
      for (int depth : {8, 16})
        photos.push_back(
            {"photo-" + stem + std::to_string(depth), wincheck::ReadPhoto(args[i], depth)});
#else
      // Reached only when a photograph is named; without one, the generated samples are still
      // written.
      throw std::runtime_error(args[i] + ": photographs are read on the build machine only");
#endif
    }
    wincheck::WriteInputs(args[1], photos);
    return 0;
  }
  if (command == "run") {
    wincheck::CheckOptions options;
    // Set before the arguments are read, so that --module can replace it.
    options.module = keyer::DefaultModulePath();
    std::vector<std::string> folders;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // --module takes the next argument with it, wherever it stands among the folders; the
      // folders keep their order, inputs and then results.
      if (args[i] == "--module" && i + 1 < args.size())
        options.module = args[++i];
      else
        folders.push_back(args[i]);
    }
    if (folders.size() != 2) return Usage();
    options.inputs = folders[0];
    options.results = folders[1];
    // Throws on the first fault, so the line after it is printed only for a module that passed.
    wincheck::RunCheck(options, std::cout);
    std::cout << "check passed; results in " << options.results << "\n";
    return 0;
  }
  if (command == "compare" && args.size() == 3) {
    const std::vector<std::string> differences = wincheck::CompareResults(args[1], args[2]);
    for (const auto& d : differences) std::cerr << "differs: " << d << "\n";
    if (!differences.empty()) {
      std::cerr << differences.size() << " result file(s) of " << args[2] << " differ from "
                << args[1] << "\n";
      return 1;
    }
    std::cout << "the results of " << args[2] << " equal those of " << args[1] << "\n";
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Drops the program's own name, so that args[0] is the command.
    return Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "bandkey-check: " << e.what() << "\n";
    return 1;
  }
}
