// An opened effect with the control's host around it, for the control's tests. The key values go
// through keyer, as Bandkey's tools set them; a test that plants counts in the store, or calls
// the draw event itself, reaches into the module on purpose.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "control/draw_event.h"
#include "host/sequence.h"
#include "hostsim/control.h"
#include "keyer/parameters.h"
#include "support/module.h"

namespace control_testing {

struct Keys {
  std::int32_t black = 0;
  std::int32_t white = 255;
  std::int32_t blackSoft = 0;
  std::int32_t whiteSoft = 0;
  std::int32_t invert = 0;
  bool operator==(const Keys&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Keys& k) {
  return os << "B " << k.black << " W " << k.white << " BS " << k.blackSoft << " WS " << k.whiteSoft
            << (k.invert != 0 ? " inverted" : "");
}

class ControlFixture : public ::testing::Test {
 protected:
  ControlFixture() : control(effect) {
    effect.Open();
    control.SetFrame(0, 0);  // now the control's size is known
  }
  ~ControlFixture() override { effect.Close(); }

  void SetKeys(const Keys& k) {
    keyer::KeyValues v = keyer::ValuesOf(effect);
    v.blackPoint = k.black;
    v.whitePoint = k.white;
    v.blackSoftness = k.blackSoft;
    v.whiteSoftness = k.whiteSoft;
    v.invert = k.invert;
    keyer::SetValues(effect, v);
  }
  Keys CurrentKeys() const {
    const keyer::KeyValues v = keyer::ValuesOf(effect);
    return {v.blackPoint, v.whitePoint, v.blackSoftness, v.whiteSoftness, v.invert};
  }
  // The module's own store, for planting counts.
  bandkey::HistogramStore* Store() { return bandkey::StoreOf(effect.SequenceHandle()); }
  // The module's draw event called directly, so that its own code can be seen; the command
  // passes none on. Gives the code; `unbalanced` gets what the event left behind.
  std::int32_t DrawDirect(hostsim::DrawingBackEnd& backEnd,
                          std::vector<hostsim::Unbalanced>* unbalanced) {
    effect.PrepareRecords();
    control.Drawing().BeginEvent(&backEnd, control.Record().Context, control.Record().Frame);
    control.Record().Kind = bandkey::EventDraw;
    std::int32_t code;
    {
      hostsim::Effect::Binding bindEffect(effect);
      hostsim::DrawingBinding bindDrawing(&control.Drawing());
      code =
          bandkey::DrawEvent(&effect.In(), &effect.Out(), effect.ParamArray(), &control.Record());
    }
    *unbalanced = control.Drawing().EndEvent();
    return code;
  }
  void ExpectClean() {
    EXPECT_TRUE(effect.Problems().empty()) << testing_support::Join(effect.Problems());
  }

  hostsim::Effect effect{testing_support::TheModule()};
  hostsim::ControlHost control;
};

}  // namespace control_testing
