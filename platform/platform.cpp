/*
 * Answers the host functions the module imports by passing each call to the Steering set for the
 * calling thread, or with a fixed default when there is none.
 */
#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/host_functions.h"
#include "platform/steering.h"

namespace {

// Per thread, so that two host instances on two threads steer independently.
thread_local const platform::Steering* tSteering = nullptr;

}  // namespace

namespace platform {

// Handing the returned pointer back in a later call restores the outer steering, so uses can nest.
// Only the pointer is kept: the Steering must outlive its time as the current one.
const Steering* SteerThisThread(const Steering* steering) {
  const Steering* previous = tSteering;
  tSteering = steering;
  return previous;
}

}  // namespace platform

long Zed_TranslateAndReportException(std::exception& exception) {
  // A Steering may leave one callback null; that function alone then acts as unsteered.
  if (tSteering == nullptr || tSteering->translate == nullptr)
    return platform::kUnsteeredTranslation;
  return tSteering->translate(tSteering->context, exception);
}

namespace corvui::penrig {

LinearShaderInterface* SupplierInterface::NewLinearShader(
    const corvcore::geom::PointT<float>& start, const corvcore::geom::PointT<float>& end,
    const ColorRGBA& startColour, const ColorRGBA& endColour) const {
  if (tSteering == nullptr || tSteering->newLinearShader == nullptr) return nullptr;
  return tSteering->newLinearShader(tSteering->context, this, start, end, startColour, endColour);
}

}  // namespace corvui::penrig
