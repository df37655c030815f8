// Compares the results of two checks file by file: every pixel of the images, every line of the
// texts (bins, recorded drawing calls, the lifecycle).
#pragma once

#include <string>
#include <vector>

namespace wincheck {

// One line per difference; empty when the two folders hold the same results.
std::vector<std::string> CompareResults(const std::string& expected, const std::string& actual);

}  // namespace wincheck
