// Writes the registration resource's bytes to a file, for the Windows resource script to
// include. Built with the build machine's own compiler, so the bytes come from the same table
// as the Linux section.
#include <cstdio>

#include "pipl.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const auto& bytes = bandkey::pipl::Resource;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "%s: cannot write the resource\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
