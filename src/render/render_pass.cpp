#include "render/render_pass.h"

namespace bandkey {

// Placeholder until the keying render lands.
i32 RenderPass8(CallInRecord*, CallOutRecord*, ParamRecord**, KeyTable8&, PixelWorld*) {
  return ErrNone;
}
i32 RenderPass16(CallInRecord*, CallOutRecord*, ParamRecord**, KeyTable16&, PixelWorld*) {
  return ErrNone;
}

}  // namespace bandkey
