// The run-time paths of every program and library the build links, read from their dynamic
// sections as the loader reads them: no entry may send the loader to the folder a program is run
// in, as an empty entry or a relative one does.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::span<const unsigned char>;

struct DynamicPaths {
  std::vector<std::string> runpath;  // DT_RUNPATH's entries, in order
  std::vector<std::string> rpath;    // DT_RPATH's
  bool operator==(const DynamicPaths&) const = default;
};

// A whole path splits at every colon, so that empty entries stay; the empty path has none.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> entries;
  if (path.empty()) return entries;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = path.find(':', from);
    entries.push_back(path.substr(from, colon - from));
    if (colon == std::string::npos) return entries;
    from = colon + 1;
  }
}

// Copies a T at `offset` if the bytes hold all of it.
template <typename T>
std::optional<T> ReadAt(Bytes bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The file offset of a virtual address, through the loadable segment that holds it.
std::optional<std::uint64_t> FileOffset(const std::vector<Elf64_Phdr>& segments,
                                        std::uint64_t address) {
  for (const Elf64_Phdr& s : segments)
    if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz)
      return s.p_offset + (address - s.p_vaddr);
  return std::nullopt;
}

// The paths of a 64-bit little-endian ELF file, through its program headers as the loader finds
// them; nullopt with `error` said for anything else or anything that does not fit the bytes.
std::optional<DynamicPaths> ParseDynamicPaths(Bytes bytes, std::string& error) {
  const auto fail = [&](const char* why) -> std::optional<DynamicPaths> {
    error = why;
    return std::nullopt;
  };
  const std::optional<Elf64_Ehdr> header = ReadAt<Elf64_Ehdr>(bytes, 0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return fail("not an ELF file");
  if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_ident[EI_DATA] != ELFDATA2LSB)
    return fail("not a 64-bit little-endian ELF file");
  if (header->e_phentsize != sizeof(Elf64_Phdr)) return fail("program headers of another size");

  std::vector<Elf64_Phdr> segments;
  std::optional<Elf64_Phdr> dynamic;
  for (std::uint64_t i = 0; i < header->e_phnum; ++i) {
    const auto segment = ReadAt<Elf64_Phdr>(bytes, header->e_phoff + i * sizeof(Elf64_Phdr));
    if (!segment) return fail("the program headers run past the end of the file");
    segments.push_back(*segment);
    if (segment->p_type == PT_DYNAMIC) dynamic = segment;
  }
  // A file without a dynamic segment (a static program) has no run-time path.
  if (!dynamic) return DynamicPaths{};
  if (dynamic->p_offset > bytes.size() || bytes.size() - dynamic->p_offset < dynamic->p_filesz)
    return fail("the dynamic segment runs past the end of the file");

  std::optional<std::uint64_t> strtab, strsz, runpath, rpath;
  for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic->p_filesz; at += sizeof(Elf64_Dyn)) {
    const Elf64_Dyn entry = *ReadAt<Elf64_Dyn>(bytes, dynamic->p_offset + at);
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_STRTAB) strtab = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) strsz = entry.d_un.d_val;
    if (entry.d_tag == DT_RUNPATH) runpath = entry.d_un.d_val;
    if (entry.d_tag == DT_RPATH) rpath = entry.d_un.d_val;
  }
  if (!runpath && !rpath) return DynamicPaths{};
  if (!strtab || !strsz) return fail("a run-time path without a string table");
  const std::optional<std::uint64_t> table = FileOffset(segments, *strtab);
  if (!table || *table > bytes.size() || bytes.size() - *table < *strsz)
    return fail("the string table lies outside the file");
  const Bytes strings = bytes.subspan(*table, *strsz);

  DynamicPaths paths;
  const std::pair<std::optional<std::uint64_t>, std::vector<std::string>*> wanted[] = {
      {runpath, &paths.runpath}, {rpath, &paths.rpath}};
  for (const auto& [offset, entries] : wanted) {
    if (!offset) continue;
    if (*offset >= strings.size()) return fail("a run-time path outside the string table");
    const auto* first = reinterpret_cast<const char*>(strings.data()) + *offset;
    const std::size_t length = strnlen(first, strings.size() - *offset);
    if (length == strings.size() - *offset) return fail("a run-time path that does not end");
    *entries = SplitPath(std::string(first, length));
  }
  return paths;
}

std::optional<std::vector<unsigned char>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

std::optional<DynamicPaths> ReadDynamicPaths(const std::string& path, std::string& error) {
  const std::optional<std::vector<unsigned char>> bytes = ReadFile(path);
  if (!bytes) {
    error = "cannot be read";
    return std::nullopt;
  }
  return ParseDynamicPaths(*bytes, error);
}

// An entry the loader resolves without the current folder: absolute, or from $ORIGIN (a name
// such as $ORIGINAL is no substitution, and so a relative path).
bool AnchoredEntry(const std::string& entry) {
  if (entry.starts_with('/')) return true;
  for (const std::string origin : {"$ORIGIN", "${ORIGIN}"})
    if (entry.starts_with(origin) && (entry.size() == origin.size() || entry[origin.size()] == '/'))
      return true;
  return false;
}

std::vector<std::string> LooseEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> loose;
  for (const std::string& entry : entries)
    if (!AnchoredEntry(entry)) loose.push_back(entry);
  return loose;
}

TEST(RunPaths, EmptyAndRelativeEntriesAreLoose) {
  const struct {
    const char* path;
    std::vector<std::string> loose;
  } cases[] = {
      {"", {}},
      {"/usr/lib", {}},
      {"$ORIGIN", {}},
      {"$ORIGIN/../lib/bandkey/plug-ins:$ORIGIN", {}},
      {"${ORIGIN}/lib:/opt/lib", {}},
      {"/build/release:", {""}},
      {":/build/release", {""}},
      {"/a::/b", {""}},
      {"/build/release:::", {"", "", ""}},
      {"lib", {"lib"}},
      {"./lib:../lib", {"./lib", "../lib"}},
      {"$ORIGINAL/lib", {"$ORIGINAL/lib"}},
      {"$LIB/bandkey", {"$LIB/bandkey"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"");
    EXPECT_EQ(LooseEntries(SplitPath(c.path)), c.loose);
  }
}

// Libraries linked here with paths of their own, to show the reader finds what the loader would.
TEST(RunPaths, TheReaderFindsWhatTheLinkerWrote) {
  const struct {
    const char* file;
    DynamicPaths expected;
  } cases[] = {
      {BANDKEY_FIXTURE_RUNPATH, {{"/nowhere", "", "lib"}, {}}},
      {BANDKEY_FIXTURE_RPATH, {{}, {"/nowhere", ""}}},
      {BANDKEY_FIXTURE_NO_PATH, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    const std::optional<DynamicPaths> paths = ReadDynamicPaths(c.file, error);
    ASSERT_TRUE(paths.has_value()) << error;
    EXPECT_EQ(paths->runpath, c.expected.runpath);
    EXPECT_EQ(paths->rpath, c.expected.rpath);
  }
}

TEST(RunPaths, FilesThatAreNotWholeElfFilesAreErrors) {
  std::string error;
  EXPECT_FALSE(ReadDynamicPaths(BANDKEY_BINARY_DIR "/no such file", error).has_value());
  EXPECT_EQ(error, "cannot be read");
  const std::string text = "#!/bin/sh\necho not a library\n";
  EXPECT_FALSE(ParseDynamicPaths(
                   Bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size()), error)
                   .has_value());
  EXPECT_EQ(error, "not an ELF file");

  // Cut short anywhere, a library is an error or reads as the whole of it does; never a read
  // past the bytes (AddressSanitizer watches).
  const std::optional<std::vector<unsigned char>> whole = ReadFile(BANDKEY_FIXTURE_RUNPATH);
  ASSERT_TRUE(whole.has_value());
  const std::optional<DynamicPaths> expected = ParseDynamicPaths(*whole, error);
  ASSERT_TRUE(expected.has_value()) << error;
  int errors = 0;
  for (std::size_t size = 0; size < whole->size(); ++size) {
    const std::optional<DynamicPaths> cut = ParseDynamicPaths(Bytes(whole->data(), size), error);
    if (!cut) {
      ++errors;
      continue;
    }
    EXPECT_EQ(*cut, *expected) << "cut to " << size << " bytes";
  }
  EXPECT_GT(errors, 0);
}

std::vector<std::string> LinkedFiles() {
  std::vector<std::string> files;
  std::ifstream in(BANDKEY_LINKED_FILES);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) files.push_back(line);
  return files;
}

TEST(RunPaths, TheBuildsFilesLoadNothingFromTheCurrentFolder) {
  const std::vector<std::string> files = LinkedFiles();
  // The list is the build's own; these must be in it, or the test would check too little.
  std::vector<std::string> names = {"/bandkey",
                                    "/Bandkey.so",
                                    "/libbandkey_platform.so",
                                    "/tests/test_control",
                                    "/tests/test_dynamic_section",
                                    "/bandkey-check"};
#ifdef BANDKEY_FREI0R_PLUGIN_BUILT
  names.push_back("/frei0r/bandkey.so");
#endif
  for (const std::string& name : names) {
    bool listed = false;
    for (const std::string& file : files) listed = listed || file.ends_with(name);
    EXPECT_TRUE(listed) << name << " is not among the " << files.size() << " files listed in "
                        << BANDKEY_LINKED_FILES;
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::string error;
    const std::optional<DynamicPaths> paths = ReadDynamicPaths(file, error);
    ASSERT_TRUE(paths.has_value()) << error;
    EXPECT_EQ(LooseEntries(paths->runpath), std::vector<std::string>{})
        << "in its RUNPATH, an empty entry is the current folder and a relative one is found from "
           "it";
    EXPECT_EQ(LooseEntries(paths->rpath), std::vector<std::string>{})
        << "in its RPATH, an empty entry is the current folder and a relative one is found from it";
  }
}

}  // namespace
