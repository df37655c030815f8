#include "process/say.h"

#include <cstdio>

#include "system/messages.h"

namespace cli {

using namespace engine;

void Say(std::string_view text) {
  std::fprintf(stderr, "bandkey: %s\n", Printable(text).c_str());
}

}  // namespace cli
