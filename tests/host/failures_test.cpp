// Every failure path of global, parameter and sequence set-up, by fault injection.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bandkey/abi/records.h"
#include "hostsim/faults.h"
#include "support/module.h"

namespace {

using namespace bandkey;
using testing_support::ExpectCleanEnd;
using testing_support::TheModule;

// Each set-up test plans a fault by host call, occurrence and result, sends a command, and checks
// the returned code, both records and the trace of host calls. Occurrences count from one over the
// effect's life, so calls made by earlier commands must be included when a number is chosen. A
// failed set-up must leave no handle or table behind, and ExpectCleanEnd closes each of these
// tests. The FaultPlan tests at the end exercise the injector by itself, without loading a module.
constexpr const char* kInitFailed = "Bandkey could not be initialized.";

TEST(GlobalSetupFailure, StringTableThatWillNotOpen) {
  hostsim::Effect effect(TheModule());
  effect.FaultPlan().FailAt("OpenStringTable", 1, 77);
  effect.PrepareRecords();
  // Planted after PrepareRecords and sent with Invoke, these values must survive: version and
  // second flag word are reported only by a set-up that succeeds.
  effect.Out().Version = 0x1234;
  effect.Out().Flags2 = 0x1;
  // The host's own code is passed on unchanged, unlike a failed allocation, for which the module
  // chooses the code.
  EXPECT_EQ(effect.Invoke(HostCommand::GlobalSetup), 77);
  EXPECT_EQ(effect.Out().Flags, FlagShowMessage);
  EXPECT_EQ(effect.ReturnMessage(), kInitFailed);
  EXPECT_EQ(effect.Out().GlobalData, nullptr);
  EXPECT_EQ(effect.In().GlobalData, nullptr);
  EXPECT_EQ(effect.Out().Version, 0x1234u);
  EXPECT_EQ(effect.Out().Flags2, 0x1u);
  // Eight bytes is the size of the global record, so this shows that set-up stopped before asking
  // for it.
  EXPECT_FALSE(effect.Traced("NewHandle(8)"));
  // The close is sent even though the open reported an error.
  EXPECT_TRUE(effect.Traced("CloseStringTable"));
  ExpectCleanEnd(effect);
}

TEST(GlobalSetupFailure, NoMemoryForTheGlobalRecordClosesTheTable) {
  hostsim::Effect effect(TheModule());
  effect.FaultPlan().FailAt("NewHandle", 1, 0);
  // The planned 0 is not what comes back: the module turns the missing handle into ErrOutOfMemory.
  EXPECT_EQ(effect.GlobalSetup(), ErrOutOfMemory);
  EXPECT_EQ(effect.Out().Flags, FlagShowMessage);
  EXPECT_EQ(effect.ReturnMessage(), kInitFailed);
  EXPECT_EQ(effect.Out().GlobalData, nullptr);
  EXPECT_EQ(effect.In().GlobalData, nullptr);
  EXPECT_TRUE(effect.Traced("CloseStringTable"));
  // By now the table had been opened, so the failing path has to close it again or its reference
  // would leak.
  EXPECT_EQ(effect.Strings().OpenCount(), 0);
  ExpectCleanEnd(effect);
}

// Without a global record there is no string table to ask, so About and parameter set-up must work
// from the built-in default texts, and global set-down must accept null global data.
TEST(GlobalSetupFailure, LaterCommandsWithoutGlobalDataReadNothingMissing) {
  hostsim::Effect effect(TheModule());
  effect.FaultPlan().FailAt("NewHandle", 1, 0);
  ASSERT_EQ(effect.GlobalSetup(), ErrOutOfMemory);

  EXPECT_EQ(effect.About(), 0);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test that ignores the rest of the message.
  EXPECT_EQ(effect.ReturnMessage().rfind("Bandkey, v1.8", 0), 0u);
  EXPECT_EQ(effect.ParamsSetup(), 0);
  ASSERT_EQ(effect.Definitions().size(), 7u);
  EXPECT_STREQ(effect.Definitions()[3].record.Name, "White Point");
  EXPECT_EQ(effect.Definitions()[1].choiceNames, "Luminance|Red|Green|Blue|Alpha");
  EXPECT_EQ(effect.GlobalSetdown(), 0);
  EXPECT_FALSE(effect.Traced("GetString(0)"));
  // The only allocation failed, so a dispose here could only be of a handle that was never
  // obtained.
  EXPECT_FALSE(effect.Traced("DisposeHandle"));
  ExpectCleanEnd(effect);
}

// Fails each of the seven definitions in turn. With failing = 3, two definitions have arrived, the
// call count is 3, and calls four to seven are not made.
TEST(ParamsSetupFailure, AFailingAddParameterStopsThere) {
  for (int failing = 1; failing <= 7; ++failing) {
    SCOPED_TRACE("AddParameter number " + std::to_string(failing) + " fails");
    hostsim::Effect effect(TheModule());
    ASSERT_EQ(effect.GlobalSetup(), 0);
    effect.FaultPlan().FailAt("AddParameter", failing, 33);
    effect.PrepareRecords();
    // A count that set-up would not write itself; finding it unchanged proves that the count is
    // stored only after the last definition has succeeded.
    effect.Out().ParamCount = -5;
    EXPECT_EQ(effect.Invoke(HostCommand::ParamsSetup), 33);
    EXPECT_EQ(effect.Definitions().size(), static_cast<std::size_t>(failing - 1));
    EXPECT_EQ(effect.FaultPlan().Count("AddParameter"), failing);
    EXPECT_EQ(effect.Out().ParamCount, -5);
    EXPECT_FALSE(effect.Traced("RegisterControl"));
    EXPECT_EQ(effect.Out().Flags, 0u);
    EXPECT_EQ(effect.ReturnMessage(), "");
    effect.Close();
    ExpectCleanEnd(effect);
  }
}

TEST(ParamsSetupFailure, AFailingRegistrationIsReturnedAfterTheCount) {
  hostsim::Effect effect(TheModule());
  ASSERT_EQ(effect.GlobalSetup(), 0);
  effect.FaultPlan().FailAt("RegisterControl", 1, -9);
  EXPECT_EQ(effect.ParamsSetup(), -9);
  EXPECT_EQ(effect.Definitions().size(), 7u);
  // Seven definitions and the input layer make 8. The count is already written when registration
  // fails and is not taken back.
  EXPECT_EQ(effect.Out().ParamCount, 8);
  EXPECT_EQ(effect.Out().Flags, 0u);
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(SequenceSetupFailure, NoMemoryForTheStore) {
  hostsim::Effect effect(TheModule());
  ASSERT_EQ(effect.GlobalSetup(), 0);
  effect.FaultPlan().FailAt("NewHandle", 2, 0);  // the first was the global record
  effect.PrepareRecords();
  EXPECT_EQ(effect.Invoke(HostCommand::SequenceSetup), ErrMemoryFull);
  EXPECT_EQ(effect.Out().Flags, FlagShowMessage);
  EXPECT_EQ(effect.ReturnMessage(), "Not enough memory to execute Bandkey");
  // Null in both records, so a later command finds no store instead of a stale pointer.
  EXPECT_EQ(effect.Out().SequenceData, nullptr);
  EXPECT_EQ(effect.In().SequenceData, nullptr);
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(SequenceSetupFailure, ResetupThatCannotAllocateLeavesNoFreedHandleBehind) {
  hostsim::Effect effect(TheModule());
  effect.Open();
  Handle old = effect.SequenceHandle();
  // Third allocation: the global record and the store made by Open were the first two.
  effect.FaultPlan().FailAt("NewHandle", 3, 0);
  EXPECT_EQ(effect.SequenceResetup(), ErrMemoryFull);
  // The old store is freed even though no new one could be made, so both records must be cleared
  // or the next command would receive a freed handle.
  EXPECT_FALSE(effect.Handles().IsLive(old));
  EXPECT_EQ(effect.Out().SequenceData, nullptr);
  EXPECT_EQ(effect.In().SequenceData, nullptr);
  effect.Close();
  ExpectCleanEnd(effect);
}

// A plan for a call that does not exist, or that has no code to fail with, would inject nothing
// and let its test pass; it is refused.
TEST(FaultPlan, OnlyCallsThatCanFailArePlanned) {
  // Names must match whole and by case. A suite call is its prefix, a colon and the full suite
  // name, so a bare prefix, a shortened suite or the parenthesised form is refused.
  const struct {
    const char* call;
    bool known;
  } cases[] = {
      {"NewHandle", true},
      {"Path.MoveTo", true},
      {"AcquireSuite:PENRIG Draw Suite", true},
      {"AcquireSuite:PF QZ App Suite", true},
      {"ReleaseSuite:PENRIG Path Suite", true},
      {"DisposeHandle", true},
      {"ReleaseSuite:", false},
      {"ReleaseSuite(PENRIG Path Suite)", false},
      {"NewHandel", false},
      {"Path.Moveto", false},
      {"newhandle", false},
      {"", false},
      {"AcquireSuite:", false},
      {"AcquireSuite:PENRIG Draw Suit", false},
      {"AcquireSuite(PENRIG Draw Suite)", false},
      {"Supplier.ShadersAvailable", false},  // answers by the settings, returns no code
      {"NewLinearShader", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    hostsim::Faults faults;
    if (c.known) {
      EXPECT_NO_THROW(faults.FailAt(c.call, 1, 5));
      // Planning a fault does not count as a call.
      EXPECT_EQ(faults.Count(c.call), 0);
    } else {
      EXPECT_THROW(faults.FailAt(c.call, 1, 5), std::invalid_argument);
      // Asking for the count of an unknown name throws too; a 0 would look like a call that was
      // never made.
      EXPECT_THROW(faults.Count(c.call), std::invalid_argument);
    }
  }
}

// A plan by name and the host's count by value meet only if each call has one name of its own.
TEST(FaultPlan, EachCallHasOneName) {
  std::set<std::string_view> names;
  for (const hostsim::HostCallName& entry : hostsim::kHostCallNames) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_TRUE(names.insert(entry.name).second) << "named twice";
    EXPECT_EQ(hostsim::FindHostCall(entry.name), entry.call);
    hostsim::Faults faults;
    // Planned by name, then counted by value: the first Next has nothing to inject, the second
    // yields 5, and the count read back by name is 2.
    faults.FailAt(entry.name, 2, 5);
    EXPECT_EQ(faults.Next(entry.call), std::nullopt);
    EXPECT_EQ(faults.Next(entry.call), 5);
    EXPECT_EQ(faults.Count(entry.name), 2);
  }
  EXPECT_EQ(hostsim::AllFailingCalls().size(), hostsim::kHostCallCount);
}

// A value cast from outside the enumeration is refused, not used as an index.
TEST(FaultPlan, ACallOutsideTheTableIsRefused) {
  // The table's size is one past its last index, the nearest value that must be refused.
  const auto outside = static_cast<hostsim::HostCall>(hostsim::kHostCallCount);
  hostsim::Faults faults;
  EXPECT_THROW(faults.FailAt(outside, 1, 5), std::invalid_argument);
  EXPECT_THROW(faults.Next(outside), std::invalid_argument);
  EXPECT_THROW(faults.Count(outside), std::invalid_argument);
  // CallName does not throw here but answers with a fixed word.
  EXPECT_EQ(hostsim::CallName(outside), "unknown");
}

}  // namespace
