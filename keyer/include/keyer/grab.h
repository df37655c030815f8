// What a click on Bandkey's control grabbed, as the module notes it in the event record's
// continuation slots for the drags that follow: slot 0 is 1 for a handle and 0 for the band;
// for a handle, slot 1 says which.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bandkey/abi/control_event.h"

namespace keyer {

enum class GrabKind { Nothing, Band, Handle };

// The handles in the order slot 1 counts them.
enum HandleIndex : std::int64_t {
  HandleBlackPoint = 0,
  HandleWhitePoint = 1,
  HandleBlackSoftness = 2,
  HandleWhiteSoftness = 3,
};

struct Grab {
  GrabKind kind = GrabKind::Nothing;
  std::int64_t handle = 0;  // slot 1, for a handle
};

// Nothing when the click asked for no drag, or the slots name no mode.
Grab GrabOf(const bandkey::ControlEvent& click);

// "the band", "the black point handle", ...; "an unknown handle" for a slot 1 out of range.
std::string GrabName(const Grab& grab);

// What a user names to grab, in the handles' order, then the band.
inline constexpr std::string_view kGrabNames[] = {"black-point", "white-point", "black-softness",
                                                  "white-softness", "band"};
// The handle or the band by one of those names; nothing for any other.
std::optional<Grab> GrabByName(std::string_view name);

}  // namespace keyer
