// Every host call of every command path, failed in turn: for each path, a run without faults
// counts how often it makes each call that can fail; then, for each such call and each k up to
// that count, a fresh instance runs the path with the k-th call failing. Each run checks the
// command's code, its message and its flags against what that failure must give, and that the
// module gave back everything it took. The two host-library answers that fail without a code
// (no shaders, no shader made) are tried once each where the path asks them. Every call that can
// fail is made by some path, or is listed below as unreached, with why.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "hostsim/control.h"
#include "hostsim/faults.h"
#include "hostsim/image.h"
#include "hostsim/render.h"
#include "keyer/parameters.h"
#include "support/module.h"

namespace {

using namespace bandkey;
using testing_support::Join;

constexpr std::int32_t kFailure = 77;
constexpr const char* kInitFailed = "Bandkey could not be initialized.";
constexpr const char* kOutOfMemory = "Not enough memory to execute Bandkey";
constexpr const char* kNoSuite = "Not able to acquire QZFX Suite.";

struct Outcome {
  std::int32_t code = 0;
  std::string message;
  std::uint32_t flags = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "%#x", o.flags);
  return os << "code " << o.code << ", flags " << flags << ", message \"" << o.message << "\"";
}

// One host instance with what the paths need around it.
struct Instance {
  hostsim::Effect effect{testing_support::TheModule()};
  hostsim::ControlHost control{effect};
  hostsim::DrawingBackEnd drawing;
  hostsim::Image input;
  hostsim::Image output;

  void Setup(bool withSequence) {
    if (effect.GlobalSetup() != 0 || effect.ParamsSetup() != 0 ||
        (withSequence && effect.SequenceSetup() != 0))
      throw std::runtime_error("the instance could not be set up");
    control.SetFrame(0, 0);
    keyer::KeyValues values;
    values.blackPoint = 100;
    values.whitePoint = 120;
    values.blackSoftness = 20;
    values.whiteSoftness = 30;
    keyer::SetValues(effect, values);
  }
  // Tall enough for three progress reports, with a gutter.
  std::int32_t Render(int depth) {
    input = hostsim::Image(24, 70, depth, 2);
    output = hostsim::Image(24, 70, depth, 2);
    for (std::size_t i = 0; i < input.Bytes().size(); ++i)
      input.Bytes()[i] = static_cast<unsigned char>(i * 37 + (i >> 4));
    return hostsim::Render(effect, input, output).code;
  }
  std::int32_t Draw() { return control.DrawExcusingTheHost(drawing); }
  Outcome Result(std::int32_t code) const {
    return {code, effect.ReturnMessage(), effect.Out().Flags};
  }
};

struct CommandPath {
  const char* name;
  std::function<void(Instance&)> prepare;  // without faults
  std::function<std::int32_t(Instance&)> command;
};

// Grabs the black point handle at its centre (B 100, W 120).
constexpr std::int32_t kHandleH = 103;
constexpr std::int32_t kHandleV = 78;

const std::vector<CommandPath>& Paths() {
  static const std::vector<CommandPath> paths = {
      {"global set-up", [](Instance&) {}, [](Instance& i) { return i.effect.GlobalSetup(); }},
      {"global set-down", [](Instance& i) { i.effect.GlobalSetup(); },
       [](Instance& i) { return i.effect.GlobalSetdown(); }},
      {"about", [](Instance& i) { i.effect.GlobalSetup(); },
       [](Instance& i) { return i.effect.About(); }},
      {"parameter set-up", [](Instance& i) { i.effect.GlobalSetup(); },
       [](Instance& i) { return i.effect.ParamsSetup(); }},
      {"sequence set-up", [](Instance& i) { i.Setup(false); },
       [](Instance& i) { return i.effect.SequenceSetup(); }},
      {"sequence re-set-up", [](Instance& i) { i.Setup(true); },
       [](Instance& i) { return i.effect.SequenceResetup(); }},
      {"render, 8 bits", [](Instance& i) { i.Setup(true); },
       [](Instance& i) { return i.Render(8); }},
      {"render, 16 bits", [](Instance& i) { i.Setup(true); },
       [](Instance& i) { return i.Render(16); }},
      // Without sequence data, so that the click makes the store.
      {"click", [](Instance& i) { i.Setup(false); },
       [](Instance& i) { return i.control.Click(kHandleH, kHandleV); }},
      {"drag",
       [](Instance& i) {
         i.Setup(true);
         i.control.Click(kHandleH, kHandleV);
       },
       [](Instance& i) { return i.control.Drag(kHandleH + 30, kHandleV); }},
      {"draw with a histogram",
       [](Instance& i) {
         i.Setup(true);
         i.Render(8);
       },
       [](Instance& i) { return i.Draw(); }},
      // Without sequence data: the event makes the store and draws its empty histogram.
      {"draw without a histogram", [](Instance& i) { i.Setup(false); },
       [](Instance& i) { return i.Draw(); }},
  };
  return paths;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool IsDrawingServiceCall(const std::string& call) {
  for (const char* service :
       {"Draw.", "Supplier.", "Surface.", "Path.", "CustomUI.", "Theme.", "App."})
    if (StartsWith(call, service)) return true;
  return false;
}

// What the command must give when `call` fails, given what it gives without a fault. False when
// no rule covers the call, so that a call added to the host cannot go unjudged.
bool Expected(const std::string& path, const std::string& call, const Outcome& clean,
              Outcome* expected) {
  const bool isGlobalSetup = path == "global set-up";
  // Results the module does not look at; a restore's is ignored by the drawing, and the gradient
  // fill's too.
  for (const char* ignored :
       {"CloseStringTable", "LockHandle", "UnlockHandle", "DisposeHandle", "FormatString",
        "CopyString", "Surface.RestoreState", "Surface.FillPathWithShader"})
    if (call == ignored) return *expected = clean, true;
  if (StartsWith(call, hostsim::kReleaseSuitePrefix)) return *expected = clean, true;
  if (call == "OpenStringTable") return *expected = {kFailure, kInitFailed, FlagShowMessage}, true;
  if (call == "NewHandle" && isGlobalSetup)
    return *expected = {ErrOutOfMemory, kInitFailed, FlagShowMessage}, true;
  // The store cannot be made; an event goes on without it.
  if (call == "NewHandle")
    return *expected = {ErrMemoryFull, kOutOfMemory, clean.flags | FlagShowMessage}, true;
  if (call == "AddParameter" || call == "RegisterControl")
    return *expected = {kFailure, clean.message, clean.flags}, true;
  // A stopped render asks for no refresh.
  if (call == "ReportProgress")
    return *expected = {kFailure, clean.message, clean.flags & ~FlagRefreshControl}, true;
  // The event command passes no drawing code on; only a suite that cannot be had is told.
  if (StartsWith(call, hostsim::kAcquireSuitePrefix))
    return *expected = {clean.code, kNoSuite, clean.flags | FlagShowMessage}, true;
  if (IsDrawingServiceCall(call)) return *expected = clean, true;
  return false;
}

// The host-library calls that fail by their answer rather than by a code: no shaders, or no
// shader made. The drawing then only strokes; the command's outcome stays the same.
struct Answer {
  const char* call;  // as the trace names it
  void (*set)(hostsim::DrawingSettings&);
};
const Answer kAnswers[] = {
    {"Supplier.ShadersAvailable", [](hostsim::DrawingSettings& s) { s.shadersAvailable = false; }},
    {"NewLinearShader", [](hostsim::DrawingSettings& s) { s.shaderComesBack = false; }},
};

// The calls that can fail but that no path above makes, each with why. Every other call must be
// made by some path, so that a call the host gains is swept or, knowingly, listed here.
const std::map<std::string, const char*, std::less<>> kUnreached = {
    {"FormatString", "the module formats its messages itself and only copies them"},
    {"Supplier.RetainRef", "pens and paths are held as made; none is retained"},
    {"Theme.GetSecondColour", "the drawing asks the theme for its foreground colour only"},
    {"App.GetApplicationColour", "the drawing never asks for the application's colour"},
    {"AcquireSuite:PF QZ App Suite", "the drawing never asks for the application's colour"},
    {"ReleaseSuite:PF QZ App Suite", "never acquired, so never released"},
};

TEST(FaultSweep, EveryCallOfEveryPathFailsInTurn) {
  const std::vector<std::string> calls = hostsim::AllFailingCalls();
  std::set<std::string, std::less<>> reached;
  int totalRuns = 0;
  int distinctCalls = 0;
  std::printf("fault sweep (path: calls that can fail, failing runs)\n");
  for (const CommandPath& path : Paths()) {
    SCOPED_TRACE(path.name);
    Outcome clean;
    std::vector<std::pair<std::string, int>> made;  // each call, and how often
    std::vector<const Answer*> answers;
    {
      Instance dry;
      path.prepare(dry);
      dry.effect.FaultPlan().Clear();
      clean = dry.Result(path.command(dry));
      for (const std::string& call : calls)
        if (const int n = dry.effect.FaultPlan().Count(call)) {
          made.emplace_back(call, n);
          reached.insert(call);
        }
      for (const Answer& answer : kAnswers)
        if (dry.effect.Traced(answer.call)) answers.push_back(&answer);
      dry.effect.Close();
      ASSERT_TRUE(dry.effect.Problems().empty()) << Join(dry.effect.Problems());
      ASSERT_TRUE(dry.effect.Leaks().empty()) << Join(dry.effect.Leaks());
    }
    int pathRuns = 0;
    for (const auto& [call, count] : made) {
      Outcome expected;
      ASSERT_TRUE(Expected(path.name, call, clean, &expected)) << "no rule for " << call;
      for (int k = 1; k <= count; ++k) {
        SCOPED_TRACE(call + " #" + std::to_string(k) + " of " + std::to_string(count));
        Instance run;
        path.prepare(run);
        run.effect.FaultPlan().Clear();
        run.effect.FaultPlan().FailAt(call, k, kFailure);
        EXPECT_EQ(run.Result(path.command(run)), expected);
        run.effect.FaultPlan().Clear();
        run.effect.Close();
        EXPECT_TRUE(run.effect.Problems().empty()) << Join(run.effect.Problems());
        EXPECT_TRUE(run.effect.Leaks().empty()) << Join(run.effect.Leaks());
        ++pathRuns;
      }
    }
    for (const Answer* answer : answers) {
      SCOPED_TRACE(std::string(answer->call) + " answers no");
      Instance run;
      answer->set(run.control.Drawing().Settings());
      path.prepare(run);
      EXPECT_EQ(run.Result(path.command(run)), clean);
      run.effect.Close();
      EXPECT_TRUE(run.effect.Problems().empty()) << Join(run.effect.Problems());
      EXPECT_TRUE(run.effect.Leaks().empty()) << Join(run.effect.Leaks());
      ++pathRuns;
    }
    std::printf("  %-26s %3zu calls, %4d failing runs\n", path.name, made.size() + answers.size(),
                pathRuns);
    totalRuns += pathRuns;
    distinctCalls += static_cast<int>(made.size() + answers.size());
  }
  // Four results are checked in every run: code, message, flags and the accounting.
  std::printf("fault sweep: %zu paths, %d path-call pairs, %d failing runs x 4 results\n",
              Paths().size(), distinctCalls, totalRuns);

  for (const std::string& call : calls) {
    if (reached.contains(call))
      EXPECT_FALSE(kUnreached.contains(call)) << call << " is made by a path; unlist it";
    else
      EXPECT_TRUE(kUnreached.contains(call))
          << "no path makes " << call << ": give it one, or list it as unreached with why";
  }
  for (const auto& [call, why] : kUnreached)
    EXPECT_TRUE(hostsim::FindHostCall(call).has_value())
        << call << " (listed as " << why << ") is no call that can fail";
}

}  // namespace
