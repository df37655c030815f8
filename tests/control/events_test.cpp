// Clicks and drags through the module's Event command: what is grabbed, what each pointer step
// writes, the guards, and when sequence data is made.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/event.h"
#include "control/layout.h"
#include "keyer/histogram.h"
#include "keyer/parameters.h"
#include "support/control_fixture.h"

namespace {

using namespace bandkey;
using control_testing::ControlFixture;
using control_testing::Keys;

// Marks a slot that a click did not write. A handle grab fills three slots and leaves this value
// in the fourth.
constexpr i64 kUntouched = 0x5a5a;

// The four continuation slots carry a gesture from one event to the next. A handle grab stores the
// mode, the handle's index and the pointer; a band grab stores the mode, the pointer, the black
// point and the white point.
class ControlEvents : public ControlFixture {
 protected:
  void FillSlots() {
    for (i64& slot : control.Record().ContinuationSlots) slot = kUntouched;
  }
  // Copies the slots into a vector so that a test can compare all four at once and see them
  // printed when they differ.
  std::vector<i64> Slots() {
    const i64* s = control.Record().ContinuationSlots;
    return {s[0], s[1], s[2], s[3]};
  }
};

struct ClickCase {
  const char* name;
  Keys keys;
  i32 h, v;
  std::vector<i64> slots;  // empty: the click hits nothing
};

// Hit squares are larger than the drawn handles: with black at 100 the square takes in x 98 but
// not 108, while the handle itself is 6 wide from x 100. The white handles lie one to the left of
// their value, so white 200 is centred at 202, and keys 0 and 1 put both handles in the same
// place.
TEST_F(ControlEvents, ClickGrabsAHandleOrTheBand) {
  const ClickCase cases[] = {
      {"black handle hit square's top-left corner",
       {100, 200},
       98,
       73,
       {DragHandle, 0, 98, kUntouched}},
      {"right of the black hit square: the band", {100, 200}, 108, 78, {DragBand, 108, 100, 200}},
      {"below the black hit square, above the band", {100, 200}, 100, 83, {}},
      {"coinciding handles: the lower index wins", {0, 1}, 3, 78, {DragHandle, 0, 3, kUntouched}},
      {"white handle", {100, 200}, 202, 78, {DragHandle, 1, 202, kUntouched}},
      {"black softness handle", {100, 200, 20}, 83, 90, {DragHandle, 2, 83, kUntouched}},
      {"white softness handle", {100, 200, 0, 20}, 222, 90, {DragHandle, 3, 222, kUntouched}},
      {"histogram area", {}, 100, 30, {}},
      {"band's right edge is outside", {100, 200}, 204, 84, {}},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeys(c.keys);
    FillSlots();
    // Cleared for each row, because a hit in the row before leaves it at 1 and would hide a miss
    // that wrongly asks for a drag.
    control.Record().WantDrag = 0;
    EXPECT_EQ(control.Click(c.h, c.v), 0);
    if (c.slots.empty()) {
      EXPECT_EQ(Slots(), std::vector<i64>(4, kUntouched));
      EXPECT_EQ(control.Record().WantDrag, 0);
      EXPECT_FALSE(control.Handled());
    } else {
      EXPECT_EQ(Slots(), c.slots);
      EXPECT_EQ(control.Record().WantDrag, 1);
      EXPECT_TRUE(control.Handled());
    }
    // A click starts the gesture and changes no parameter, even when it hits.
    EXPECT_TRUE(control.ChangedParams().empty());
    EXPECT_EQ(CurrentKeys(), c.keys);
  }
  ExpectClean();
}

// One pointer position within a gesture, with the keys expected after it. The steps of a case
// build on each other, since each move is measured from the pointer stored by the step before.
struct Step {
  i32 h;
  Keys expected;
};

struct DragCase {
  const char* name;
  Keys start;
  i32 h, v;  // the click
  std::vector<Step> steps;
};

// A moving point stops one short of the other: black 100 dragged by 50 towards white 120 ends at
// 119. Points that already crossed are put back in order by the first move, so black 200 over
// white 100 becomes 99. The black softness handle lies left of its point, so moving right makes
// that softness smaller, 20 to 15 for 5 pixels. In the dropped steps the keys stay but the pointer
// is stored: after 257, a pointer at 250 moves white by -7 to 193.
TEST_F(ControlEvents, DragSequences) {
  const DragCase cases[] = {
      {"band to the right edge and back",
       {240, 250},
       248,
       84,
       {{258, {245, 255}}, {248, {240, 250}}}},
      {"band past the right edge stays until the pointer returns",
       {240, 250},
       248,
       84,
       {{278, {245, 255}}, {268, {245, 255}}, {258, {245, 255}}, {248, {240, 250}}}},
      {"band to the left edge keeps its width", {5, 20}, 15, 84, {{5, {0, 15}}}},
      {"band keeps the softnesses", {100, 150, 7, 9}, 125, 84, {{135, {110, 160, 7, 9}}}},
      {"black point held below the white point", {100, 120}, 103, 78, {{153, {119, 120}}}},
      {"black point to the left edge", {100, 120}, 103, 78, {{0, {0, 120}}}},
      {"white point held above the black point", {100, 120}, 122, 78, {{72, {100, 101}}}},
      {"black point stays in range when white is 0", {0, 0}, 3, 78, {{8, {0, 0}}}},
      {"white point stays in range when black is 255", {255, 100}, 102, 78, {{97, {255, 255}}}},
      {"black above white, black moves right", {200, 100}, 203, 78, {{204, {99, 100}}}},
      {"black above white, white moves right", {200, 100}, 102, 78, {{103, {200, 201}}}},
      {"white point to the right bound", {100, 200}, 198, 78, {{256, {100, 255}}}},
      {"white point past the right bound is dropped",
       {100, 200},
       198,
       78,
       {{257, {100, 200}}, {250, {100, 193}}, {251, {100, 194}}}},
      {"black softness 5 right", {100, 200, 20}, 83, 90, {{88, {100, 200, 15}}}},
      {"black softness 30 left", {100, 200, 20}, 83, 90, {{53, {100, 200, 50}}}},
      {"black softness 30 right", {100, 200, 20}, 83, 90, {{113, {100, 200, 0}}}},
      {"black softness held at its maximum", {250, 255, 240}, 17, 90, {{0, {250, 255, 255}}}},
      {"white softness 5 right", {100, 200, 0, 20}, 222, 90, {{227, {100, 200, 0, 25}}}},
      {"white softness 30 left", {100, 200, 0, 20}, 222, 90, {{192, {100, 200, 0, 0}}}},
      {"white softness held at its maximum", {0, 0, 0, 250}, 247, 90, {{256, {0, 0, 0, 255}}}},
      {"no horizontal movement", {100, 120}, 103, 78, {{103, {100, 120}}}},
      {"pointer left of 0 is dropped", {100, 120}, 103, 78, {{-1, {100, 120}}, {10, {111, 120}}}},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeys(c.start);
    ASSERT_EQ(control.Click(c.h, c.v), 0);
    ASSERT_EQ(control.Record().WantDrag, 1);
    const bool band = control.Record().ContinuationSlots[0] == DragBand;
    // Works because the four handle indices follow the same order as the four parameters that
    // start at the black point.
    const int handleParam =
        keyer::ParamBlackPoint + static_cast<int>(control.Record().ContinuationSlots[1]);
    for (const Step& step : c.steps) {
      SCOPED_TRACE("pointer at " + std::to_string(step.h));
      EXPECT_EQ(control.Drag(step.h, c.v), 0);
      EXPECT_EQ(CurrentKeys(), step.expected);
      EXPECT_TRUE(control.Handled());
      // The list is expected after every step, so a step that moves nothing or is dropped still
      // reports its parameters as changed.
      const std::vector<int> changed =
          band ? std::vector<int>{keyer::ParamBlackPoint, keyer::ParamWhitePoint}
               : std::vector<int>{handleParam};
      EXPECT_EQ(control.ChangedParams(), changed);
      // The pointer sits in slot 1 for a band and in slot 2 for a handle, and it is stored even
      // when the step is dropped.
      EXPECT_EQ(control.Record().ContinuationSlots[band ? 1 : 2], step.h);
    }
  }
  ExpectClean();
}

// Every value a drag reports changed is one its slider's definition allows.
void ExpectWithinDefinitions(const hostsim::Effect& effect, const std::vector<int>& changed) {
  // Checks against the ranges the effect itself declared, so a changed slider range needs no edit
  // here.
  for (int index : changed) {
    const bandkey::ParamRecord& p = effect.Param(index);
    ASSERT_EQ(p.Type, ParamTypeSlider) << "parameter " << index;
    // The list of definitions begins with parameter 1, hence the index less one.
    const bandkey::ParamRecord& definition = effect.Definitions()[index - 1].record;
    EXPECT_GE(p.u.slider.Value, definition.u.slider.ValidMin) << "parameter " << index;
    EXPECT_LE(p.u.slider.Value, definition.u.slider.ValidMax) << "parameter " << index;
  }
}

// A dragged band, inverted (black point above white point) or not, moves both points until one
// reaches 0 or 255 and stops there with its width, however far the pointer goes.
TEST_F(ControlEvents, DraggedBandsStopAtTheEnds) {
  // Width is kept by limiting the shift, not each point: 100 and 150 moved by 1000 become 205 and
  // 255. An inverted band is limited by its black point on the right and its white point on the
  // left, so 200 and 100 stop at 255 and 155. The largest step here is 32125, which still fits the
  // 16-bit difference that pointer moves are reduced to.
  const DragCase cases[] = {
      {"band far right", {100, 150}, 125, 84, {{1125, {205, 255}}}},
      {"band far left", {100, 150}, 125, 84, {{-875, {0, 50}}}},
      {"band far right, then far left",
       {100, 150, 20, 30},
       125,
       84,
       {{30125, {205, 255, 20, 30}}, {-2000, {0, 50, 20, 30}}}},
      {"band as wide as the range", {0, 255}, 125, 84, {{200, {0, 255}}, {50, {0, 255}}}},
      {"inverted band right", {200, 100, 150}, 80, 84, {{380, {255, 155, 150}}}},
      {"inverted band left", {200, 100, 150}, 80, 84, {{-220, {100, 0, 150}}}},
      {"inverted band right and back",
       {200, 100, 150},
       80,
       84,
       {{110, {230, 130, 150}}, {30080, {255, 155, 150}}, {80, {200, 100, 150}}}},
      {"inverted band from end to end, right", {255, 0, 255}, 3, 84, {{303, {255, 0, 255}}}},
      {"inverted band from end to end, left", {255, 0, 255}, 3, 84, {{-297, {255, 0, 255}}}},
      {"inverted band, white softness", {220, 30, 0, 200}, 228, 84, {{128, {190, 0, 0, 200}}}},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeys(c.start);
    ASSERT_EQ(control.Click(c.h, c.v), 0);
    ASSERT_EQ(control.Record().WantDrag, 1);
    // Makes sure the click took the band; near the ends a handle's hit square could take it
    // instead, and the expected keys would then be about another gesture.
    ASSERT_EQ(control.Record().ContinuationSlots[0], DragBand);
    for (const Step& step : c.steps) {
      SCOPED_TRACE("pointer at " + std::to_string(step.h));
      EXPECT_EQ(control.Drag(step.h, c.v), 0);
      EXPECT_TRUE(control.Handled());
      EXPECT_EQ(CurrentKeys(), step.expected);
      const std::vector<int> changed = control.ChangedParams();
      EXPECT_EQ(changed, (std::vector<int>{keyer::ParamBlackPoint, keyer::ParamWhitePoint}));
      ExpectWithinDefinitions(effect, changed);
      // The softnesses are no drag's to change.
      EXPECT_EQ(CurrentKeys().blackSoft, c.start.blackSoft);
      EXPECT_EQ(CurrentKeys().whiteSoft, c.start.whiteSoft);
    }
  }
  ExpectClean();
}

// Values a host passed outside the sliders' range come back within it from any drag that
// reports them changed.
TEST_F(ControlEvents, DragsReportHostValuesOutsideTheRangeWithinIt) {
  // The slots are written directly, so each row starts in the middle of a drag. A band is first
  // moved and then shifted back inside: 300 and 400 less 10 are 290 and 390, and a further shift
  // of -135 gives 155 and 255. If it is wider than the range, it becomes 0 and 255. A handle drag
  // limits its own value and leaves the other point as the host passed it, as with the white point
  // of 1000.
  const struct {
    const char* name;
    Keys start;
    std::vector<i64> slots;  // a gesture under way
    i32 h;
    Keys expected;
  } cases[] = {
      {"band wider than the range", {-50, 400}, {DragBand, 100, -50, 400}, 110, {0, 255}},
      {"band beyond the range", {300, 400}, {DragBand, 100, 300, 400}, 90, {155, 255}},
      {"inverted band beyond the range", {-300, -400}, {DragBand, 100, -300, -400}, 110, {100, 0}},
      {"black point past a white point beyond the range",
       {250, 1000},
       {DragHandle, HandleBlack, 100},
       120,
       {255, 1000}},
      {"white point below a black point beyond the range",
       {-100, 5},
       {DragHandle, HandleWhite, 100},
       80,
       {-100, 0}},
      {"black point that does not move",
       {300, 400},
       {DragHandle, HandleBlack, 100},
       100,
       {255, 400}},
      {"black softness moved outside the bounds",
       {0, 255, -7},
       {DragHandle, HandleBlackSoft, 100},
       -1,
       {0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeys(c.start);
    // The handle rows give three slots only, as a handle drag has no use for the fourth.
    for (std::size_t i = 0; i < c.slots.size(); ++i)
      control.Record().ContinuationSlots[i] = c.slots[i];
    EXPECT_EQ(control.Drag(c.h, 84), 0);
    EXPECT_TRUE(control.Handled());
    EXPECT_EQ(CurrentKeys(), c.expected);
    // Only the reported parameters are checked, because the others may still hold the host's value
    // from outside the range.
    ExpectWithinDefinitions(effect, control.ChangedParams());
  }
  ExpectClean();
}

// A handle drag is kept to pointers from 0 to the frame's left + 256, whatever the frame.
TEST_F(ControlEvents, HandleDragBoundsFollowTheFrameLeft) {
  // With the frame's left at 100 the handle's centre is 203, so a pointer at 356 moves black by
  // 153, which the white point cuts to 199, and 357 is dropped. With the left at -300 the upper
  // bound is -44, yet -100 is dropped because it is below 0. In the last row the bound must not
  // wrap to a negative number; the centre's low 16 bits are 102, so 150 moves black by 48 to 148.
  const struct {
    const char* name;
    i32 left;
    i32 h;  // the drag step; the click is on the black handle's centre
    Keys expected;
  } cases[] = {
      {"left of the frame but not of 0", 100, 50, {0, 200}},
      {"left of 0", 100, -1, {100, 200}},
      {"at the frame's left + 256", 100, 356, {199, 200}},
      {"past the frame's left + 256", 100, 357, {100, 200}},
      {"frame left of 0, pointer between it and 0", -300, -100, {100, 200}},
      {"frame at the end of 32 bits", 2147483647, 150, {148, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control.SetFrame(c.left, 0);
    SetKeys({100, 200});
    // Taken from the layout code so that the click stays on the handle wherever the frame lies.
    const i32 centre = GetTrackRect(c.left, 0).left + 100;
    ASSERT_EQ(control.Click(centre, 78), 0);
    ASSERT_EQ(control.Record().ContinuationSlots[1], HandleBlack);
    EXPECT_EQ(control.Drag(c.h, 78), 0);
    EXPECT_EQ(CurrentKeys(), c.expected);
    // The pointer is stored in every row, including those whose step is dropped.
    EXPECT_EQ(control.Record().ContinuationSlots[2], c.h);
  }
  ExpectClean();
}

// The host gives the control the size its definition asks for, wherever the frame lies.
TEST_F(ControlEvents, TheFrameHasTheDefinitionsSize) {
  // The control's own parameter is the first one defined; its width and height are what the frame
  // is compared with.
  const bandkey::ParamRecord& definition = effect.Definitions()[0].record;
  ASSERT_EQ(definition.Type, ParamTypeControl);
  for (const auto& [left, top] : {std::pair{0, 0}, std::pair{-40, 17}}) {
    control.SetFrame(left, top);
    // The click is placed relative to the frame, so it lands on the same spot of the control in
    // both positions.
    ASSERT_EQ(control.Click(left + 103, top + 78), 0);
    const i32* frame = control.Record().Frame;
    EXPECT_EQ(std::vector<i32>(frame, frame + 4),
              (std::vector<i32>{left, top, left + definition.UiWidth, top + definition.UiHeight}));
  }
}

// The slots keep the points before limiting: a move of 30 stores 270 and 280 while the parameters
// stop at 245 and 255. This is why a pointer that comes back finds the band where it left it.
TEST_F(ControlEvents, BandSlotsRunOnPastTheEdge) {
  SetKeys({240, 250});
  ASSERT_EQ(control.Click(248, 84), 0);
  control.Drag(278, 84);
  EXPECT_EQ(Slots(), (std::vector<i64>{DragBand, 278, 270, 280}));
}

struct GuardCase {
  const char* name;
  i32 windowKind;
  i32 elementIndex;
  // A null handle and a handle to a null record are separate cases, because the record is reached
  // through two pointers and either of them can be null.
  int contextHandle;  // 0 the control's, 1 null handle, 2 handle to a null record
};

TEST_F(ControlEvents, EventsForAnotherWindowOrElementChangeNothing) {
  const GuardCase cases[] = {{"window kind", 3, 2, 0},
                             {"element", 2, 1, 0},
                             {"null context handle", 2, 2, 1},
                             {"null context record", 2, 2, 2}};
  // Its address is a handle that is not null itself but leads to no record.
  EventContext* nullRecord = nullptr;
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeys({100, 200});
    ASSERT_EQ(control.Click(103, 78), 0);  // a gesture under way
    // The slots are set to a valid grab of the black handle, so only the guard can keep the drag
    // to 150 from moving it.
    FillSlots();
    control.Record().ContinuationSlots[0] = DragHandle;
    control.Record().ContinuationSlots[1] = HandleBlack;
    control.Context().WindowKind = c.windowKind;
    control.Record().ElementIndex = c.elementIndex;
    if (c.contextHandle == 1) control.SetContextHandle(nullptr);
    if (c.contextHandle == 2) control.SetContextHandle(&nullRecord);

    // The opening click left this at 1, so it is cleared to show that the guarded click does not
    // set it.
    control.Record().WantDrag = 0;
    EXPECT_EQ(control.Click(103, 78), 0);
    EXPECT_EQ(control.Record().WantDrag, 0);
    EXPECT_FALSE(control.Handled());
    EXPECT_EQ(control.Drag(150, 78), 0);
    EXPECT_FALSE(control.Handled());
    EXPECT_TRUE(control.ChangedParams().empty());
    EXPECT_EQ(CurrentKeys(), (Keys{100, 200}));

    // Put back before the next row, whose opening click has to reach the control again.
    control.Context().WindowKind = ControlWindowKind;
    control.Record().ElementIndex = ControlElementIndex;
    control.SetContextHandle(control.ContextHandle());
  }
  ExpectClean();
}

TEST_F(ControlEvents, SlotsThatNameNoModeOrHandleAreIgnored) {
  SetKeys({100, 200});
  // Two modes and two handle indices that do not exist, one above and one below the valid values.
  // The pointer of 103 is a usable one, so nothing else would stop the drag, and the slots must
  // stay as they are, the pointer included.
  for (std::vector<i64> slots :
       {std::vector<i64>{2, 0, 103, 0}, std::vector<i64>{-1, 0, 103, 0},
        std::vector<i64>{DragHandle, 4, 103, 0}, std::vector<i64>{DragHandle, -1, 103, 0}}) {
    for (int i = 0; i < 4; ++i) control.Record().ContinuationSlots[i] = slots[i];
    EXPECT_EQ(control.Drag(150, 78), 0);
    EXPECT_FALSE(control.Handled());
    EXPECT_EQ(Slots(), slots);
    EXPECT_EQ(CurrentKeys(), (Keys{100, 200}));
  }
  ExpectClean();
}

// Pointer moves are 16-bit differences; the stored points are 64-bit sums read back from 32 bits.
TEST_F(ControlEvents, BandDragArithmetic) {
  // In the first row the pointer moves by 65583, whose low 16 bits are 47, so 100 and 200 become
  // 147 and 247 while the full pointer is stored. In the second row the points become 2147483648
  // in 64 bits; read back as 32 bits that is negative, so both parameters stop at 0.
  constexpr i64 kMax32 = 2147483647;
  const struct {
    const char* name;
    std::vector<i64> slots;  // before the drag step
    i32 h;
    Keys expected;
    std::vector<i64> slotsAfter;
  } cases[] = {
      {"a pointer 65536 further on moves by the 16-bit difference",
       {DragBand, 103, 100, 200},
       65536 + 150,
       {147, 247},
       {DragBand, 65536 + 150, 147, 247}},
      {"stored points run on past 32 bits",
       {DragBand, 103, kMax32, kMax32},
       104,
       {0, 0},
       {DragBand, 104, kMax32 + 1, kMax32 + 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeys({100, 200});
    for (int i = 0; i < 4; ++i) control.Record().ContinuationSlots[i] = c.slots[i];
    EXPECT_EQ(control.Drag(c.h, 84), 0);
    EXPECT_EQ(CurrentKeys(), c.expected);
    EXPECT_EQ(Slots(), c.slotsAfter);
  }
  ExpectClean();
}

// Slot values are read from their low 32 bits; what a host leaves above them does not count.
TEST_F(ControlEvents, SlotsAreReadFromTheirLow32Bits) {
  // Fills the upper half of a slot with bits that would spoil the mode, the index or the points if
  // the full 64 bits were used.
  constexpr i64 kHigh = i64{0x12345678} << 32;
  const struct {
    const char* name;
    std::vector<i64> slots;
    Keys expected;
  } cases[] = {{"handle drag", {kHigh | DragHandle, kHigh | HandleBlack, 103, 0}, {147, 200}},
               {"band drag", {kHigh | DragBand, 103, kHigh | 100, kHigh | 200}, {147, 247}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeys({100, 200});
    for (int i = 0; i < 4; ++i) control.Record().ContinuationSlots[i] = c.slots[i];
    EXPECT_EQ(control.Drag(150, 78), 0);
    EXPECT_TRUE(control.Handled());
    EXPECT_EQ(CurrentKeys(), c.expected);
  }
  ExpectClean();
}

// Clicks and draws make the sequence data a host may have dropped; drags never do.
TEST_F(ControlEvents, SequenceDataIsMadeByClicksAndDrawsOnly) {
  hostsim::Recorder recorder;
  // A click makes the data before it is decided whether the event concerns the control, so a miss
  // and a click for another element make it too.
  const struct {
    const char* name;
    std::function<i32()> send;
    bool makes;
  } cases[] = {{"click that hits", [&] { return control.Click(103, 78); }, true},
               {"click that misses", [&] { return control.Click(100, 30); }, true},
               {"click for another element",
                [&] {
                  control.Record().ElementIndex = 1;
                  const i32 code = control.Click(103, 78);
                  // Restored inside the row, as the rows after it need events that are meant for
                  // the control.
                  control.Record().ElementIndex = ControlElementIndex;
                  return code;
                },
                true},
               {"draw", [&] { return control.Draw(recorder); }, true},
               {"drag", [&] { return control.Drag(120, 78); }, false},
               {"other kind", [&] { return control.Send(7); }, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with no sequence data, otherwise the data made by one row would count for
    // the next.
    ASSERT_EQ(effect.SequenceSetdown(), 0);
    ASSERT_EQ(effect.SequenceHandle(), nullptr);
    EXPECT_EQ(c.send(), 0);
    EXPECT_EQ(effect.SequenceHandle() != nullptr, c.makes);
    if (c.makes) {
      // Fresh data must be readable but not valid, so a draw shows the crossed box until a
      // histogram has been stored.
      const std::optional<keyer::Histogram> histogram = keyer::ReadHistogram(effect);
      ASSERT_TRUE(histogram.has_value());
      EXPECT_FALSE(histogram->valid);
    }
  }
  ExpectClean();
}

TEST_F(ControlEvents, ClickWithoutMemoryStillGrabs) {
  ASSERT_EQ(effect.SequenceSetdown(), 0);
  SetKeys({100, 200});
  // Fails the very next allocation: calls are counted from the start of the test, so the number is
  // the count so far plus one.
  effect.FaultPlan().FailAt("NewHandle", effect.FaultPlan().Count("NewHandle") + 1, 0);
  // The error is returned and a message is asked for, but the grab does not depend on the sequence
  // data and still takes place.
  EXPECT_EQ(control.Click(103, 78), ErrMemoryFull);
  EXPECT_EQ(effect.Out().Flags & FlagShowMessage, FlagShowMessage);
  EXPECT_EQ(effect.SequenceHandle(), nullptr);
  EXPECT_TRUE(control.Handled());
  EXPECT_EQ(control.Record().WantDrag, 1);

  // A draw without sequence data draws nothing and still gives the service back.
  effect.FaultPlan().FailAt("NewHandle", effect.FaultPlan().Count("NewHandle") + 1, 0);
  hostsim::Recorder recorder;
  // The failure was armed again above because the first one applied to a single call. Without the
  // histogram's data not even the track is drawn, so no stroke is recorded.
  EXPECT_EQ(control.Draw(recorder), ErrMemoryFull);
  EXPECT_TRUE(recorder.Matching("Surface.StrokePath").empty());
  EXPECT_EQ(effect.Suites().TotalOutstanding(), 0);
  ExpectClean();
}

TEST_F(ControlEvents, EventWithoutARecordIsIgnored) {
  // The command is sent directly with no event record, so the parameter records are prepared here
  // first.
  effect.PrepareRecords();
  EXPECT_EQ(effect.Invoke(HostCommand::Event, nullptr), 0);
  ExpectClean();
}

}  // namespace
