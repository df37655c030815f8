// The render pass: keys the input into the output and counts the histogram in one walk.
#pragma once

#include "bandkey/abi/records.h"

namespace bandkey {

// For Pixel8 and Pixel16; the key table lives on this call's stack, so a render allocates
// nothing for it.
template <class Pixel>
i32 RenderPass(CallInRecord* in, CallOutRecord* out, ParamRecord** params, PixelWorld* output);

}  // namespace bandkey
