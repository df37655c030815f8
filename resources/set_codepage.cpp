// Sets the code page of every resource in a linked Windows module file. windres leaves it 0,
// while the host expects the resources of this module marked as code page 1252. Built with the
// build machine's own compiler and run after the link.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Loads a module file into memory, finds its resource tree through the headers and section table,
// overwrites one 32-bit field in each leaf, and puts the result in place of the file. Image holds
// the bytes and checks the bounds of its reads and writes, so a damaged file ends in an exception.
// SetCodePage locates the tree and hands it to Resources, whose Walk patches that same Image. main
// writes to disk only after all of this has succeeded.
class Image {
 public:
  explicit Image(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  // Assembles a little-endian value, highest byte first: 4d 5a at offset 0 with width 2 gives
  // 0x5a4d. A width above 4 would push the leading bytes out of the result.
  std::uint32_t Read(std::size_t at, int width) const {
    Need(at, std::size_t(width));
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes_[at + std::size_t(i)];
    return value;
  }
  void Write32(std::size_t at, std::uint32_t value) {
    Need(at, 4);
    for (int i = 0; i < 4; ++i) bytes_[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
  }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  void Need(std::size_t at, std::size_t width) const {
    // Compares width with the bytes left after at, since the sum at + width could wrap.
    if (at > bytes_.size() || width > bytes_.size() - at)
      throw std::runtime_error("damaged file: a read past its end at " + std::to_string(at));
  }
  std::vector<unsigned char> bytes_;
};

struct Section {
  std::uint32_t address, size, fileOffset;
};

struct Resources {
  Image& image;
  std::uint32_t start;  // file offset of the resource directory
  std::uint32_t length;
  std::vector<Section> sections;
  std::uint32_t codePage;
  int leaves = 0;

  std::size_t At(std::uint32_t offset) const {
    if (offset >= length) throw std::runtime_error("damaged resource directory");
    return std::size_t(start) + offset;
  }

  // Depths 0 to 3 are accepted, so a directory that points back to itself ends in an exception
  // instead of endless recursion.
  void Walk(std::uint32_t directory, int depth) {
    if (depth > 3) throw std::runtime_error("resource directory nested too deep");
    const std::size_t at = At(directory);
    // The 16-byte header ends with two counts, named entries and numbered ones. The 8-byte entries
    // follow in one run, so entry 2 has its target at 16 + 16 + 4 = 36.
    const std::uint32_t entries = image.Read(at + 12, 2) + image.Read(at + 14, 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint32_t target = image.Read(at + 16 + 8 * std::size_t(i) + 4, 4);
      // The high bit marks a subdirectory; without it the target is a data entry, whose third
      // 32-bit field is the code page.
      if (target & 0x80000000u) {
        Walk(target & 0x7fffffffu, depth + 1);
      } else {
        image.Write32(At(target) + 8, codePage);
        ++leaves;
      }
    }
  }
};

void SetCodePage(Image& image, std::uint32_t codePage) {
  const std::uint32_t pe = image.Read(0x3c, 4);
  if (image.Read(0, 2) != 0x5a4d || image.Read(pe, 4) != 0x4550)
    throw std::runtime_error("not a Windows module file");
  const std::uint32_t sectionCount = image.Read(pe + 6, 2);
  const std::uint32_t optionalSize = image.Read(pe + 20, 2);
  const std::size_t optional = std::size_t(pe) + 24;
  if (image.Read(optional, 2) != 0x20b) throw std::runtime_error("not a 64-bit module file");
  const std::uint32_t rva = image.Read(optional + 112 + 2 * 8, 4);
  const std::uint32_t size = image.Read(optional + 112 + 2 * 8 + 4, 4);
  if (rva == 0 || size == 0) throw std::runtime_error("the file has no resources");

  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::size_t s = optional + optionalSize + 40 * std::size_t(i);
    const Section section{image.Read(s + 12, 4), image.Read(s + 16, 4), image.Read(s + 20, 4)};
    // The first test keeps the subtraction from wrapping. With rva 0x5000, a section at address
    // 0x4000 and its data at file offset 0x3000, the tree starts at file offset 0x4000.
    if (rva < section.address || rva - section.address >= section.size) continue;
    Resources resources{image,
                        section.fileOffset + (rva - section.address),
                        std::min(size, section.size - (rva - section.address)),
                        {},
                        codePage};
    resources.Walk(0, 0);
    if (resources.leaves == 0) throw std::runtime_error("the file has no resources");
    return;
  }
  throw std::runtime_error("the resources lie in no section of the file");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE CODEPAGE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    Image image({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    in.close();
    SetCodePage(image, std::uint32_t(std::strtoul(argv[2], nullptr, 10)));
    const std::string temporary = path + ".part";
    {
      // The inner block closes this stream before the rename, and the module keeps its old bytes
      // until the new ones are written in full.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      const auto& bytes = image.Bytes();
      if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) ||
          !out.flush())
        throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
      throw std::runtime_error("cannot replace the file");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}
