// Where Bandkey's control shows what a pointer can grab, found as a host sees it: in a draw
// event, the module asks the host's theme to draw one path of four squares, its handles in the
// order of HandleIndex. The band lies between the handles: from the black point's to the white
// point's, over the track between the upper and the lower row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "hostsim/control.h"
#include "keyer/grab.h"

namespace keyer {

struct Point {
  std::int32_t h = 0;
  std::int32_t v = 0;
};

// The centres of the four handles, by HandleIndex, in the host window's coordinates, from a draw
// event of `control`; nothing when the event drew no path of four squares.
std::optional<std::array<Point, 4>> HandleCentres(hostsim::ControlHost& control);

// Where a pointer goes down to grab `grab` (a handle or the band): a handle at its centre, the
// band at its middle, halfway between the black and white point handles and between the rows.
Point GrabPoint(const std::array<Point, 4>& centres, const Grab& grab);

}  // namespace keyer
