/*
 * Finds a control's handles by letting it draw and reading the squares from its last themed path,
 * then picks the point at which to take hold of a handle or the band.
 */
#include "keyer/handles.h"

#include <cmath>
#include <vector>

namespace keyer {

namespace {

// Keeps the last path drawn in the theme's style.
class ThemedPaths : public hostsim::DrawingBackEnd {
 public:
  void DrawThemedPath(const hostsim::PathData& path, std::uint8_t) override { last = path; }
  hostsim::PathData last;
};

// Adding as doubles avoids integer overflow. Halfway(-3, 0) is floor(-1.5) = -2, where integer
// division would give -1.
std::int32_t Halfway(std::int32_t a, std::int32_t b) {
  // Towards the lower value for odd sums, also below 0.
  return static_cast<std::int32_t>(std::floor((static_cast<double>(a) + b) / 2));
}

}  // namespace

std::optional<std::array<Point, 4>> HandleCentres(hostsim::ControlHost& control) {
  ThemedPaths paths;
  control.Draw(paths);
  if (paths.last.size() != 4) return std::nullopt;
  std::array<Point, 4> centres;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const hostsim::PathSegment& square = paths.last[i];
    if (square.kind != hostsim::PathSegment::Rectangle) return std::nullopt;
    // Rounded down to a whole pixel: a square at 10 that is 7 wide has its centre at floor(13.5) =
    // 13.
    centres[i] = {static_cast<std::int32_t>(std::floor(square.x + square.width / 2)),
                  static_cast<std::int32_t>(std::floor(square.y + square.height / 2))};
  }
  return centres;
}

Point GrabPoint(const std::array<Point, 4>& centres, const Grab& grab) {
  if (grab.kind == GrabKind::Handle && grab.handle >= 0 && grab.handle < 4)
    return centres[static_cast<std::size_t>(grab.handle)];
  // The band, and any handle index out of range, gets a point midway between the black and white
  // points across, and between the black point and black softness handles down.
  const Point black = centres[HandleBlackPoint], white = centres[HandleWhitePoint];
  const Point lower = centres[HandleBlackSoftness];
  return {Halfway(black.h, white.h), Halfway(black.v, lower.v)};
}

}  // namespace keyer
