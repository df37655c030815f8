/*
 * Runs one render command on an effect and returns its code, its output flags and the progress
 * calls made during it.
 */
#include "hostsim/render.h"

namespace hostsim {

RenderResult Render(Effect& effect, Image& input, Image& output) {
  effect.Param(kInputLayer).u.World = input.World();
  bandkey::PixelWorld world = output.World();

  // Marks where this render's progress calls begin in the effect's running list.
  const std::size_t progressBefore = effect.ProgressCalls().size();
  RenderResult result;
  result.code = effect.Call(bandkey::HostCommand::Render, nullptr, &world);
  result.flags = effect.Out().Flags;
  const auto& calls = effect.ProgressCalls();
  result.progress.assign(calls.begin() + static_cast<std::ptrdiff_t>(progressBefore), calls.end());
  return result;
}

}  // namespace hostsim
