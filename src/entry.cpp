// The module's one export: every host command arrives here and goes to its handler.
#include <new>

#include "bandkey/abi/records.h"
#include "control/event.h"
#include "host/global.h"
#include "host/parameters.h"
#include "host/sequence.h"
#include "host/text.h"
#include "render/pixel.h"
#include "render/render_pass.h"

#if defined(_WIN32)
#define BANDKEY_EXPORT __declspec(dllexport)
#else
#define BANDKEY_EXPORT __attribute__((visibility("default")))
#endif

namespace bandkey {

namespace {

i32 RenderCommand(CallInRecord* in, CallOutRecord* out, ParamRecord** params, PixelWorld* output) {
  if (output->WorldFlags & WorldFlagDeep) return RenderPass<Pixel16>(in, out, params, output);
  return RenderPass<Pixel8>(in, out, params, output);
}

i32 Dispatch(i32 command, CallInRecord* in, CallOutRecord* out, ParamRecord** params,
             PixelWorld* output, void* extra) {
  // Unsigned, so that a negative command counts as an unknown large one.
  switch (static_cast<u32>(command)) {
    case HostCommand::About:
      return AboutCommand(in, out);
    case HostCommand::GlobalSetup:
      return GlobalSetupCommand(in, out);
    case HostCommand::GlobalSetdown:
      return GlobalSetdownCommand(in, out);
    case HostCommand::ParamsSetup:
      return SetupParameters(in, out);
    case HostCommand::SequenceSetup:
    case HostCommand::SequenceResetup:
      return SetupSequenceData(in, out);
    case HostCommand::SequenceFlatten:
    case HostCommand::SequenceSetdown:
      return DisposeSequenceData(in, out);
    case HostCommand::Render:
      return RenderCommand(in, out, params, output);
    case HostCommand::Event:
      return HandleEventCommand(in, out, params, output, static_cast<ControlEvent*>(extra));
    default:
      return ErrNone;
  }
}

// Telling the user calls the host again, and a host that has just thrown may throw again.
i32 OutOfMemory(const CallInRecord* in, CallOutRecord* out) noexcept {
  try {
    if (in != nullptr && out != nullptr && in->Utilities != nullptr)
      return ReportOutOfMemory(in, out);
  } catch (...) {
  }
  return ErrMemoryFull;
}

}  // namespace

// The module raises nothing itself, but a host function may throw through it; a host cannot
// catch what comes out of a module, so everything ends here as a code.
extern "C" BANDKEY_EXPORT i32 EffectMainExtra(i32 command, CallInRecord* in, CallOutRecord* out,
                                              ParamRecord** params, PixelWorld* output,
                                              void* extra) {
  try {
    return Dispatch(command, in, out, params, output, extra);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(in, out);
  } catch (...) {
    return ErrInternal;
  }
}

}  // namespace bandkey
