// The real module, loaded once per test program as the host loads it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostsim/effect.h"
#include "hostsim/module.h"

namespace testing_support {

inline const hostsim::Module& TheModule() {
  static const hostsim::Module module(BANDKEY_MODULE_PATH);
  return module;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Fails the test if the module misused or kept anything of the host's.
inline void ExpectCleanEnd(const hostsim::Effect& effect) {
  EXPECT_TRUE(effect.Problems().empty()) << Join(effect.Problems());
  EXPECT_TRUE(effect.Leaks().empty()) << Join(effect.Leaks());
}

}  // namespace testing_support
