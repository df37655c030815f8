// Carries the registration resource in the ELF section ".pipl", where the host stand-in reads it
// as a host reads the resource of the Windows file.
#include "pipl.h"

namespace {

[[gnu::section(".pipl"), gnu::used]] constexpr bandkey::pipl::Bytes kPiplSection =
    bandkey::pipl::Resource;

}  // namespace
