/*
 * On Windows, reads a module file's version names and then its manifest, and throws CheckFailure
 * if a required part is absent; on other systems the same function returns an empty string without
 * opening the file.
 */
#include "windows_file.h"

#include "check.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#endif

namespace wincheck {

#if defined(_WIN32)

namespace {

std::string VersionText(const std::vector<char>& block, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::string key = "\\StringFileInfo\\040904E4\\" + name;
  if (!VerQueryValueA(block.data(), key.c_str(), &value, &length) || length == 0) return {};
  // The length counts the closing zero, which the result leaves out: a name of 5 letters has
  // length 6.
  return std::string(static_cast<const char*>(value), length - 1);
}

}  // namespace

std::string VerifyWindowsFile(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data()))
    throw CheckFailure(path + ": the file has no version block");
  const std::string maker = VersionText(block, "CompanyName");
  const std::string product = VersionText(block, "ProductName");
  if (maker.empty() || product.empty())
    throw CheckFailure(path + ": the version block lacks the maker's or the product's name");

  // Mapped as data, so no code of the module runs.
  HMODULE file = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (file == nullptr) throw CheckFailure(path + ": cannot open the file for its manifest");
  // A library's manifest is resource 2 of type 24.
  HRSRC found = FindResourceA(file, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(24));
  // Each step passes a null on, so a missing resource ends as an empty manifest.
  HGLOBAL loaded = found != nullptr ? LoadResource(file, found) : nullptr;
  const char* bytes = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  // Copied because the bytes belong to the mapping that FreeLibrary ends; the tests that throw
  // come after that call, so the handle is released first.
  const std::string manifest =
      bytes != nullptr ? std::string(bytes, SizeofResource(file, found)) : "";
  FreeLibrary(file);
  if (manifest.empty()) throw CheckFailure(path + ": the file has no manifest");
  if (manifest.find("level=\"asInvoker\"") == std::string::npos)
    throw CheckFailure(path + ": the manifest does not ask for the invoker's execution level");
  // FileVersion is not required; without it the text has nothing after the product's name.
  return "version block: " + maker + ", " + product + " " + VersionText(block, "FileVersion") +
         "; manifest: asInvoker";
}

#else

std::string VerifyWindowsFile(const std::string&) {
  return {};
}

#endif

}  // namespace wincheck
