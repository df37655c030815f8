// A render with Bandkey's key values, and the histogram it left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hostsim/image.h"
#include "hostsim/render.h"
#include "keyer/histogram.h"
#include "keyer/parameters.h"

namespace keyer {

struct RenderResult : hostsim::RenderResult {
  std::optional<Histogram> histogram;  // nothing when there is no store
};

// The values put into the effect's records, then hostsim::Render.
RenderResult Render(hostsim::Effect& effect, hostsim::Image& input, hostsim::Image& output,
                    const KeyValues& values);

// Why a render failed, as every tool says it: the module's code and its message, if any.
std::string RenderFailure(const RenderResult& result, const hostsim::Effect& effect);

// The sum of the bins (0 without a store), for a quick check of how many pixels were counted.
std::int64_t BinTotal(const RenderResult& result);

}  // namespace keyer
