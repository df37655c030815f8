/*
 * Declares the effect's parameters to the host and reads their values back from the parameter
 * array. Set-up adds the definitions one by one, then sets the count and registers for the
 * control's events, stopping at the first failing code. The readers rely on the order of those
 * additions matching ParamIndex, because each picks a union member by index without checking the
 * record's type.
 */
#include "host/parameters.h"

#include <cstring>

#include "host/string_table.h"
#include "host/text.h"

namespace bandkey {

namespace {

constexpr const char kEmptyLabel[] = "";

void DefineControl(const CallInRecord* in, ParamRecord& record) {
  record.Type = ParamTypeControl;
  CopyName(in, record.Name, TableText(in, StrHistogram));
  record.UiFlags = ControlUiFlags;
  record.UiWidth = ControlWidth;
  record.UiHeight = ControlHeight;
}

void DefinePopup(const CallInRecord* in, ParamRecord& record) {
  record.Type = ParamTypePopup;
  CopyName(in, record.Name, TableText(in, StrChannel));
  PopupValue& popup = record.u.popup;
  popup.Value = ChannelLuminance;
  popup.ChoiceCount = ChannelChoiceCount;
  popup.Default = ChannelLuminance;
  popup.ChoiceNames = TableText(in, StrChannelChoices);
}

void DefineSlider(const CallInRecord* in, ParamRecord& record, StringIndex name, i32 value) {
  record.Type = ParamTypeSlider;
  CopyName(in, record.Name, TableText(in, name));
  SliderValue& slider = record.u.slider;
  // Both ranges are the same, 0 to 255.
  slider.ValidMin = KeyValueMin;
  slider.ValidMax = KeyValueMax;
  slider.SliderMin = KeyValueMin;
  slider.SliderMax = KeyValueMax;
  slider.Default = value;
  slider.Value = value;
}

void DefineCheckbox(const CallInRecord* in, ParamRecord& record) {
  record.Type = ParamTypeCheckbox;
  CopyName(in, record.Name, TableText(in, StrInvert));
  CheckboxValue& checkbox = record.u.checkbox;
  checkbox.Value = 0;
  checkbox.Default = 0;
  checkbox.Label = kEmptyLabel;
}

}  // namespace

i32 SetupParameters(CallInRecord* in, CallOutRecord* out) {
  // Each definition is made in zeros of its own, so that no byte of one (a longer name, a
  // slider's range) reaches the next; the host copies what it needs during AddParameter.
  const auto add = [in](auto define) {
    ParamRecord record;
    std::memset(&record, 0, sizeof record);
    define(record);
    return in->AddParameter(in->EffectRef, ParamAppend, &record);
  };

  // The input layer holds index 0, so this first addition becomes ParamHistogram, 1.
  if (const i32 code = add([in](ParamRecord& r) { DefineControl(in, r); })) return code;
  if (const i32 code = add([in](ParamRecord& r) { DefinePopup(in, r); })) return code;

  // These rows become indices 3 to 6, so their order must follow ParamIndex. The defaults 0, 255,
  // 0, 0 put the black and white points at the ends of the scale with zero softness.
  const struct {
    StringIndex name;
    i32 value;
  } sliders[] = {{StrBlackPoint, KeyValueMin},
                 {StrWhitePoint, KeyValueMax},
                 {StrBlackSoftness, KeyValueMin},
                 {StrWhiteSoftness, KeyValueMin}};
  for (const auto& slider : sliders) {
    if (const i32 code =
            add([&](ParamRecord& r) { DefineSlider(in, r, slider.name, slider.value); }))
      return code;
  }
  if (const i32 code = add([in](ParamRecord& r) { DefineCheckbox(in, r); })) return code;

  // Reached only when every addition succeeded: one control, one popup, four sliders and one
  // checkbox make seven, and the input layer makes eight.
  out->ParamCount = ParamTotal;

  ControlRegistration registration;
  std::memset(&registration, 0, sizeof registration);
  registration.EventMask = ControlEventMask;
  return in->RegisterControl(in->EffectRef, &registration);
}

// The values fill KeyValues by position, and all four are i32, so a swapped pair would still
// compile.
KeyValues ReadKeyValues(ParamRecord** params) {
  return {params[ParamBlackPoint]->u.slider.Value, params[ParamWhitePoint]->u.slider.Value,
          params[ParamBlackSoftness]->u.slider.Value, params[ParamWhiteSoftness]->u.slider.Value};
}

i32 ReadChannel(ParamRecord** params) {
  return params[ParamChannel]->u.popup.Value;
}

bool ReadInvert(ParamRecord** params) {
  return params[ParamInvert]->u.checkbox.Value != 0;
}

}  // namespace bandkey
