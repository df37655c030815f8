/*
 * Works out from a click's continuation slots what it took hold of, and maps grabs to words and
 * names to grabs.
 */
#include "keyer/grab.h"

namespace keyer {

namespace {
constexpr std::int64_t kModeBand = 0;
constexpr std::int64_t kModeHandle = 1;
}  // namespace

Grab GrabOf(const bandkey::ControlEvent& click) {
  // This check must come first: slot 0 means the band when it is 0, so a click with cleared slots
  // would otherwise count as a grab.
  if (click.WantDrag == 0) return {};
  switch (click.ContinuationSlots[0]) {
    case kModeBand:
      return {GrabKind::Band};
    case kModeHandle:
      // The handle index is passed on unchecked; GrabName calls one it does not know "an unknown
      // handle".
      return {GrabKind::Handle, click.ContinuationSlots[1]};
    default:
      return {};
  }
}

std::string GrabName(const Grab& grab) {
  switch (grab.kind) {
    case GrabKind::Nothing:
      return "nothing";
    case GrabKind::Band:
      return "the band";
    case GrabKind::Handle:
      break;
  }
  switch (grab.handle) {
    case HandleBlackPoint:
      return "the black point handle";
    case HandleWhitePoint:
      return "the white point handle";
    case HandleBlackSoftness:
      return "the black softness handle";
    case HandleWhiteSoftness:
      return "the white softness handle";
    default:
      return "an unknown handle";
  }
}

std::optional<Grab> GrabByName(std::string_view name) {
  // kGrabNames lists the handles at their own indexes, with the band right after the last.
  for (std::int64_t i = 0; i < HandleWhiteSoftness + 1; ++i)
    if (name == kGrabNames[i]) return Grab{GrabKind::Handle, i};
  if (name == kGrabNames[HandleWhiteSoftness + 1]) return Grab{GrabKind::Band};
  return std::nullopt;
}

}  // namespace keyer
