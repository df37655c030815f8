// Two host instances drawing on two threads: each thread's drawing service and host-library
// steering stay its own.
#include <gtest/gtest.h>

#include <thread>

#include "hostsim/control.h"
#include "support/module.h"

namespace {

struct Outcome {
  int fills = 0;
  int shadersAsked = 0;
  bool clean = false;
};

// Runs one instance from open to close on the calling thread. Problems and leaks are read after
// Close, once the instance has had its chance to give everything back.
void DrawMany(bool shaders, Outcome* outcome) {
  hostsim::Effect effect(testing_support::TheModule());
  hostsim::ControlHost control(effect);
  effect.Open();
  control.Drawing().Settings().shaderComesBack = shaders;
  for (int i = 0; i < 25; ++i) {
    hostsim::Recorder recorder;
    control.Draw(recorder);
    outcome->fills += static_cast<int>(recorder.Matching("Surface.FillPathWithShader").size());
    outcome->shadersAsked += static_cast<int>(recorder.Matching("NewLinearShader").size());
  }
  effect.Close();
  outcome->clean = effect.Problems().empty() && effect.Leaks().empty();
}

TEST(ControlThreads, EachInstanceKeepsItsOwnSteering) {
  // Asked for here first, so that neither thread makes the first request for the module.
  testing_support::TheModule();
  Outcome with, without;
  std::thread a(DrawMany, true, &with);
  std::thread b(DrawMany, false, &without);
  a.join();
  b.join();
  // Both instances ask for a shader in each of their 25 draws, but a fill follows only where one
  // comes back. Steering that crossed between the threads would disturb these counts.
  EXPECT_EQ(with.fills, 25);
  EXPECT_EQ(without.fills, 0);
  EXPECT_EQ(with.shadersAsked, 25);
  EXPECT_EQ(without.shadersAsked, 25);
  EXPECT_TRUE(with.clean);
  EXPECT_TRUE(without.clean);
}

}  // namespace
