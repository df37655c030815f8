#include "hostsim/render.h"

#include "host/parameters.h"
#include "host/sequence.h"

namespace hostsim {

RenderResult Render(Effect& effect, Image& input, Image& output, const ParamValues& values) {
  effect.SetValues(values);
  effect.Param(bandkey::ParamInput).u.World = input.World();
  bandkey::PixelWorld world = output.World();

  const std::size_t progressBefore = effect.ProgressCalls().size();
  RenderResult result;
  result.code = effect.Call(bandkey::HostCommand::Render, nullptr, &world);
  result.flags = effect.Out().Flags;
  if (const bandkey::HistogramStore* store = bandkey::StoreOf(effect.SequenceHandle())) {
    std::array<std::int32_t, 256> bins;
    for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = store->Bins[i];
    result.bins = bins;
    result.valid = store->Valid == 1;
  }
  const auto& calls = effect.ProgressCalls();
  result.progress.assign(calls.begin() + static_cast<std::ptrdiff_t>(progressBefore), calls.end());
  return result;
}

std::int64_t BinTotal(const RenderResult& result) {
  std::int64_t total = 0;
  if (result.bins)
    for (std::int32_t b : *result.bins) total += b;
  return total;
}

}  // namespace hostsim
