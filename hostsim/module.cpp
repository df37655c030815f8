/*
 * Loads a module with the system's loader, finds its entry point by name and copies its
 * registration resource into memory, with one implementation for Windows and one for ELF systems.
 * On Windows the resource comes from the loaded library through the resource functions; elsewhere
 * it is read from the file's ".pipl" section before the library is loaded. A constructor either
 * sets the library, the entry point and the resource or throws ModuleError, and the destructor
 * unloads the library. The folder functions stand apart from this and answer with a path ending in
 * its separator, or an empty string when the system gives none.
 */
#include "hostsim/module.h"

#include <cstring>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>

#include "bandkey/abi/resource_layout.h"
#else
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>
#endif

namespace hostsim {

namespace {
constexpr const char* kEntryName = "EffectMainExtra";
}

#if defined(_WIN32)

namespace {

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text itself and stores its address in `text`,
  // hence the cast of a pointer to a pointer. On failure n is 0 and `text` stays null, which
  // LocalFree accepts.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 ? std::string(text, n) : "";
  LocalFree(text);
  // System messages end in a full stop and a line break, which would sit badly inside the
  // parentheses of the caller's message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return "error " + std::to_string(error) + (message.empty() ? "" : ": " + message);
}

// A host takes the module's registration resource without knowing its id: the first of its
// type. A name that is not a number lives only as long as the call, so it is copied.
struct ResourceName {
  LPSTR id = nullptr;
  std::string text;
  // Null until the callback has stored something, which is how the constructor tells that there is
  // no resource of the type.
  LPCSTR Get() const { return text.empty() ? id : text.c_str(); }
};

BOOL CALLBACK TakeFirstName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found) {
  auto* taken = reinterpret_cast<ResourceName*>(found);
  if (IS_INTRESOURCE(name))
    taken->id = name;
  else
    taken->text = name;
  // FALSE ends the enumeration, so a later name cannot overwrite the first.
  return FALSE;
}

}  // namespace

Module::Module(const std::string& path) : path_(path) {
  // The loader takes only backslashes as separators.
  std::string systemPath = path;
  for (char& c : systemPath)
    if (c == '/') c = '\\';
  HMODULE library = LoadLibraryA(systemPath.c_str());
  if (library == nullptr)
    throw ModuleError(path + ": cannot load the module (" + SystemMessage(GetLastError()) + ")");
  library_ = library;
  entry_ = reinterpret_cast<bandkey::EntryPointFunc>(
      reinterpret_cast<void*>(GetProcAddress(library, kEntryName)));
  if (entry_ == nullptr) {
    // The destructor does not run for an object whose constructor throws, so each failure after
    // loading has to unload the library itself.
    FreeLibrary(library);
    throw ModuleError(path + ": the module does not export " + kEntryName);
  }
  const char* type = bandkey::resource::ResourceType;
  ResourceName name;
  EnumResourceNamesA(library, type, &TakeFirstName, reinterpret_cast<LONG_PTR>(&name));
  HRSRC found =
      name.Get() != nullptr
          ? FindResourceExA(library, type, name.Get(), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))
          : nullptr;
  HGLOBAL loaded = found != nullptr ? LoadResource(library, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    FreeLibrary(library);
    throw ModuleError(path + ": the module has no US English " + type + " resource");
  }
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  // Copied because the locked bytes belong to the loaded library and go away with it.
  resource_.assign(begin, begin + SizeofResource(library, found));
}

Module::~Module() {
  FreeLibrary(static_cast<HMODULE>(library_));
}

std::string ProgramFolder() {
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A result equal to the buffer size means the path was cut short.
  if (n == 0 || n == MAX_PATH) return {};
  const std::string self(buffer, n);
  return self.substr(0, self.find_last_of("\\/") + 1);
}

std::string LibraryFolder(const void* address) {
  HMODULE library = nullptr;
  // UNCHANGED_REFCOUNT leaves the library's reference count alone, so there is no handle to free
  // here.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &library))
    return {};
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(library, buffer, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return {};
  const std::string self(buffer, n);
  return self.substr(0, self.find_last_of("\\/") + 1);
}

#else

std::vector<std::uint8_t> ReadElfSection(const std::string& path, const std::string& section) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ModuleError(path + ": cannot open the file");
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  const auto fail = [&](const std::string& why) { return ModuleError(path + ": " + why); };
  Elf64_Ehdr header;
  if (image.size() < sizeof header) throw fail("not an ELF file");
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw fail("not a 64-bit ELF file");
  const auto sectionAt = [&](std::size_t i) {
    Elf64_Shdr s;
    const std::size_t at = header.e_shoff + i * sizeof s;
    // The last comparison catches an offset that wrapped around in the addition and so came out
    // below the table's start.
    if (header.e_shentsize != sizeof s || at + sizeof s > image.size() || at < header.e_shoff)
      throw fail("damaged section table");
    std::memcpy(&s, image.data() + at, sizeof s);
    return s;
  };
  // A file without sections fails here too, as index 0 is not below a count of 0.
  if (header.e_shstrndx >= header.e_shnum) throw fail("damaged section table");
  const Elf64_Shdr names = sectionAt(header.e_shstrndx);
  // Subtracting from the size, rather than adding offset and length, cannot overflow once the
  // first test has passed.
  if (names.sh_offset > image.size() || names.sh_size > image.size() - names.sh_offset)
    throw fail("damaged section names");
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = sectionAt(i);
    if (s.sh_name >= names.sh_size) continue;
    const char* name = reinterpret_cast<const char*>(image.data() + names.sh_offset + s.sh_name);
    const std::size_t room = names.sh_size - s.sh_name;
    // A name with no terminating zero inside the name table is skipped, so the comparison never
    // reads past it. With a 20-byte table and a name at 17, only 3 bytes are searched.
    if (strnlen(name, room) == room || section != name) continue;
    if (s.sh_offset > image.size() || s.sh_size > image.size() - s.sh_offset)
      throw fail("section " + section + " lies outside the file");
    return {image.begin() + static_cast<std::ptrdiff_t>(s.sh_offset),
            image.begin() + static_cast<std::ptrdiff_t>(s.sh_offset + s.sh_size)};
  }
  throw fail("the module has no " + section + " section");
}

Module::Module(const std::string& path) : path_(path) {
  // Read first, so that a failure here leaves no library to close.
  resource_ = ReadElfSection(path, ".pipl");
  // A path without a slash would make dlopen search the library path instead of the file.
  const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  library_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw ModuleError(path + ": cannot load the module: " + dlerror());
  entry_ = reinterpret_cast<bandkey::EntryPointFunc>(dlsym(library_, kEntryName));
  if (entry_ == nullptr) {
    dlclose(library_);
    throw ModuleError(path + ": the module does not export " + kEntryName);
  }
}

Module::~Module() {
  dlclose(library_);
}

std::string ProgramFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminating zero and cuts a long path silently, so a full buffer counts as
  // failure.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return {};
  const std::string self(buffer, static_cast<std::size_t>(n));
  // Keeps the slash: "/opt/sim/run" gives "/opt/sim/".
  return self.substr(0, self.find_last_of('/') + 1);
}

std::string LibraryFolder(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string self = info.dli_fname;
  // A library loaded by a bare name has no folder in it: it was found from the current one.
  if (self.find('/') == std::string::npos) return {};
  // A relative name is completed with the current folder: "./a/m.so" in "/home" becomes
  // "/home/./a/m.so", whose folder is "/home/./a/".
  if (self.front() != '/') {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return {};
    self = std::string(here) + "/" + self;
  }
  return self.substr(0, self.find_last_of('/') + 1);
}

#endif

}  // namespace hostsim
