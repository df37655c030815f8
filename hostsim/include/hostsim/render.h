// Rendering through the module as the host does it: the input layer and the parameter values go
// into the records, `Render` goes through the entry point, and what came back is collected.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/image.h"

namespace hostsim {

struct RenderResult {
  std::int32_t code = 0;
  std::uint32_t flags = 0;  // the CallOutRecord's Flags after the call
  // The histogram store as the render left it; empty when there is no sequence data.
  std::optional<std::array<std::int32_t, 256>> bins;
  bool valid = false;
  std::vector<ProgressCall> progress;  // the calls made during this render
};

// Renders `input` into `output` (whose contents stay wherever the module does not write). The
// depth the module sees is the output's; the input layer's world is passed as it is.
RenderResult Render(Effect& effect, Image& input, Image& output, const ParamValues& values);

// The sum of the bins, for a quick check of how many pixels were counted.
std::int64_t BinTotal(const RenderResult& result);

}  // namespace hostsim
