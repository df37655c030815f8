// Host suites by name and version, on a fake basic-suite service: what counts as acquired, the
// messages and codes when a suite is missing, what is given back, and the theme colour queries.
#include "control/suites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bandkey/abi/ui_suites.h"
#include "control/draw_event.h"

namespace {

using namespace bandkey;
using corvui::penrig::ColorRGBA;

// What the fake service does for one suite name.
struct Answer {
  // The two are independent, so a case can return a code and still deliver a suite, or return 0
  // and deliver none.
  bool fills = true;
  i32 code = 0;
};

// Holds both the script for the service and the record of what was asked of it. A name without an
// entry in tables is answered with the address of gTable.
struct FakeHost {
  std::map<std::string, Answer> answers;  // a name not here is not delivered
  std::vector<std::string> calls;
  std::map<std::string, const void*> tables;
};
thread_local FakeHost* tHost = nullptr;

// Stands in for a suite whose functions the test does not call; its address is all that matters.
char gTable;

// For an unknown name this returns a code and leaves the caller's pointer untouched, so the
// caller's own initial null is what says that no suite came.
i32 Acquire(const char* name, i32, const void** suite) {
  tHost->calls.push_back(std::string("acquire ") + name);
  auto it = tHost->answers.find(name);
  if (it == tHost->answers.end()) return 6;
  auto table = tHost->tables.find(name);
  if (it->second.fills) *suite = table != tHost->tables.end() ? table->second : &gTable;
  return it->second.code;
}
i32 Release(const char* name, i32) {
  tHost->calls.push_back(std::string("release ") + name);
  return 0;
}
i32 CopyString(char* destination, const char* source) {
  std::strcpy(destination, source);
  return 0;
}

// The records are wired to each other by address and the thread's host points at this fixture, so
// everything the module reaches lives as long as the test. Tests change host.answers to decide
// what can be acquired.
class Suites : public ::testing::Test {
 protected:
  Suites() {
    tHost = &host;
    access.AcquireSuite = &Acquire;
    access.ReleaseSuite = &Release;
    // The one utility filled in. The module's messages pass through it into the output record,
    // where Message() reads them.
    utilities.CopyString = &CopyString;
    in.Utilities = &utilities;
    in.BasicSuites = &access;
  }
  ~Suites() override { tHost = nullptr; }
  // An empty Answer keeps its defaults, so the four suites are delivered with code 0. Tests then
  // erase one name to make that suite missing.
  void DeliverDrawingSuites() {
    for (const char* name : {"PENRIG Draw Suite", "PENRIG Supplier Suite", "PENRIG Surface Suite",
                             "PENRIG Path Suite"})
      host.answers[name] = {};
  }
  std::string Message() const { return out.ReturnMessage; }

  FakeHost host;
  SuiteAccess access{};
  UtilityTable utilities{};
  CallInRecord in{};
  CallOutRecord out{};
};

TEST_F(Suites, WhatCountsAsAcquired) {
  // The pointer decides and the code does not: code 9 with a suite succeeds, while code 0 without
  // one is an error.
  const struct {
    const char* name;
    Answer answer;
    i32 expected;
  } cases[] = {{"code 0 with a suite", {true, 0}, ErrNone},
               {"a code, but a suite all the same", {true, 9}, ErrNone},
               {"code 0 without a suite", {false, 0}, ErrSuiteUnavailable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.answers["X"] = c.answer;
    // Cleared for each case, since a message or flag left from the case before would make the
    // checks below meaningless.
    out = {};
    const void* suite = nullptr;
    EXPECT_EQ(AcquireHostSuite(&in, &out, "X", 1, nullptr, &suite), c.expected);
    EXPECT_EQ(Message(), c.expected == ErrNone ? "" : AcquireFailedMessage);
    EXPECT_EQ(out.Flags, c.expected == ErrNone ? 0u : FlagShowMessage);
  }
  out = {};
  host.answers.clear();
  const void* suite = nullptr;
  // A message of the caller's replaces the standard one; passing null, as above, selects the
  // standard one.
  EXPECT_EQ(AcquireHostSuite(&in, &out, "X", 1, "Own words.", &suite), ErrSuiteUnavailable);
  EXPECT_EQ(Message(), "Own words.");
}

TEST_F(Suites, HostWithoutTheBasicSuiteService) {
  in.BasicSuites = nullptr;
  const void* suite = nullptr;
  EXPECT_EQ(AcquireHostSuite(&in, &out, "X", 1, nullptr, &suite), ErrSuiteUnavailable);
  EXPECT_EQ(Message(), AcquireFailedMessage);

  out = {};
  EXPECT_EQ(ReleaseHostSuite(&in, &out, "X", 1, nullptr), ErrSuiteUnavailable);
  EXPECT_EQ(Message(), ReleaseFailedMessage);
  EXPECT_EQ(out.Flags, FlagShowMessage);

  out = {};
  DrawingSuites suites{};
  EXPECT_EQ(QZFX_AcquirePenrigSuites(&in, &out, &suites), ErrSuiteUnavailable);
  EXPECT_EQ(Message(), AcquireFailedMessage);

  out = {};
  // Giving back the drawing suites reports success even without a service, though the message and
  // flag are still set. Releasing a single suite, above, returns the error instead.
  EXPECT_EQ(ReleasePenrigSuites(&in, &out), ErrNone);
  EXPECT_EQ(Message(), ReleaseFailedMessage);
  EXPECT_EQ(out.Flags, FlagShowMessage);
}

TEST_F(Suites, NullDrawingSuitesRecord) {
  EXPECT_EQ(QZFX_AcquirePenrigSuites(&in, &out, nullptr), ErrNullSuitePointer);
  EXPECT_EQ(Message(), NullSuitesMessage);
  EXPECT_EQ(out.Flags, FlagShowMessage);
  // The null record is refused before the host is asked, so there is nothing to give back.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(Suites, DrawingSuitesMissingPartWayAreGivenBack) {
  DeliverDrawingSuites();
  // The third of four is missing, so the two before it have to be returned and the path suite is
  // not asked for at all.
  host.answers.erase("PENRIG Surface Suite");
  DrawingSuites suites{};
  EXPECT_EQ(QZFX_AcquirePenrigSuites(&in, &out, &suites), ErrSuiteUnavailable);
  EXPECT_EQ(Message(), AcquireFailedMessage);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"acquire PENRIG Draw Suite", "acquire PENRIG Supplier Suite",
                                      "acquire PENRIG Surface Suite", "release PENRIG Draw Suite",
                                      "release PENRIG Supplier Suite"}));
  // The pointers are cleared too, so the record does not offer suites that have already gone back
  // to the host.
  EXPECT_EQ(suites.DrawSuite, nullptr);
  EXPECT_EQ(suites.SupplierSuite, nullptr);
}

TEST_F(Suites, DrawingSuitesHeldForAScope) {
  DeliverDrawingSuites();
  {
    DrawingSuitesScope scope(&in, &out);
    EXPECT_NE(scope.Suites()->PathSuite, nullptr);
  }
  // Four acquired by the constructor and four released when the scope ended.
  EXPECT_EQ(host.calls.size(), 8u);
  EXPECT_EQ(host.calls.back(), "release PENRIG Path Suite");

  host.calls.clear();
  host.answers.erase("PENRIG Draw Suite");
  {
    DrawingSuitesScope scope(&in, &out);
    // The constructor does not throw on a missing suite; callers have to look at Code() before
    // they use the suites.
    EXPECT_EQ(scope.Code(), ErrSuiteUnavailable);
  }
  // A scope that holds nothing gives nothing back.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"acquire PENRIG Draw Suite"}));
}

// The theme and application suites, with the colours they answer.
const ColorRGBA kForeground{0.25f, 0.5f, 0.75f, 1.0f};
const ColorRGBA kSecond{0.1f, 0.2f, 0.3f, 1.0f};
// The two colour functions answer differently, so a query that called the wrong one would be
// noticed. The remaining slots are left empty.
const ThemeSuite kTheme{[](ColorRGBA* c) {
                          *c = kForeground;
                          return i32{0};
                        },
                        [](ColorRGBA* c) {
                          *c = kSecond;
                          return i32{0};
                        },
                        {},
                        nullptr};
// 16-bit channels without alpha: the query scales by 65535 and supplies an alpha of 1. Blue
// becomes 32768 / 65535, a little above 0.5, hence the tolerance in the test.
const AppSuite kApp{[](AppColour16* c) {
  *c = {0, 65535, 32768};
  return i32{0};
}};

TEST_F(Suites, ThemeColoursOnlyThoseAskedFor) {
  host.answers[ThemeSuiteName] = {};
  host.answers[AppSuiteName] = {};
  host.tables[ThemeSuiteName] = &kTheme;
  host.tables[AppSuiteName] = &kApp;

  ColorRGBA foreground{}, application{}, second{};
  EXPECT_EQ(QueryThemeColours(&in, &out, &foreground, &application, &second), 0);
  EXPECT_EQ(foreground.blue, 0.75f);
  EXPECT_EQ(second.red, 0.1f);
  EXPECT_EQ(application.red, 0.0f);
  EXPECT_EQ(application.green, 1.0f);
  EXPECT_NEAR(application.blue, 0.5f, 1e-4f);
  EXPECT_EQ(application.alpha, 1.0f);
  // One suite is released before the next is acquired, so the two are not held together.
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{
                std::string("acquire ") + ThemeSuiteName, std::string("release ") + ThemeSuiteName,
                std::string("acquire ") + AppSuiteName, std::string("release ") + AppSuiteName}));

  host.calls.clear();
  ColorRGBA onlyForeground{};
  EXPECT_EQ(QueryThemeColours(&in, &out, &onlyForeground, nullptr, nullptr), 0);
  EXPECT_EQ(onlyForeground.green, 0.5f);
  // One acquire and one release: with no application colour wanted, the application suite is left
  // alone.
  EXPECT_EQ(host.calls.size(), 2u);
}

}  // namespace
