// The seven definitions and the control registration, as the host receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "bandkey/abi/records.h"
#include "support/module.h"

namespace {

using namespace bandkey;
using testing_support::ExpectCleanEnd;
using testing_support::TheModule;

struct SliderCase {
  std::size_t position;  // among the definitions
  const char* name;
  i32 value;
};

class Parameters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(effect.GlobalSetup(), 0);
    ASSERT_EQ(effect.ParamsSetup(), 0);
    ASSERT_EQ(effect.Definitions().size(), 7u);
  }
  void TearDown() override {
    effect.Close();
    ExpectCleanEnd(effect);
  }
  const ParamRecord& Def(std::size_t i) { return effect.Definitions()[i].record; }
  hostsim::Effect effect{TheModule()};
};

TEST_F(Parameters, EveryDefinitionStartsClean) {
  for (const auto& def : effect.Definitions()) {
    SCOPED_TRACE(def.record.Name);
    EXPECT_EQ(def.record.ChangeFlags, 0);
    EXPECT_EQ(def.record.ParamFlags, 0);
    EXPECT_EQ(std::memcmp(def.record.reserved0, "\0\0\0\0", 4), 0);
  }
  EXPECT_EQ(effect.Out().ParamCount, 8);
}

TEST_F(Parameters, HistogramControl) {
  const ParamRecord& r = Def(0);
  EXPECT_EQ(r.Type, ParamTypeControl);
  EXPECT_STREQ(r.Name, "Histogram");
  EXPECT_EQ(r.UiFlags, 2);
  EXPECT_EQ(r.UiWidth, 262);
  EXPECT_EQ(r.UiHeight, 102);
  ASSERT_TRUE(effect.ControlRegistered());
  const auto& reg = effect.Registration();
  EXPECT_EQ(reg.reserved0, 0u);
  EXPECT_EQ(reg.EventMask, 4u);
  for (unsigned char b : reg.reserved1) EXPECT_EQ(b, 0);
}

TEST_F(Parameters, ChannelPopupCountsFromOne) {
  const ParamRecord& r = Def(1);
  EXPECT_EQ(r.Type, ParamTypePopup);
  EXPECT_STREQ(r.Name, "Channel");
  EXPECT_EQ(r.UiFlags, 0);
  EXPECT_EQ(r.UiWidth, 0);
  EXPECT_EQ(r.UiHeight, 0);
  EXPECT_EQ(r.u.popup.Value, 1);
  EXPECT_EQ(r.u.popup.Default, 1);
  EXPECT_EQ(r.u.popup.ChoiceCount, 5);
  EXPECT_EQ(effect.Definitions()[1].choiceNames, "Luminance|Red|Green|Blue|Alpha");
}

TEST_F(Parameters, FourSlidersOnTheEightBitScale) {
  const SliderCase cases[] = {{2, "Black Point", 0},
                              {3, "White Point", 255},
                              {4, "Black Softness", 0},
                              {5, "White Softness", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParamRecord& r = Def(c.position);
    EXPECT_EQ(r.Type, ParamTypeSlider);
    EXPECT_STREQ(r.Name, c.name);
    EXPECT_EQ(r.u.slider.Value, c.value);
    EXPECT_EQ(r.u.slider.Default, c.value);
    EXPECT_EQ(r.u.slider.ValidMin, 0);
    EXPECT_EQ(r.u.slider.ValidMax, 255);
    EXPECT_EQ(r.u.slider.SliderMin, 0);
    EXPECT_EQ(r.u.slider.SliderMax, 255);
    EXPECT_EQ(r.u.slider.ValueText[0], '\0');
    EXPECT_EQ(r.u.slider.Description[0], '\0');
  }
}

TEST_F(Parameters, InvertCheckboxIsOffWithAnEmptyLabel) {
  const ParamRecord& r = Def(6);
  EXPECT_EQ(r.Type, ParamTypeCheckbox);
  EXPECT_STREQ(r.Name, "Invert");
  EXPECT_EQ(r.u.checkbox.Value, 0);
  EXPECT_EQ(r.u.checkbox.Default, 0);
  EXPECT_EQ(effect.Definitions()[6].label, "");
}

// The record as its definition means it: its own fields copied into zeros, texts only up to
// their terminators. A host may copy or compare whole records, so no byte may be left over.
ParamRecord OnlyItsOwnFields(const ParamRecord& r) {
  ParamRecord own;
  std::memset(&own, 0, sizeof own);
  own.ChangeFlags = r.ChangeFlags;
  own.UiFlags = r.UiFlags;
  own.UiWidth = r.UiWidth;
  own.UiHeight = r.UiHeight;
  own.Type = r.Type;
  std::memcpy(own.Name, r.Name, strnlen(r.Name, sizeof r.Name));
  own.ParamFlags = r.ParamFlags;
  switch (r.Type) {
    case ParamTypeSlider: {
      const SliderValue& v = r.u.slider;
      SliderValue& o = own.u.slider;
      o.Value = v.Value;
      std::memcpy(o.ValueText, v.ValueText, strnlen(v.ValueText, sizeof v.ValueText));
      std::memcpy(o.Description, v.Description, strnlen(v.Description, sizeof v.Description));
      o.ValidMin = v.ValidMin;
      o.ValidMax = v.ValidMax;
      o.SliderMin = v.SliderMin;
      o.SliderMax = v.SliderMax;
      o.Default = v.Default;
      break;
    }
    case ParamTypePopup:
      own.u.popup.Value = r.u.popup.Value;
      own.u.popup.ChoiceCount = r.u.popup.ChoiceCount;
      own.u.popup.Default = r.u.popup.Default;
      own.u.popup.ChoiceNames = r.u.popup.ChoiceNames;
      break;
    case ParamTypeCheckbox:
      own.u.checkbox.Value = r.u.checkbox.Value;
      own.u.checkbox.Default = r.u.checkbox.Default;
      own.u.checkbox.Label = r.u.checkbox.Label;
      break;
    default:  // the control has no value
      break;
  }
  return own;
}

// Each definition is made in a record of its own: none carries bytes another one left, such as
// the checkbox a slider's range or the sliders the popup's choices.
TEST_F(Parameters, NoDefinitionCarriesAnotherDefinitionsBytes) {
  for (const auto& def : effect.Definitions()) {
    SCOPED_TRACE(def.record.Name);
    const ParamRecord own = OnlyItsOwnFields(def.record);
    const auto* expected = reinterpret_cast<const unsigned char*>(&own);
    const auto* actual = reinterpret_cast<const unsigned char*>(&def.record);
    const auto [stray, _] = std::mismatch(actual, actual + sizeof(ParamRecord), expected);
    const std::size_t at = static_cast<std::size_t>(stray - actual);
    EXPECT_EQ(at, sizeof(ParamRecord))
        << "byte " << at << " of the record is " << int{actual[at % sizeof(ParamRecord)]};
  }
}

// The host's array holds the input layer, then a record for each definition in its order; a
// value is reached by index and kind, and a wrong index or kind is an error, not a stray write.
TEST_F(Parameters, TheHostsRecordsFollowTheDefinitions) {
  ASSERT_EQ(effect.ParamCount(), 8);
  for (int i = 1; i < effect.ParamCount(); ++i) EXPECT_EQ(effect.Param(i).Type, Def(i - 1).Type);
  EXPECT_EQ(effect.SliderValue(4), 255);
  effect.SetSliderValue(4, 99);
  EXPECT_EQ(effect.Param(4).u.slider.Value, 99);
  EXPECT_EQ(effect.PopupValue(2), 1);
  EXPECT_EQ(effect.CheckboxValue(7), 0);

  const struct {
    const char* name;
    std::function<void()> access;
  } wrongKind[] = {
      {"slider value of the popup", [&] { effect.SliderValue(2); }},
      {"popup value of a slider", [&] { effect.SetPopupValue(3, 1); }},
      {"checkbox value of the control", [&] { effect.CheckboxValue(1); }},
      {"slider value of the input layer", [&] { effect.SetSliderValue(0, 1); }},
  };
  for (const auto& c : wrongKind) EXPECT_THROW(c.access(), std::invalid_argument) << c.name;
  for (int index : {-1, 8, 1000}) {
    EXPECT_THROW(effect.Param(index), std::out_of_range) << index;
    EXPECT_THROW(effect.SliderValue(index), std::out_of_range) << index;
  }
}

}  // namespace
