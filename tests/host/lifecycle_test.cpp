// The module's life as a host drives it, through the real entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "bandkey/abi/records.h"
#include "keyer/histogram.h"
#include "support/module.h"

namespace {

using namespace bandkey;
using testing_support::ExpectCleanEnd;
using testing_support::TheModule;

// Commands go to the module in the order a host would send them, and after them the tests inspect
// handles, both records and the trace of host calls. Global set-up comes first and its set-down
// last, with sequence data made and discarded in between. Where a test plants values in the
// records, it calls PrepareRecords first and then Invoke, so that the module sees exactly those
// values. What one command leaves in the records is what the next one works from.
TEST(Lifecycle, WholeLifeFreesEverything) {
  hostsim::Effect effect(TheModule());
  ASSERT_EQ(effect.GlobalSetup(), 0);
  EXPECT_NE(effect.GlobalHandle(), nullptr);
  EXPECT_EQ(effect.Strings().OpenCount(), 1);
  ASSERT_EQ(effect.About(), 0);
  ASSERT_EQ(effect.ParamsSetup(), 0);
  ASSERT_EQ(effect.SequenceSetup(), 0);
  ASSERT_EQ(effect.SequenceResetup(), 0);
  ASSERT_EQ(effect.SequenceFlatten(), 0);
  EXPECT_EQ(effect.SequenceHandle(), nullptr);
  // Flattening has discarded the store, so a new one is made here to give set-down something to
  // free.
  ASSERT_EQ(effect.SequenceSetup(), 0);
  ASSERT_EQ(effect.SequenceSetdown(), 0);
  ASSERT_EQ(effect.GlobalSetdown(), 0);
  EXPECT_EQ(effect.Out().GlobalData, nullptr);
  EXPECT_EQ(effect.In().GlobalData, nullptr);
  ExpectCleanEnd(effect);
}

TEST(Lifecycle, GlobalSetupReportsVersionAndFlagWords) {
  hostsim::Effect effect(TheModule());
  effect.PrepareRecords();
  effect.Out().Flags = 0xFFFF0000u;  // bits the host had there must be gone
  effect.Out().Flags2 = 0x3;         // and these kept
  ASSERT_EQ(effect.Invoke(HostCommand::GlobalSetup), 0);
  // The first flag word is assigned outright, so the planted high bits vanish. The second is
  // combined with what was there: 0x3 | 0x40 = 0x43.
  EXPECT_EQ(effect.Out().Flags, 0x2008410u);
  EXPECT_EQ(effect.Out().Flags2, 0x43u);
  EXPECT_EQ(effect.Out().Version, 0xC0600u);
  EXPECT_EQ(effect.Out().GlobalData, effect.In().GlobalData);
  ASSERT_NE(effect.In().GlobalData, nullptr);
  EXPECT_EQ(effect.Handles().SizeOf(effect.In().GlobalData), 8u);
  // The open table's reference is what the global record keeps.
  const auto* record = static_cast<const StringTableRef*>(*effect.In().GlobalData);
  EXPECT_NE(*record, nullptr);
  // A successful lookup through the stored reference shows that the table is still open after
  // set-up returns.
  EXPECT_EQ(effect.Strings().Get(*record, 1, 0, 0), std::string("Histogram"));
  effect.Invoke(HostCommand::GlobalSetdown);
  ExpectCleanEnd(effect);
}

TEST(Lifecycle, AboutFormatsTheVersionWithoutShowingIt) {
  hostsim::Effect effect(TheModule());
  effect.Open();
  effect.PrepareRecords();
  // About fills the message but must leave the flags as it found them, without adding the one that
  // asks for the message to be shown.
  effect.Out().Flags = 0x5;
  ASSERT_EQ(effect.Invoke(HostCommand::About), 0);
  EXPECT_EQ(effect.Out().Flags, 0x5u);
  const std::string about = effect.ReturnMessage();
  // The #{cr} marks stay in the text as they are; the module does not replace them.
  EXPECT_EQ(about.rfind("Bandkey, v1.8#{cr}#{cr}", 0), 0u) << about;
  EXPECT_NE(about.find("#{cr}#{cr}Key an image based on a range of one channel."),
            std::string::npos);
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(Lifecycle, CommandsNobodyHandlesTouchNothing) {
  hostsim::Effect effect(TheModule());
  effect.Open();
  for (const i32 command : {2, 9, 10, 12, 13, 14, 16, 100, -1, -15}) {
    effect.PrepareRecords();
    // Filling the whole buffer makes even a single written terminator show up in the comparison
    // below.
    std::memset(effect.Out().ReturnMessage, 'x', sizeof effect.Out().ReturnMessage);
    CallInRecord inBefore = effect.In();
    CallOutRecord outBefore = effect.Out();
    const std::size_t traced = effect.Trace().size();
    EXPECT_EQ(effect.Invoke(command), 0) << command;
    EXPECT_EQ(std::memcmp(&inBefore, &effect.In(), sizeof inBefore), 0) << command;
    EXPECT_EQ(std::memcmp(&outBefore, &effect.Out(), sizeof outBefore), 0) << command;
    // An unchanged length means that the command made no traced host call.
    EXPECT_EQ(effect.Trace().size(), traced) << command;
  }
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(SequenceData, SetupMakesAFreshTaggedStore) {
  hostsim::Effect effect(TheModule());
  effect.Open();
  Handle first = effect.SequenceHandle();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(effect.In().SequenceData, first);
  EXPECT_EQ(effect.Handles().SizeOf(first), keyer::kStoreSize);
  const auto* bytes = static_cast<const unsigned char*>(*first);
  // The tag is four bytes without a terminator, hence the explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "BKSQ");
  EXPECT_EQ(bytes[keyer::kStoreValidAt], 0);
  EXPECT_TRUE(effect.Traced("LockHandle"));
  // The handle is locked while the store is filled, and each lock must be matched by an unlock
  // before the command returns.
  EXPECT_EQ(effect.Handles().LockCount(first), 0);

  // Resetup replaces the store; its old counts are not kept.
  static_cast<unsigned char*>(*first)[keyer::kStoreValidAt] = 1;
  ASSERT_EQ(effect.SequenceResetup(), 0);
  Handle second = effect.SequenceHandle();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(effect.Handles().IsLive(first));
  // A value with valid false means that a store exists but holds no counts. The flag was set to 1
  // in the old store, so copying that store would be noticed here.
  ASSERT_TRUE(keyer::ReadHistogram(effect).has_value());
  EXPECT_FALSE(keyer::ReadHistogram(effect)->valid);
  effect.Close();
  ExpectCleanEnd(effect);
}

TEST(SequenceData, FlattenAndSetdownDiscardTheStore) {
  for (const i32 command : {HostCommand::SequenceFlatten, HostCommand::SequenceSetdown}) {
    hostsim::Effect effect(TheModule());
    effect.Open();
    Handle store = effect.SequenceHandle();
    ASSERT_EQ(effect.Call(command), 0);
    EXPECT_EQ(effect.Out().SequenceData, nullptr) << command;
    // The module clears only the out record; the call record keeps the old pointer, which is no
    // longer live.
    EXPECT_EQ(effect.In().SequenceData, store) << "the call record is the host's";
    EXPECT_FALSE(effect.Handles().IsLive(store));

    // With no store there is nothing to do and nothing is written.
    effect.PrepareRecords();
    // If the store were disposed of a second time, the trace would grow past this length.
    const std::size_t traced = effect.Trace().size();
    EXPECT_EQ(effect.Invoke(command), 0);
    EXPECT_EQ(effect.Trace().size(), traced);
    effect.Close();
    ExpectCleanEnd(effect);
  }
}

TEST(Lifecycle, TwoInstancesOnTwoThreadsShareNothing) {
  // Each instance binds itself to its own thread for its calls.
  auto life = [] {
    hostsim::Effect effect(TheModule());
    // Repeated rounds let the two threads overlap, and each Close has to leave the effect ready to
    // be opened again.
    for (int i = 0; i < 50; ++i) {
      effect.Open();
      effect.About();
      effect.Close();
    }
    // The verdict is returned and asserted on the main thread after both joins.
    return effect.Problems().empty() && effect.Leaks().empty();
  };
  bool a = false, b = false;
  std::thread ta([&] { a = life(); });
  std::thread tb([&] { b = life(); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

}  // namespace
