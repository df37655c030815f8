#include "host/parameters.h"

#include <cstring>

#include "host/string_table.h"
#include "host/text.h"

namespace bandkey {

namespace {

constexpr const char kEmptyLabel[] = "";

void DefineSlider(const CallInRecord* in, ParamRecord& record, StringIndex name, i32 value) {
  record.Type = ParamTypeSlider;
  CopyName(in, record.Name, TableText(in, name));
  SliderValue& slider = record.u.slider;
  slider.ValueText[0] = '\0';
  slider.Description[0] = '\0';
  slider.ValidMin = KeyValueMin;
  slider.ValidMax = KeyValueMax;
  slider.SliderMin = KeyValueMin;
  slider.SliderMax = KeyValueMax;
  slider.Default = value;
  slider.Value = value;
}

}  // namespace

i32 SetupParameters(CallInRecord* in, CallOutRecord* out) {
  // One record serves every definition: the host copies what it needs during AddParameter.
  ParamRecord record;
  std::memset(&record, 0, sizeof record);
  const auto add = [&] { return in->AddParameter(in->EffectRef, ParamAppend, &record); };

  record.UiWidth = ControlWidth;
  record.UiFlags = ControlUiFlags;
  record.Type = ParamTypeControl;
  record.UiHeight = ControlHeight;
  record.ChangeFlags = 0;
  CopyName(in, record.Name, TableText(in, StrHistogram));
  if (const i32 code = add()) return code;

  record.ChangeFlags = 0;
  record.UiFlags = 0;
  record.UiWidth = 0;
  record.UiHeight = 0;
  record.Type = ParamTypePopup;
  CopyName(in, record.Name, TableText(in, StrChannel));
  record.u.popup.Value = ChannelLuminance;
  record.u.popup.ChoiceCount = ChannelChoiceCount;
  record.u.popup.Default = ChannelLuminance;
  record.u.popup.ChoiceNames = TableText(in, StrChannelChoices);
  if (const i32 code = add()) return code;

  const struct {
    StringIndex name;
    i32 value;
  } sliders[] = {{StrBlackPoint, KeyValueMin},
                 {StrWhitePoint, KeyValueMax},
                 {StrBlackSoftness, KeyValueMin},
                 {StrWhiteSoftness, KeyValueMin}};
  for (const auto& slider : sliders) {
    DefineSlider(in, record, slider.name, slider.value);
    if (const i32 code = add()) return code;
  }

  record.ParamFlags = 0;
  record.Type = ParamTypeCheckbox;
  record.u.checkbox.Default = 0;
  record.u.checkbox.Value = 0;
  record.u.checkbox.Label = kEmptyLabel;
  CopyName(in, record.Name, TableText(in, StrInvert));
  if (const i32 code = add()) return code;

  out->ParamCount = ParamTotal;

  ControlRegistration registration;
  std::memset(&registration, 0, sizeof registration);
  registration.EventMask = ControlEventMask;
  return in->RegisterControl(in->EffectRef, &registration);
}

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
