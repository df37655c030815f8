// The records, codes and flags that the host and the module exchange through the entry point.
// Layout is the host's: 64-bit, little-endian. Fields the module does not use are kept as opaque
// padding so that every offset below is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

// The host's interface. An inline namespace, so that the module's own code names it plainly.
namespace bandkey {
inline namespace abi {

using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// A handle is the host's reference to a block: a pointer to the pointer to the block.
using Handle = void**;

// The reference of an open string table (or, before opening, the descriptor's address).
using StringTableRef = const void*;

// The enumerators are unsigned, but EntryPointFunc receives the command as a signed i32, so
// convert before comparing. The numbers have gaps and cannot index a dense table.
enum HostCommand : u32 {
  About = 0,
  GlobalSetup = 1,
  GlobalSetdown = 3,
  ParamsSetup = 4,
  SequenceSetup = 5,
  SequenceResetup = 6,
  SequenceFlatten = 7,
  SequenceSetdown = 8,
  Render = 11,
  Event = 15,
};

// Codes lie on both sides of zero, so test for failure with "not equal to ErrNone"; a "greater
// than zero" test would let ErrMemoryFull, -108, pass as success.
enum ErrorCode : i32 {
  ErrNone = 0,
  // A failure the module did not foresee, such as an exception thrown at it by a host function.
  ErrInternal = 1,
  ErrOutOfMemory = 4,
  ErrNullSuitePointer = 514,
  ErrSuiteUnavailable = 516,
  ErrMemoryFull = -108,
};

// The index that asks AddParameter to append a definition after the ones already added.
inline constexpr i32 ParamAppend = -1;

// Each flag is a single bit, so they combine with OR: 0x100 and 0x20000 together give 0x20100.
inline constexpr u32 FlagShowMessage = 0x100;
inline constexpr u32 FlagRefreshControl = 0x20000;
inline constexpr i32 ValueChanged = 1;
inline constexpr u32 WorldFlagDeep = 1;

inline constexpr std::size_t ReturnMessageSize = 300;
inline constexpr std::size_t ParamNameSize = 32;

// Declared ahead because CallInRecord's function pointers mention both types before their layouts
// appear.
struct ParamRecord;
struct ControlRegistration;

// The host's basic-suite service: suites are function tables handed out by name and version.
struct SuiteAccess {
  // The table comes back untyped, and the caller casts it to the struct matching the name and
  // version requested. Nothing checks that match, so a wrong pairing calls through unrelated
  // slots. Release takes the same name and version, not the table pointer.
  i32 (*AcquireSuite)(const char* name, i32 version, const void** suite);
  i32 (*ReleaseSuite)(const char* name, i32 version);
};
static_assert(offsetof(SuiteAccess, AcquireSuite) == 0x00);
static_assert(offsetof(SuiteAccess, ReleaseSuite) == 0x08);

struct UtilityTable {
  unsigned char reserved0[0xa0];
  // The result points to the block's pointer, so the bytes are at *h, not at h.
  Handle (*NewHandle)(u64 size);
  i32 (*LockHandle)(Handle h);
  i32 (*UnlockHandle)(Handle h);
  i32 (*DisposeHandle)(Handle h);
  unsigned char reserved1[0x148 - 0xc0];
  // Neither this nor CopyString is told the destination's size. The caller must make sure that the
  // finished text and its terminator fit, for instance within the 300 bytes of ReturnMessage.
  i32 (*FormatString)(char* destination, const char* format, ...);
  i32 (*CopyString)(char* destination, const char* source);
};
static_assert(offsetof(UtilityTable, NewHandle) == 0xa0);
static_assert(offsetof(UtilityTable, LockHandle) == 0xa8);
static_assert(offsetof(UtilityTable, UnlockHandle) == 0xb0);
static_assert(offsetof(UtilityTable, DisposeHandle) == 0xb8);
static_assert(offsetof(UtilityTable, FormatString) == 0x148);
static_assert(offsetof(UtilityTable, CopyString) == 0x150);
static_assert(sizeof(UtilityTable) == 0x158);

struct CallInRecord {
  unsigned char reserved0[0x10];
  // This, ReportProgress and RegisterControl take the record's EffectRef as their first argument;
  // the string table functions do not.
  i32 (*AddParameter)(void* effectRef, i32 index, ParamRecord* definition);
  unsigned char reserved1[0x08];
  i32 (*ReportProgress)(void* effectRef, i32 row, i32 height);
  i32 (*RegisterControl)(void* effectRef, ControlRegistration* registration);
  unsigned char reserved2[0x60 - 0x30];
  // Opening and closing take the address of the reference, while GetString takes its value. Keep
  // one variable from open to close, since opening may replace the descriptor's address in it.
  i32 (*OpenStringTable)(StringTableRef* table, i32 id);
  const char* (*GetString)(StringTableRef table, i32 index, i32 zero1, i32 zero2);
  i32 (*CloseStringTable)(StringTableRef* table);
  unsigned char reserved3[0xb0 - 0x78];
  UtilityTable* Utilities;
  void* EffectRef;
  unsigned char reserved4[0x138 - 0xc0];
  // CallOutRecord has fields of the same names at 0x28 and 0x38, so a pointer to one record can
  // never stand in for the other.
  Handle GlobalData;
  Handle SequenceData;
  unsigned char reserved5[0x180 - 0x148];
  SuiteAccess* BasicSuites;
};
static_assert(offsetof(CallInRecord, AddParameter) == 0x10);
static_assert(offsetof(CallInRecord, ReportProgress) == 0x20);
static_assert(offsetof(CallInRecord, RegisterControl) == 0x28);
static_assert(offsetof(CallInRecord, OpenStringTable) == 0x60);
static_assert(offsetof(CallInRecord, GetString) == 0x68);
static_assert(offsetof(CallInRecord, CloseStringTable) == 0x70);
static_assert(offsetof(CallInRecord, Utilities) == 0xb0);
static_assert(offsetof(CallInRecord, EffectRef) == 0xb8);
static_assert(offsetof(CallInRecord, GlobalData) == 0x138);
static_assert(offsetof(CallInRecord, SequenceData) == 0x140);
static_assert(offsetof(CallInRecord, BasicSuites) == 0x180);
static_assert(sizeof(CallInRecord) == 0x188);

struct CallOutRecord {
  u32 Version;
  unsigned char reserved0[0x28 - 0x04];
  Handle GlobalData;
  i32 ParamCount;
  unsigned char reserved1[0x38 - 0x34];
  Handle SequenceData;
  unsigned char reserved2[0x60 - 0x40];
  u32 Flags;
  // Starts at 0x64 and ends at 0x64 + 300 = 0x190, exactly where Flags2 begins, so text that runs
  // over overwrites those flags.
  char ReturnMessage[ReturnMessageSize];
  // Ends at 0x194; the 8-byte alignment of the handles rounds the record up to 0x198.
  u32 Flags2;
};
static_assert(offsetof(CallOutRecord, Version) == 0x00);
static_assert(offsetof(CallOutRecord, GlobalData) == 0x28);
static_assert(offsetof(CallOutRecord, ParamCount) == 0x30);
static_assert(offsetof(CallOutRecord, SequenceData) == 0x38);
static_assert(offsetof(CallOutRecord, Flags) == 0x60);
static_assert(offsetof(CallOutRecord, ReturnMessage) == 0x64);
static_assert(offsetof(CallOutRecord, Flags2) == 0x190);
static_assert(sizeof(CallOutRecord) == 0x198);

struct PixelWorld {
  unsigned char reserved0[0x10];
  u32 WorldFlags;
  unsigned char reserved1[0x04];
  void* Data;
  // The distance between rows in bytes, which need not equal Width times the pixel size. With 100
  // four-byte pixels and a RowBytes of 416, row 2 starts at byte 832, not 800.
  i32 RowBytes;
  i32 Width;
  i32 Height;
  unsigned char reserved2[0x04];
};
static_assert(offsetof(PixelWorld, WorldFlags) == 0x10);
static_assert(offsetof(PixelWorld, Data) == 0x18);
static_assert(offsetof(PixelWorld, RowBytes) == 0x20);
static_assert(offsetof(PixelWorld, Width) == 0x24);
static_assert(offsetof(PixelWorld, Height) == 0x28);
static_assert(sizeof(PixelWorld) == 0x30);

// ParamRecord::Type holds one of these and tells which member of ParamValue applies. The compiler
// does not tie the two together, and the control type has no member of its own.
enum ParamType : i32 {
  ParamTypeSlider = 1,
  ParamTypeCheckbox = 4,
  ParamTypePopup = 7,
  ParamTypeControl = 9,
};

struct SliderValue {
  i32 Value;
  char ValueText[32];
  char Description[32];
  i32 ValidMin;
  i32 ValidMax;
  i32 SliderMin;
  i32 SliderMax;
  i32 Default;
};
// Written as the offset within ParamRecord minus 0x38, where the union begins. ValidMin is at 0x7c
// - 0x38 = 0x44, which is 4 + 32 + 32 bytes.
static_assert(offsetof(SliderValue, Value) == 0x38 - 0x38);
static_assert(offsetof(SliderValue, ValueText) == 0x3c - 0x38);
static_assert(offsetof(SliderValue, Description) == 0x5c - 0x38);
static_assert(offsetof(SliderValue, ValidMin) == 0x7c - 0x38);
static_assert(offsetof(SliderValue, ValidMax) == 0x80 - 0x38);
static_assert(offsetof(SliderValue, SliderMin) == 0x84 - 0x38);
static_assert(offsetof(SliderValue, SliderMax) == 0x88 - 0x38);
static_assert(offsetof(SliderValue, Default) == 0x8c - 0x38);
static_assert(sizeof(SliderValue) == 0x90 - 0x38);

struct PopupValue {
  // Subtract 1 before indexing a zero-based array: the first choice is 1 and becomes index 0,
  // while a value of 0 names no choice.
  i32 Value;  // counted from 1
  i16 ChoiceCount;
  i16 Default;  // counted from 1
  const char* ChoiceNames;
};
static_assert(offsetof(PopupValue, Value) == 0x38 - 0x38);
static_assert(offsetof(PopupValue, ChoiceCount) == 0x3c - 0x38);
static_assert(offsetof(PopupValue, Default) == 0x3e - 0x38);
static_assert(offsetof(PopupValue, ChoiceNames) == 0x40 - 0x38);
static_assert(sizeof(PopupValue) == 0x48 - 0x38);

struct CheckboxValue {
  i32 Value;  // any non-zero value is on
  u8 Default;
  const char* Label;
};
static_assert(offsetof(CheckboxValue, Value) == 0x38 - 0x38);
static_assert(offsetof(CheckboxValue, Default) == 0x3c - 0x38);
static_assert(offsetof(CheckboxValue, Label) == 0x40 - 0x38);
static_assert(sizeof(CheckboxValue) == 0x48 - 0x38);

// The members share the same bytes, so filling one overwrites another. The raw array sets the
// size: without it the largest member, SliderValue at 88 bytes, would shrink ParamRecord from 176
// bytes to 144.
union ParamValue {
  SliderValue slider;
  PopupValue popup;
  CheckboxValue checkbox;
  PixelWorld World;  // the input layer
  unsigned char raw[0xb0 - 0x38];
};
static_assert(sizeof(ParamValue) == 0xb0 - 0x38);

// No field has a default initialiser, so a local record declared without an initialiser holds
// indeterminate values, the reserved bytes included.
struct ParamRecord {
  i32 ChangeFlags;
  i32 UiFlags;
  i16 UiWidth;
  i16 UiHeight;
  i32 Type;
  char Name[ParamNameSize];
  i32 ParamFlags;
  // ParamFlags ends at 0x34, but the union contains pointers and needs 8-byte alignment; these
  // bytes spell out the gap up to 0x38.
  unsigned char reserved0[4];
  ParamValue u;
};
static_assert(offsetof(ParamRecord, ChangeFlags) == 0x00);
static_assert(offsetof(ParamRecord, UiFlags) == 0x04);
static_assert(offsetof(ParamRecord, UiWidth) == 0x08);
static_assert(offsetof(ParamRecord, UiHeight) == 0x0a);
static_assert(offsetof(ParamRecord, Type) == 0x0c);
static_assert(offsetof(ParamRecord, Name) == 0x10);
static_assert(offsetof(ParamRecord, ParamFlags) == 0x30);
static_assert(offsetof(ParamRecord, reserved0) == 0x34);
static_assert(offsetof(ParamRecord, u) == 0x38);
// Confirms the nested positions from the start of the record: 0x38 for the union plus 0x18 for
// Data gives 0x50.
static_assert(offsetof(ParamRecord, u) + offsetof(PixelWorld, Data) == 0x50);
static_assert(offsetof(ParamRecord, u) + offsetof(PixelWorld, RowBytes) == 0x58);
static_assert(offsetof(ParamRecord, u) + offsetof(PixelWorld, Width) == 0x5c);
static_assert(sizeof(ParamRecord) == 176);

struct ControlRegistration {
  u32 reserved0;
  u32 EventMask;
  unsigned char reserved1[32];
};
static_assert(offsetof(ControlRegistration, EventMask) == 0x04);
static_assert(sizeof(ControlRegistration) == 40);

// The module's only export.
using EntryPointFunc = i32 (*)(i32 command, CallInRecord* in, CallOutRecord* out,
                               ParamRecord** params, PixelWorld* output, void* extra);

}  // namespace abi
}  // namespace bandkey
