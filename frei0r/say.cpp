#include "say.h"

#include <cstdio>

namespace bandkey_frei0r {

void Say(const std::string& text) noexcept {
  try {
    const std::string line = "bandkey frei0r plug-in: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // Without the memory for the line, nothing can be said.
  }
}

}  // namespace bandkey_frei0r
