// The owners of pens, paths and shaders and the two scope guards, on fake suites: which
// references are taken and given back, and what is thrown when.
#include "control/wrappers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/steering.h"

namespace {

using namespace bandkey;
using namespace corvui::penrig;

// The three codes are what the fake functions return; 0 is success. Tests set them before the step
// that is meant to fail.
struct SuiteLog {
  std::vector<std::string> calls;
  i32 retainCode = 0;
  i32 releaseCode = 0;
  i32 newCode = 0;
};
thread_local SuiteLog* tLog = nullptr;

// Two distinct addresses serve as the references. They are not dereferenced, so the casts to
// interface types below are just labels.
char gA, gB;
void* const kA = &gA;
void* const kB = &gB;
std::string Name(void* r) {
  return r == kA ? "A" : r == kB ? "B" : "?";
}

i32 Retain(void* r) {
  tLog->calls.push_back("retain " + Name(r));
  return tLog->retainCode;
}
i32 Release(void* r) {
  tLog->calls.push_back("release " + Name(r));
  return tLog->releaseCode;
}
// A new pen is A and a new path is B, which lets the log tell their releases apart. On failure the
// result is null, and the supplier argument is ignored, so tests can pass null for it.
i32 NewPen(SupplierInterface*, const ColorRGBA*, float, PenInterface** pen) {
  tLog->calls.push_back("new pen");
  *pen = tLog->newCode == 0 ? static_cast<PenInterface*>(kA) : nullptr;
  return tLog->newCode;
}
i32 NewPath(SupplierInterface*, PathInterface** path) {
  tLog->calls.push_back("new path");
  *path = tLog->newCode == 0 ? static_cast<PathInterface*>(kB) : nullptr;
  return tLog->newCode;
}
// Retain and Release are shared by pens and paths, so one pair of log entries covers both kinds of
// wrapper.
const SupplierSuite kSuite{&NewPen, {}, &NewPath, {}, &Retain, &Release};

using PathRef = SharedRefImpl<PathInterface*>;
PathInterface* A() {
  return static_cast<PathInterface*>(kA);
}
PathInterface* B() {
  return static_cast<PathInterface*>(kB);
}

class Wrappers : public ::testing::Test {
 protected:
  // The suite functions reach the log through the thread's pointer, so it has to be set before a
  // wrapper is made.
  Wrappers() { tLog = &log; }
  ~Wrappers() override { tLog = nullptr; }
  SuiteLog log;
};

TEST_F(Wrappers, ReferencesTakenAndGivenBack) {
  const struct {
    const char* name;
    PathInterface* held;
    bool retain;
    PathInterface* resetTo;  // null: no reset
    std::vector<std::string> calls;
  } cases[] = {
      {"retained at construction", A(), true, nullptr, {"retain A", "release A"}},
      {"adopted at construction", A(), false, nullptr, {"release A"}},
      {"nothing held", nullptr, true, nullptr, {}},
      {"reset to the one held", A(), false, A(), {"release A"}},
      {"reset to another", A(), false, B(), {"release A", "retain B", "release B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.calls.clear();
    {
      // The third argument says whether the wrapper takes a reference of its own or adopts the
      // caller's. Either way one release follows at the end, unless nothing is held.
      PathRef ref(&kSuite, c.held, c.retain);
      // Resetting to the pointer already held does nothing, even with retain asked for: that case
      // logs a single release, at the end.
      if (c.resetTo != nullptr) ref.Reset(c.resetTo, true);
    }
    // Compared after the inner block, so the destructor's release is part of the list.
    EXPECT_EQ(log.calls, c.calls);
  }
}

TEST_F(Wrappers, FailedCreationThrowsAndHoldsNothing) {
  log.newCode = 7;
  try {
    PENRIG_PathP path(&kSuite, nullptr);
    FAIL() << "no exception";
  } catch (const PENRIG_Exception& e) {
    EXPECT_EQ(e.Code, 7);
  }
  try {
    PENRIG_PenP pen(&kSuite, nullptr, {0, 0, 0, 1}, 1.0f);
    // Caught through the base class this time, which shows that the exception derives from
    // std::exception. The cast would throw std::bad_cast if another type had been thrown.
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(dynamic_cast<const PENRIG_Exception&>(e).Code, 7);
  }
  EXPECT_EQ(log.calls, (std::vector<std::string>{"new path", "new pen"}));
}

// A reference whose retain failed was never this wrapper's, so its end does not give it back.
TEST_F(Wrappers, FailedRetainThrowsAndHoldsNothing) {
  log.retainCode = 5;
  try {
    PathRef ref(&kSuite, A(), true);
    FAIL() << "no exception";
  } catch (const PENRIG_Exception& e) {
    EXPECT_EQ(e.Code, 5);
  }
  EXPECT_EQ(log.calls, (std::vector<std::string>{"retain A"}));

  log.calls.clear();
  {
    PathRef ref(&kSuite, A(), false);
    // Reset gives A back before it tries to retain B. When that fails the wrapper is left empty: A
    // is gone and B was not gained.
    EXPECT_THROW(ref.Reset(B(), true), PENRIG_Exception);
    EXPECT_EQ(ref.Get(), nullptr);
  }
  EXPECT_EQ(log.calls, (std::vector<std::string>{"release A", "retain B"}));
}

TEST_F(Wrappers, FailedReleaseAtTheEndThrowsAndKeepsTheReference) {
  log.releaseCode = 12;
  // On the heap, so that the destructor runs at a chosen point inside a try block. The destructor
  // has to be allowed to throw, or the program would terminate there.
  auto* ref = new PathRef(&kSuite, A(), false);
  try {
    ref->Release();
    FAIL() << "no exception";
  } catch (const PENRIG_Exception& e) {
    EXPECT_EQ(e.Code, 12);
  }
  // The reference is kept after a failed release, so the delete below tries again and throws the
  // same code.
  EXPECT_EQ(ref->Get(), A());
  try {
    delete ref;
    FAIL() << "no exception";
  } catch (const PENRIG_Exception& e) {
    EXPECT_EQ(e.Code, 12);
  }
}

TEST_F(Wrappers, FailedReleaseWhileUnwindingLetsTheFirstErrorThrough) {
  log.releaseCode = 12;
  try {
    PENRIG_PenP pen(&kSuite, nullptr, {0, 0, 0, 1}, 1.0f);
    PENRIG_PathP path(&kSuite, nullptr);
    // Both destructors now run during unwinding and both releases fail. A second exception leaving
    // a destructor at this point would end the program, so the wrappers have to swallow their own
    // failure.
    throw 9L;
  } catch (long code) {
    EXPECT_EQ(code, 9);
  }
  // Locals are destroyed in reverse order, so the path, B, goes back before the pen, A.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"new pen", "new path", "release B", "release A"}));
}

// At the end of a drawing step: the reference goes back whatever the step's result, and a
// failure met before the release is the one that counts.
TEST_F(Wrappers, EndWithGivesBackAndKeepsTheFirstFailure) {
  const struct {
    const char* name;
    i32 stepCode;
    i32 releaseCode;
    i32 result;
    std::vector<std::string> calls;
  } cases[] = {
      {"after success", 0, 0, 0, {"release A"}},
      {"after a failure", 9, 0, 9, {"release A"}},
      {"after a failure, failing to release", 9, 12, 9, {"release A"}},
      // Thrown; the reference is kept and tried once more as the exception leaves the scope.
      {"after success, failing to release", 0, 12, 12, {"release A", "release A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.calls.clear();
    log.releaseCode = c.releaseCode;
    // A value that no case expects, so a step that set no result would be seen.
    i32 result = -1;
    try {
      PathRef ref(&kSuite, A(), false);
      // On return the wrapper is empty and its destructor adds no second release. If EndWith
      // throws, the assignment does not happen and the result comes from the exception's code.
      result = ref.EndWith(c.stepCode);
      EXPECT_EQ(ref.Get(), nullptr);
    } catch (const PENRIG_Exception& e) {
      result = e.Code;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(log.calls, c.calls);
  }
}

TEST_F(Wrappers, ExceptionCarriesItsCode) {
  const PENRIG_Exception original(42);
  const PENRIG_Exception copy = original;
  EXPECT_EQ(copy.Code, 42);
  // The exception keeps the base class's text, so the code is the one thing that tells failures
  // apart.
  EXPECT_STREQ(copy.what(), std::exception().what());
}

// Starts with no references and no marks. Destroy just counts, so the object stays readable after
// its destruction was asked for.
struct FakeShader final : LinearShaderInterface {
  int destroyed = 0;
  FakeShader() {
    RefCount = 0;
    Destroying = 0;
    Persistent = 0;
  }
  void Destroy(i32 freeMemory) override {
    EXPECT_EQ(freeMemory, 1);
    // The holder sets the mark before it calls Destroy, so code running inside the destruction can
    // see that it is under way.
    EXPECT_EQ(Destroying, 1) << "not marked before its destruction";
    ++destroyed;
  }
};

// The reserved functions are there to fill the interface's slots.
struct FakeSupplier final : SupplierInterface {
  void Reserved0() override {}
  void Reserved1() override {}
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  bool ShadersAvailable() const override { return true; }
};

TEST(ShaderHolder, CountsAndDestroys) {
  FakeShader first, second;
  {
    SharedPImpl<LinearShaderInterface> holder(&first);
    EXPECT_EQ(first.RefCount, 1);
    // Resetting to the shader already held must not pass through a count of 0, which would destroy
    // it while it is still wanted.
    holder.Reset(&first);
    EXPECT_EQ(first.RefCount, 1);
    holder.Reset(&second);
    EXPECT_EQ(first.RefCount, 0);
    EXPECT_EQ(first.destroyed, 1);
    EXPECT_EQ(first.Destroying, 1);
    EXPECT_EQ(second.RefCount, 1);
  }
  EXPECT_EQ(second.destroyed, 1);

  // The host's marks keep a shader alive at a count of 0.
  FakeShader persistent;
  persistent.Persistent = 1;
  { SharedPImpl<LinearShaderInterface> holder(&persistent); }
  EXPECT_EQ(persistent.RefCount, 0);
  EXPECT_EQ(persistent.destroyed, 0);
}

// The holder adds one reference and takes it away again. With a host count of 1 the count goes 1,
// 2, 1 and the shader lives; from 0 it goes back to 0, and then the two marks decide.
TEST(ShaderHolder, OnlyTheLastUnmarkedReferenceDestroys) {
  const struct {
    const char* name;
    i32 hostCount;
    bandkey::u8 destroying, persistent;
    i32 countAfter;
    int destroyed;
  } cases[] = {{"last reference", 0, 0, 0, 0, 1},
               {"the host holds one too", 1, 0, 0, 1, 0},
               {"already being destroyed", 0, 1, 0, 0, 0},
               {"kept by the host", 0, 0, 1, 0, 0},
               {"both marks", 0, 1, 1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShader shader;
    shader.RefCount = c.hostCount;
    shader.Destroying = c.destroying;
    shader.Persistent = c.persistent;
    {
      SharedPImpl<LinearShaderInterface> holder(&shader);
      EXPECT_EQ(shader.RefCount, c.hostCount + 1);
    }
    EXPECT_EQ(shader.RefCount, c.countAfter);
    EXPECT_EQ(shader.destroyed, c.destroyed);
  }
}

TEST(ShaderHolder, CreateThroughTheSupplier) {
  FakeShader shader;
  FakeSupplier supplier;
  int asked = 0;
  // The replacement below has to be a plain function pointer, so its lambda can capture nothing.
  // The test's state travels through the steering's context pointer instead.
  struct Context {
    FakeShader* shader;
    int* asked;
  } context{&shader, &asked};
  platform::Steering steering;
  steering.context = &context;
  steering.newLinearShader = [](void* c, const SupplierInterface*,
                                const corvcore::geom::PointT<float>&,
                                const corvcore::geom::PointT<float>&, const ColorRGBA&,
                                const ColorRGBA&) -> LinearShaderInterface* {
    auto* ctx = static_cast<Context*>(c);
    ++*ctx->asked;
    return ctx->shader;
  };
  // Applies to the calling thread. The previous steering is kept and put back at the end, because
  // this one and its context are locals of the test.
  const platform::Steering* previous = platform::SteerThisThread(&steering);
  {
    LinearShaderP holder;
    // Without a supplier no shader is asked for and the holder stays empty, which is not an error.
    holder.Create(nullptr, {0, 0}, {1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(holder.Get(), nullptr);
    holder.Create(&supplier, {0, 0}, {1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    EXPECT_EQ(holder.Get(), &shader);
    EXPECT_EQ(shader.RefCount, 1);
    // The same shader comes back, so its count stays at 1. The check after the block finds one
    // destruction in total, so this second Create caused none.
    holder.Create(&supplier, {0, 0}, {1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(shader.RefCount, 1);
  }
  EXPECT_EQ(shader.destroyed, 1);
  platform::SteerThisThread(previous);
}

TEST(ScopeGuards, UndoAtTheirEnd) {
  FakeSupplier supplier;
  // A value other than the guard's own 1, so that restoring the old value differs from leaving the
  // flag alone or clearing it.
  supplier.SupplierFlag = 5;
  {
    SupplierFlagScope flag(&supplier);
    EXPECT_EQ(supplier.SupplierFlag, 1);
  }
  EXPECT_EQ(supplier.SupplierFlag, 5);

  // Static, because lambdas without captures can use statics, and the suite's slots take plain
  // functions. They are cleared here since statics outlive a single run of the test.
  static std::vector<std::string> calls;
  static i32 saveCode = 0;
  calls.clear();
  SurfaceSuite suite{};
  suite.SaveState = [](SurfaceInterface*) {
    calls.push_back("save");
    return saveCode;
  };
  suite.RestoreState = [](SurfaceInterface*) {
    calls.push_back("restore");
    return i32{3};  // ignored
  };
  { SurfaceStateScope state(&suite, nullptr); }
  EXPECT_EQ(calls, (std::vector<std::string>{"save", "restore"}));
  calls.clear();
  saveCode = 8;
  // A failed save throws from the constructor, so the destructor does not run and no restore is
  // made for a state that was not saved.
  EXPECT_THROW(SurfaceStateScope(&suite, nullptr), PENRIG_Exception);
  EXPECT_EQ(calls, (std::vector<std::string>{"save"}));
}

}  // namespace
