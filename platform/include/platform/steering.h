// How a host stand-in decides what the imported host functions do on its thread: what the
// exception translator returns and whether a linear shader comes back.
#pragma once

#include <exception>

#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/host_functions.h"

namespace platform {

// Returned by the translator on a thread that no host steers.
inline constexpr long kUnsteeredTranslation = -1;

struct Steering {
  void* context = nullptr;
  long (*translate)(void* context, std::exception& exception) = nullptr;
  corvui::penrig::LinearShaderInterface* (*newLinearShader)(
      void* context, const corvui::penrig::SupplierInterface* supplier,
      const corvcore::geom::PointT<float>& start, const corvcore::geom::PointT<float>& end,
      const corvui::penrig::ColorRGBA& startColour,
      const corvui::penrig::ColorRGBA& endColour) = nullptr;
};

// Steers the calling thread (null: nobody does); gives the previous steering back. Without
// steering the translator gives kUnsteeredTranslation and no shader comes back.
BANDKEY_PLATFORM_API const Steering* SteerThisThread(const Steering* steering);

}  // namespace platform
