// One effect instance as the host runs it: the records, every callback and utility function,
// and the commands issued through the module's real entry point.
//
// Callbacks that receive no reference of their own (NewHandle, the string service, suites) find
// their instance through a per-thread binding made for the length of each call, so that two
// instances can run on two threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bandkey/abi/records.h"
#include "hostsim/faults.h"
#include "hostsim/handles.h"
#include "hostsim/module.h"
#include "hostsim/string_service.h"
#include "hostsim/suites.h"

namespace hostsim {

// A definition as the host received it from AddParameter, with its texts copied out.
struct ParamDefinition {
  bandkey::ParamRecord record;
  std::string choiceNames;  // popup
  std::string label;        // checkbox
};

// The host's own parameter, before those the module defines: the layer the effect is applied to.
inline constexpr int kInputLayer = 0;

// "slider", "popup", "checkbox", "custom control" or "unknown".
const char* ParamTypeName(std::int32_t type);

struct ProgressCall {
  std::int32_t row;
  std::int32_t height;
};

class Effect {
 public:
  explicit Effect(const Module& module);
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // --- commands -------------------------------------------------------------------------------
  // Prepares the records as a host does before each command (current handles in both records,
  // output flags and message cleared), calls the entry point and takes the handles back.
  std::int32_t Call(std::int32_t command, void* extra = nullptr,
                    bandkey::PixelWorld* output = nullptr);
  // Calls the entry point with the records exactly as they are.
  std::int32_t Invoke(std::int32_t command, void* extra = nullptr,
                      bandkey::PixelWorld* output = nullptr);
  void PrepareRecords();

  std::int32_t About();
  std::int32_t GlobalSetup();
  std::int32_t GlobalSetdown();
  std::int32_t ParamsSetup();
  std::int32_t SequenceSetup();
  std::int32_t SequenceResetup();
  std::int32_t SequenceFlatten();
  std::int32_t SequenceSetdown();
  // Global set-up, parameters and sequence set-up; throws std::runtime_error on a failure.
  void Open();
  // Sequence setdown and global setdown, as far as they are needed.
  void Close();

  // --- records and state ----------------------------------------------------------------------
  bandkey::CallInRecord& In() { return in_; }
  bandkey::CallOutRecord& Out() { return out_; }
  const bandkey::CallOutRecord& Out() const { return out_; }
  std::string ReturnMessage() const;
  bandkey::Handle GlobalHandle() const { return globalData_; }
  // The module's sequence data: carried from call to call and accounted for, never read.
  bandkey::Handle SequenceHandle() const { return sequenceData_; }
  void SetSequenceHandle(bandkey::Handle h) { sequenceData_ = h; }

  const std::vector<ParamDefinition>& Definitions() const { return definitions_; }
  bool ControlRegistered() const { return controlRegistered_; }
  const bandkey::ControlRegistration& Registration() const { return registration_; }

  // The current parameter records passed with every command, by index: the input layer, then
  // one per definition the last ParamsSetup received. Throw std::out_of_range past the end.
  int ParamCount() const { return static_cast<int>(params_.size()); }
  bandkey::ParamRecord& Param(int index);
  const bandkey::ParamRecord& Param(int index) const;
  bandkey::ParamRecord** ParamArray() { return paramPointers_.data(); }
  // The value of a parameter of that type; std::invalid_argument for a parameter of another.
  std::int32_t SliderValue(int index) const;
  std::int32_t PopupValue(int index) const;
  std::int32_t CheckboxValue(int index) const;
  void SetSliderValue(int index, std::int32_t value);
  void SetPopupValue(int index, std::int32_t value);
  void SetCheckboxValue(int index, std::int32_t value);

  // --- services ---------------------------------------------------------------------------------
  HandleTable& Handles() { return handles_; }
  const HandleTable& Handles() const { return handles_; }
  StringService& Strings() { return strings_; }
  SuiteRegistry& Suites() { return suites_; }
  hostsim::Faults& FaultPlan() { return faults_; }
  std::vector<std::string>& Trace() { return trace_; }
  bool Traced(const std::string& call) const;
  void Note(const std::string& problem) { problems_.push_back(problem); }

  // Progress: every call is recorded; `onProgress` sees each one; a stop makes ReportProgress
  // return `code` once the given row is reported.
  std::vector<ProgressCall>& ProgressCalls() { return progress_; }
  std::function<void(std::int32_t row, std::int32_t height)> onProgress;
  void StopAtRow(std::int32_t row, std::int32_t code) { stop_ = Stop{row, code}; }
  // Removes the basic-suite service from the call record, as some hosts do.
  void SetBasicSuitesAvailable(bool available);

  // Everything wrong so far: misuse of handles, strings or suites, and at the end of life
  // anything not given back. Empty means the module behaved.
  std::vector<std::string> Problems() const;
  // Handles, string tables and suites still held.
  std::vector<std::string> Leaks() const;

  static Effect* Current();

  // Binds the instance to the calling thread as during an entry-point call, so that a test can
  // call the module's own functions directly with In() and Out().
  class Binding {
   public:
    explicit Binding(Effect& effect);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    Effect* previous_;
  };

 private:
  struct Stop {
    std::int32_t row;
    std::int32_t code;
  };
  friend struct Callbacks;
  // For a call that has done its work: the code the fault plan makes it report, else 0.
  std::int32_t ReportedCode(HostCall call) { return faults_.Next(call).value_or(0); }
  bandkey::ParamValue& ValueOf(int index, bandkey::i32 type);
  const bandkey::ParamValue& ValueOf(int index, bandkey::i32 type) const;

  const Module& module_;
  bandkey::CallInRecord in_{};
  bandkey::CallOutRecord out_{};
  bandkey::UtilityTable utilities_{};
  bandkey::SuiteAccess basicSuites_{};
  bandkey::PixelWorld emptyWorld_{};
  bandkey::Handle globalData_ = nullptr;
  bandkey::Handle sequenceData_ = nullptr;

  std::vector<ParamDefinition> definitions_;
  bool controlRegistered_ = false;
  bandkey::ControlRegistration registration_{};
  std::vector<bandkey::ParamRecord> params_;
  std::vector<bandkey::ParamRecord*> paramPointers_;

  HandleTable handles_;
  StringService strings_;
  SuiteRegistry suites_;
  hostsim::Faults faults_;
  std::vector<std::string> trace_;
  std::vector<std::string> problems_;
  std::vector<ProgressCall> progress_;
  std::optional<Stop> stop_;
};

}  // namespace hostsim
