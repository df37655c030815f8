// Rendering through the module as the host does it: the input layer goes into its parameter
// record, `Render` goes through the entry point with the other parameters as they are, and what
// came back is collected.
#pragma once

#include <cstdint>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"

namespace hostsim {

struct RenderResult {
  std::int32_t code = 0;
  std::uint32_t flags = 0;             // the CallOutRecord's Flags after the call
  std::vector<ProgressCall> progress;  // the calls made during this render
};

// Renders `input` into `output` (whose contents stay wherever the module does not write). The
// depth the module sees is the output's; the input layer's world is passed as it is.
RenderResult Render(Effect& effect, Image& input, Image& output);

}  // namespace hostsim
