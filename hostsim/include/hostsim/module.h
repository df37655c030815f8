// A module file loaded as the host loads it: by path, with its entry point resolved by name and
// its registration resource read from the file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bandkey/abi/records.h"

namespace hostsim {

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Module {
 public:
  // Throws ModuleError naming the file and the problem.
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bandkey::EntryPointFunc Entry() const { return entry_; }
  const std::vector<std::uint8_t>& Resource() const { return resource_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  void* library_ = nullptr;
  bandkey::EntryPointFunc entry_ = nullptr;
  std::vector<std::uint8_t> resource_;
};

// The bytes of the named section of an ELF64 file; throws ModuleError if there is none.
std::vector<std::uint8_t> ReadElfSection(const std::string& path, const std::string& section);

// The folder of the running program, with its trailing separator; empty when it is unknown.
std::string ProgramFolder();

// The folder of the loaded program or library that holds `address` (a function of its own),
// alike; for a library that finds what was installed beside it.
std::string LibraryFolder(const void* address);

}  // namespace hostsim
