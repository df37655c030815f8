// A host whose functions throw: nothing the module is thrown at may come out of its entry point.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "bandkey/abi/records.h"
#include "support/module.h"

namespace {

using namespace bandkey;
using testing_support::TheModule;

using AddParameterFunction = i32 (*)(void*, i32, ParamRecord*);

// Replacement host functions that throw are swapped into the call record, one case at a time, and
// parameter set-up is sent through the module's entry point. Its returned code, flags and message
// are then compared with the case table. A bad_alloc must arrive as ErrMemoryFull with a shown
// message, and the other exceptions as ErrInternal with neither flag nor text. The pointers are
// swapped after global set-up and put back before the effect is closed.
i32 ThrowsBadAlloc(void*, i32, ParamRecord*) {
  throw std::bad_alloc();
}
i32 ThrowsRuntimeError(void*, i32, ParamRecord*) {
  throw std::runtime_error("host failure");
}
i32 ThrowsNonStandard(void*, i32, ParamRecord*) {
  throw 42;
}
i32 CopyThrows(char*, const char*) {
  throw std::bad_alloc();
}

TEST(Exceptions, BecomeCodesAtTheEntryPoint) {
  const struct {
    const char* name;
    AddParameterFunction addParameter;
    bool reportThrowsToo;
    i32 code;
    u32 flags;
    const char* message;
  } cases[] = {
      {"out of memory", &ThrowsBadAlloc, false, ErrMemoryFull, FlagShowMessage,
       "Not enough memory to execute Bandkey"},
      // The message cannot be written; the code still comes back.
      {"out of memory, reporting too", &ThrowsBadAlloc, true, ErrMemoryFull, 0, ""},
      {"standard exception", &ThrowsRuntimeError, false, ErrInternal, 0, ""},
      {"anything else", &ThrowsNonStandard, false, ErrInternal, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostsim::Effect effect(TheModule());
    ASSERT_EQ(effect.GlobalSetup(), ErrNone);
    const auto addParameter = effect.In().AddParameter;
    const auto copyString = effect.In().Utilities->CopyString;
    effect.In().AddParameter = c.addParameter;
    // With CopyString throwing as well, writing the message fails in its turn, so this case
    // expects no flag and an empty text beside the unchanged code.
    if (c.reportThrowsToo) effect.In().Utilities->CopyString = &CopyThrows;

    EXPECT_EQ(effect.ParamsSetup(), c.code);
    EXPECT_EQ(effect.Out().Flags, c.flags);
    EXPECT_EQ(effect.ReturnMessage(), c.message);

    // Restored first, so that closing and the final check run with the host's own functions.
    effect.In().AddParameter = addParameter;
    effect.In().Utilities->CopyString = copyString;
    effect.Close();
    testing_support::ExpectCleanEnd(effect);
  }
}

}  // namespace
