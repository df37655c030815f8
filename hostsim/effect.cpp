/*
 * Plays the host to one effect module: commands go in through the module's entry point, and the
 * calls it makes back are answered by static functions whose addresses the constructor puts in the
 * call record. Call prepares the records, Invoke binds the instance to the thread and enters the
 * module, and the callbacks reach the instance through that binding. Callbacks record misuse as
 * text and carry on, so one run can gather several problems. Open must come before commands that
 * need parameters or sequence data, and Close afterwards lets the module free what it holds.
 */
#include "hostsim/effect.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace hostsim {

using namespace bandkey;

namespace {

// Null whenever no binding is active on this thread. A callback made from a thread without a
// binding of its own therefore finds no instance, even while another thread is inside the module.
thread_local Effect* tCurrent = nullptr;

constexpr std::size_t kNameCapacity = ParamNameSize;

}  // namespace

// Types outside the list still get a name, so an error message can be built for whatever a record
// holds.
const char* ParamTypeName(std::int32_t type) {
  switch (type) {
    case ParamTypeSlider:
      return "slider";
    case ParamTypeCheckbox:
      return "checkbox";
    case ParamTypePopup:
      return "popup";
    case ParamTypeControl:
      return "custom control";
    default:
      return "unknown";
  }
}

Effect* Effect::Current() {
  return tCurrent;
}

// Remembering the previous instance lets bindings nest: binding B inside a call bound to A makes B
// current, and leaving B's scope makes A current again. Bindings must end in the reverse order of
// their creation.
Effect::Binding::Binding(Effect& effect) : previous_(tCurrent) {
  tCurrent = &effect;
}
Effect::Binding::~Binding() {
  tCurrent = previous_;
}

// The host's functions as the module calls them. Each finds its instance, records the call in
// the trace and consults the fault plan.
struct Callbacks {
  static Effect& Self() {
    // Throwing here stops a stray callback before a null instance is used.
    if (tCurrent == nullptr) throw std::logic_error("host callback outside an entry-point call");
    return *tCurrent;
  }
  // The reference is only compared, never dereferenced. After a mismatch the call still goes to
  // the bound instance, so a wrong value costs a note and not a crash.
  static Effect& FromRef(void* effectRef, const char* call) {
    Effect& self = Self();
    if (effectRef != &self) self.Note(std::string(call) + " with a wrong effect reference");
    return self;
  }

  // A planned fault returns before anything is stored, so a definition refused here gets no
  // parameter record later. Odd input, by contrast, is noted and the definition is still taken.
  static i32 AddParameter(void* effectRef, i32 index, ParamRecord* definition) {
    Effect& self = FromRef(effectRef, "AddParameter");
    self.trace_.push_back("AddParameter");
    if (auto code = self.faults_.Next(HostCall::AddParameter)) return *code;
    // Appending is the only way this host takes a definition.
    if (index != ParamAppend) self.Note("AddParameter with index " + std::to_string(index));
    // The record is copied whole, but its text pointers still point into the module's memory. The
    // strings are copied separately so that they stay readable after the command returns.
    ParamDefinition def{*definition, {}, {}};
    if (definition->Type == ParamTypePopup && definition->u.popup.ChoiceNames != nullptr)
      def.choiceNames = definition->u.popup.ChoiceNames;
    if (definition->Type == ParamTypeCheckbox && definition->u.checkbox.Label != nullptr)
      def.label = definition->u.checkbox.Label;
    // The search stops at the field's capacity, so a name without a terminator is detected without
    // reading past it.
    if (std::memchr(definition->Name, '\0', kNameCapacity) == nullptr)
      self.Note("AddParameter with an unterminated name");
    self.definitions_.push_back(def);
    return 0;
  }

  // The callback runs before the stop is examined, so onProgress can call StopAtRow for the very
  // row being reported and take effect at once. A planned fault wins over the stop. With a stop at
  // row 10, rows 0 to 9 return 0, and row 10 and later ones return the stop's code.
  static i32 ReportProgress(void* effectRef, i32 row, i32 height) {
    Effect& self = FromRef(effectRef, "ReportProgress");
    self.progress_.push_back({row, height});
    if (self.onProgress) self.onProgress(row, height);
    if (auto code = self.faults_.Next(HostCall::ReportProgress)) return *code;
    if (self.stop_ && row >= self.stop_->row) return self.stop_->code;
    return 0;
  }

  static i32 RegisterControl(void* effectRef, ControlRegistration* registration) {
    Effect& self = FromRef(effectRef, "RegisterControl");
    self.trace_.push_back("RegisterControl");
    if (auto code = self.faults_.Next(HostCall::RegisterControl)) return *code;
    // Copied by value, so the module may pass a registration that lives on its stack.
    self.registration_ = *registration;
    self.controlRegistered_ = true;
    return 0;
  }

  static i32 OpenStringTable(StringTableRef* table, i32 id) {
    Effect& self = Self();
    self.trace_.push_back("OpenStringTable");
    // The plan is consulted first but its answer is held back until the table has been opened.
    const auto fault = self.faults_.Next(HostCall::OpenStringTable);
    const i32 code = self.strings_.Open(table, id);
    // A failure reported after the table was opened: the module must still close it.
    return fault ? *fault : code;
  }

  // Returns text and not a code, so there is no failure to inject. The trace keeps the index but
  // not the other two arguments.
  static const char* GetString(StringTableRef table, i32 index, i32 a, i32 b) {
    Effect& self = Self();
    self.trace_.push_back("GetString(" + std::to_string(index) + ")");
    return self.strings_.Get(table, index, a, b);
  }

  static i32 CloseStringTable(StringTableRef* table) {
    Effect& self = Self();
    self.trace_.push_back("CloseStringTable");
    self.strings_.Close(table);
    return self.ReportedCode(HostCall::CloseStringTable);
  }

  static Handle NewHandle(u64 size) {
    Effect& self = Self();
    self.trace_.push_back("NewHandle(" + std::to_string(size) + ")");
    // A handle function has no code to return, so a planned fault shows as a null handle, and
    // nothing is allocated that could count as a leak.
    if (self.faults_.Next(HostCall::NewHandle)) return nullptr;
    return self.handles_.New(static_cast<std::size_t>(size));
  }
  // The lock is counted before the fault plan is asked, so a reported failure still leaves the
  // handle locked. Unlocking and disposal likewise take effect even when they report a code.
  static i32 LockHandle(Handle h) {
    Effect& self = Self();
    self.trace_.push_back("LockHandle");
    self.handles_.Lock(h);
    return self.ReportedCode(HostCall::LockHandle);
  }
  static i32 UnlockHandle(Handle h) {
    Effect& self = Self();
    self.trace_.push_back("UnlockHandle");
    self.handles_.Unlock(h);
    return self.ReportedCode(HostCall::UnlockHandle);
  }
  static i32 DisposeHandle(Handle h) {
    Effect& self = Self();
    self.trace_.push_back("DisposeHandle");
    self.handles_.Dispose(h);
    return self.ReportedCode(HostCall::DisposeHandle);
  }

  // The host cannot know a destination's size; this one knows its own records and reports any
  // write that would not fit them, copying only what fits.
  static std::size_t Capacity(Effect& self, const char* destination) {
    // Only the start of the message buffer is recognised; other destinations are taken to be as
    // large as a parameter name.
    if (destination == self.out_.ReturnMessage) return ReturnMessageSize;
    return kNameCapacity;
  }

  static i32 FormatString(char* destination, const char* format, ...) {
    Effect& self = Self();
    self.trace_.push_back("FormatString");
    const std::size_t capacity = Capacity(self, destination);
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(destination, capacity, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs without its terminator, so a result equal
    // to the capacity is already too long. In a field of 8 bytes, 7 characters fit and a result of
    // 8 is noted.
    if (n < 0 || static_cast<std::size_t>(n) >= capacity)
      self.Note("FormatString of " + std::to_string(n) + " bytes into a field of " +
                std::to_string(capacity));
    return self.ReportedCode(HostCall::FormatString);
  }

  static i32 CopyString(char* destination, const char* source) {
    Effect& self = Self();
    self.trace_.push_back("CopyString");
    const std::size_t capacity = Capacity(self, destination);
    const std::size_t length = std::strlen(source);
    if (length >= capacity)
      self.Note("CopyString of " + std::to_string(length) + " bytes into a field of " +
                std::to_string(capacity));
    // One byte is kept for the terminator: with a capacity of 8, a 10-character source is cut to 7
    // characters and the zero goes to index 7.
    const std::size_t n = length < capacity ? length : capacity - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    return self.ReportedCode(HostCall::CopyString);
  }

  static i32 AcquireSuite(const char* name, i32 version, const void** suite) {
    Effect& self = Self();
    self.trace_.push_back(std::string("AcquireSuite(") + (name ? name : "null") + ")");
    // Only the interface's suites can be made to fail; the module may ask for any other.
    const std::optional<HostCall> call = name ? AcquireSuiteCall(name) : std::nullopt;
    // Returning before the registry is reached means a failed acquisition is not counted as
    // outstanding, so the module owes no release for it.
    if (auto code = call ? self.faults_.Next(*call) : std::nullopt) {
      // A failure may or may not come with a suite: the module must look at the pointer only.
      if (suite != nullptr) *suite = nullptr;
      return *code;
    }
    return self.suites_.Acquire(name, version, suite);
  }

  static i32 ReleaseSuite(const char* name, i32 version) {
    Effect& self = Self();
    self.trace_.push_back(std::string("ReleaseSuite(") + (name ? name : "null") + ")");
    // The release is carried out before the plan is asked, so an injected failure does not make
    // the suite appear as a leak.
    const i32 code = self.suites_.Release(name, version);
    const std::optional<HostCall> call = name ? ReleaseSuiteCall(name) : std::nullopt;
    const auto fault = call ? self.faults_.Next(*call) : std::nullopt;
    return fault ? *fault : code;
  }
};

// The records point to tables and to the instance inside this object, so it must stay at one
// address. The module is held by reference and must outlive the effect.
Effect::Effect(const Module& module) : module_(module) {
  utilities_.NewHandle = &Callbacks::NewHandle;
  utilities_.LockHandle = &Callbacks::LockHandle;
  utilities_.UnlockHandle = &Callbacks::UnlockHandle;
  utilities_.DisposeHandle = &Callbacks::DisposeHandle;
  utilities_.FormatString = &Callbacks::FormatString;
  utilities_.CopyString = &Callbacks::CopyString;
  basicSuites_.AcquireSuite = &Callbacks::AcquireSuite;
  basicSuites_.ReleaseSuite = &Callbacks::ReleaseSuite;

  in_.AddParameter = &Callbacks::AddParameter;
  in_.ReportProgress = &Callbacks::ReportProgress;
  in_.RegisterControl = &Callbacks::RegisterControl;
  in_.OpenStringTable = &Callbacks::OpenStringTable;
  in_.GetString = &Callbacks::GetString;
  in_.CloseStringTable = &Callbacks::CloseStringTable;
  in_.Utilities = &utilities_;
  // The module hands this pointer back with its calls, where FromRef compares it with the bound
  // instance.
  in_.EffectRef = this;
  in_.BasicSuites = &basicSuites_;

  // Until the module defines its parameters, the host has only the input layer.
  params_.resize(1);
  // Points into the vector's storage, so it holds only until params_ reallocates; ParamsSetup
  // rebuilds the array for that reason.
  paramPointers_.push_back(&params_[0]);
}

// Sends no set-down commands. Whoever owns the effect calls Close first if the module is to free
// its data.
Effect::~Effect() = default;

void Effect::SetBasicSuitesAvailable(bool available) {
  in_.BasicSuites = available ? &basicSuites_ : nullptr;
}

// Handles go into the output record as well because Call reads them back from there: a module that
// leaves the fields alone keeps its data.
void Effect::PrepareRecords() {
  in_.GlobalData = globalData_;
  out_.GlobalData = globalData_;
  in_.SequenceData = sequenceData_;
  out_.SequenceData = sequenceData_;
  out_.Flags = 0;
  out_.ReturnMessage[0] = '\0';
}

// The binding lasts exactly as long as the call and is undone even if an exception leaves the
// module. A null output is replaced by an empty world, so the entry point gets a valid pointer.
// Handles the module changes stay in the output record and are not adopted here.
std::int32_t Effect::Invoke(std::int32_t command, void* extra, PixelWorld* output) {
  Binding bind(*this);
  return module_.Entry()(command, &in_, &out_, paramPointers_.data(),
                         output != nullptr ? output : &emptyWorld_, extra);
}

std::int32_t Effect::Call(std::int32_t command, void* extra, PixelWorld* output) {
  PrepareRecords();
  const std::int32_t code = Invoke(command, extra, output);
  // Taken back whatever the code is, so data allocated before a failure is not lost. A module that
  // frees its data must also clear the field, or the old handle is passed in again with the next
  // command.
  globalData_ = out_.GlobalData;
  sequenceData_ = out_.SequenceData;
  return code;
}

std::int32_t Effect::About() {
  return Call(HostCommand::About);
}
std::int32_t Effect::GlobalSetup() {
  return Call(HostCommand::GlobalSetup);
}
std::int32_t Effect::GlobalSetdown() {
  return Call(HostCommand::GlobalSetdown);
}
std::int32_t Effect::SequenceSetup() {
  return Call(HostCommand::SequenceSetup);
}
std::int32_t Effect::SequenceResetup() {
  return Call(HostCommand::SequenceResetup);
}
std::int32_t Effect::SequenceFlatten() {
  return Call(HostCommand::SequenceFlatten);
}
std::int32_t Effect::SequenceSetdown() {
  return Call(HostCommand::SequenceSetdown);
}

// Definitions arrive through AddParameter while the command runs, and the current records are
// rebuilt from them afterwards, even on failure. Values set earlier on the module's parameters are
// replaced by those in the definitions.
std::int32_t Effect::ParamsSetup() {
  // Cleared first so that a repeated set-up does not append to the earlier list.
  definitions_.clear();
  controlRegistered_ = false;
  const std::int32_t code = Call(HostCommand::ParamsSetup);
  // The input layer keeps its record; the current records start as the definitions after it.
  params_.resize(1);
  for (const ParamDefinition& definition : definitions_) params_.push_back(definition.record);
  // Pointers are collected only once all records are in place, since each push_back may move the
  // vector and leave earlier addresses dangling.
  paramPointers_.clear();
  for (ParamRecord& record : params_) paramPointers_.push_back(&record);
  // The module's count includes the input layer: three definitions must give 4. After a failure
  // the count is not compared.
  if (code == 0 && out_.ParamCount != ParamCount())
    Note("ParamsSetup counts " + std::to_string(out_.ParamCount) + " parameters where " +
         std::to_string(definitions_.size()) + " definitions and the input layer make " +
         std::to_string(ParamCount()));
  return code;
}

// A failure stops the sequence at once and leaves the completed steps in force, so Close is still
// needed to release global data after, say, a failed parameter set-up.
void Effect::Open() {
  const auto check = [this](std::int32_t code, const char* what) {
    if (code != 0)
      throw std::runtime_error(std::string(what) + " failed with code " + std::to_string(code) +
                               (ReturnMessage().empty() ? "" : ": " + ReturnMessage()));
  };
  check(GlobalSetup(), "global set-up");
  check(ParamsSetup(), "parameter set-up");
  check(SequenceSetup(), "sequence set-up");
}

// Sequence data goes first, while the global data is still there. A null handle means the matching
// command is skipped, and the result codes are dropped.
void Effect::Close() {
  if (sequenceData_ != nullptr) SequenceSetdown();
  if (globalData_ != nullptr) GlobalSetdown();
}

// The search is bounded by the array, so a message filling it without a terminator is returned
// whole.
std::string Effect::ReturnMessage() const {
  const char* begin = out_.ReturnMessage;
  const void* end = std::memchr(begin, '\0', sizeof out_.ReturnMessage);
  return end != nullptr ? std::string(begin, static_cast<const char*>(end))
                        : std::string(begin, sizeof out_.ReturnMessage);
}

ParamRecord& Effect::Param(int index) {
  if (index < 0 || index >= ParamCount())
    throw std::out_of_range("there is no parameter " + std::to_string(index) + " of " +
                            std::to_string(ParamCount()));
  return params_[static_cast<std::size_t>(index)];
}

const ParamRecord& Effect::Param(int index) const {
  // Casting away const only shares the range check; the called overload changes nothing and the
  // result is const again.
  return const_cast<Effect*>(this)->Param(index);
}

// The type check keeps a caller from reading one kind of value through another's field, such as a
// popup's choice from a slider.
ParamValue& Effect::ValueOf(int index, i32 type) {
  ParamRecord& record = Param(index);
  if (record.Type != type)
    throw std::invalid_argument("parameter " + std::to_string(index) + " is a " +
                                ParamTypeName(record.Type) + ", not a " + ParamTypeName(type));
  return record.u;
}

const ParamValue& Effect::ValueOf(int index, i32 type) const {
  return const_cast<Effect*>(this)->ValueOf(index, type);
}

std::int32_t Effect::SliderValue(int index) const {
  return ValueOf(index, ParamTypeSlider).slider.Value;
}
std::int32_t Effect::PopupValue(int index) const {
  return ValueOf(index, ParamTypePopup).popup.Value;
}
std::int32_t Effect::CheckboxValue(int index) const {
  return ValueOf(index, ParamTypeCheckbox).checkbox.Value;
}
// Writes the value as given, without a range check, and touches nothing else in the record.
void Effect::SetSliderValue(int index, std::int32_t value) {
  ValueOf(index, ParamTypeSlider).slider.Value = value;
}
void Effect::SetPopupValue(int index, std::int32_t value) {
  ValueOf(index, ParamTypePopup).popup.Value = value;
}
void Effect::SetCheckboxValue(int index, std::int32_t value) {
  ValueOf(index, ParamTypeCheckbox).checkbox.Value = value;
}

// Compares whole lines, so the arguments that were traced must be included: "GetString(3)"
// matches, "GetString" does not.
bool Effect::Traced(const std::string& call) const {
  for (const auto& t : trace_)
    if (t == call) return true;
  return false;
}

std::vector<std::string> Effect::Leaks() const {
  std::vector<std::string> leaks;
  if (handles_.LiveCount() != 0)
    leaks.push_back(std::to_string(handles_.LiveCount()) + " handle(s) not freed");
  if (strings_.OpenCount() != 0)
    leaks.push_back(std::to_string(strings_.OpenCount()) + " string table(s) still open");
  if (suites_.TotalOutstanding() != 0)
    leaks.push_back(std::to_string(suites_.TotalOutstanding()) + " suite(s) not released");
  return leaks;
}

// Entries are grouped by source, notes first and then handles, strings and suites, so their order
// is not the order in which they happened. Resources still held are listed by Leaks.
std::vector<std::string> Effect::Problems() const {
  std::vector<std::string> all = problems_;
  for (const auto& e : handles_.Errors()) all.push_back(e);
  for (const auto& e : strings_.Errors()) all.push_back(e);
  for (const auto& e : suites_.Errors()) all.push_back(e);
  return all;
}

}  // namespace hostsim
