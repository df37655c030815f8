/*
 * Puts the key values into the effect, renders through the host, then reads back the histogram
 * left in the sequence data.
 */
#include "keyer/render.h"

namespace keyer {

RenderResult Render(hostsim::Effect& effect, hostsim::Image& input, hostsim::Image& output,
                    const KeyValues& values) {
  SetValues(effect, values);
  // The host's result fills the base part; the histogram stays empty until the render has run and
  // there are counts to read.
  RenderResult result{hostsim::Render(effect, input, output), std::nullopt};
  result.histogram = ReadHistogram(effect);
  return result;
}

std::int64_t BinTotal(const RenderResult& result) {
  return result.histogram ? result.histogram->Total() : 0;
}

std::string RenderFailure(const RenderResult& result, const hostsim::Effect& effect) {
  return "the module could not render it (code " + std::to_string(result.code) + ")" +
         (effect.ReturnMessage().empty() ? "" : ": " + effect.ReturnMessage());
}

}  // namespace keyer
