// The render pass: keys the input into the output and counts the histogram in one walk.
#pragma once

#include "bandkey/abi/records.h"
#include "render/key_table.h"

namespace bandkey {

i32 RenderPass8(CallInRecord* in, CallOutRecord* out, ParamRecord** params, KeyTable8& table,
                PixelWorld* output);
i32 RenderPass16(CallInRecord* in, CallOutRecord* out, ParamRecord** params, KeyTable16& table,
                 PixelWorld* output);

}  // namespace bandkey
