/*
 * Lists what differs between two results folders by matching file names first and contents second.
 * CompareResults picks a pixel comparison for .pam files and a line comparison for the rest; both
 * helpers return an empty string for equal files and otherwise a phrase that is put after the
 * file's name. A file that cannot be opened throws and ends the whole comparison.
 */
#include "compare.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "files.h"
#include "pam.h"

namespace wincheck {

namespace fs = std::filesystem;

namespace {

constexpr const char* kChannelNames[] = {"alpha", "red", "green", "blue"};

// Subfolders are skipped, and the set keeps the names sorted, so the order of the report does not
// depend on the directory's order.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

// Text with or without a final newline splits into the same lines; a carriage return stays in its
// line and counts as a difference.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string CompareImages(const std::string& expectedPath, const std::string& actualPath) {
  const hostsim::Image expected = ReadPam(expectedPath);
  const hostsim::Image actual = ReadPam(actualPath);
  // Sizes and depth must agree first, because the loop below reads both images within the expected
  // one's bounds.
  if (expected.Width() != actual.Width() || expected.Height() != actual.Height() ||
      expected.Depth() != actual.Depth())
    return "is " + std::to_string(actual.Width()) + "x" + std::to_string(actual.Height()) + " " +
           std::to_string(actual.Depth()) + "-bit where " + std::to_string(expected.Width()) + "x" +
           std::to_string(expected.Height()) + " " + std::to_string(expected.Depth()) +
           "-bit is expected";
  long differing = 0;
  std::string first;
  for (int y = 0; y < expected.Height(); ++y)
    for (int x = 0; x < expected.Width(); ++x)
      for (int c = 0; c < 4; ++c) {
        if (expected.At(x, y, c) == actual.At(x, y, c)) continue;
        // Counts channels, not pixels: one pixel wrong in both red and blue adds 2. Only the first
        // difference is described.
        if (differing++ == 0)
          first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " " + kChannelNames[c] +
                  " is " + std::to_string(actual.At(x, y, c)) + " where " +
                  std::to_string(expected.At(x, y, c)) + " is expected";
      }
  if (differing == 0) return {};
  return std::to_string(differing) + " sample(s) differ; first: " + first;
}

std::string CompareTexts(const std::string& expectedPath, const std::string& actualPath) {
  const std::vector<std::string> expected = SplitLines(ReadFile(expectedPath));
  const std::vector<std::string> actual = SplitLines(ReadFile(actualPath));
  const std::size_t common = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < common; ++i)
    if (expected[i] != actual[i])
      return "line " + std::to_string(i + 1) + " is\n    " + actual[i] + "\n  where\n    " +
             expected[i] + "\n  is expected";
  if (expected.size() != actual.size())
    return "has " + std::to_string(actual.size()) + " lines where " +
           std::to_string(expected.size()) + " are expected";
  return {};
}

}  // namespace

std::vector<std::string> CompareResults(const std::string& expected, const std::string& actual) {
  const std::set<std::string> expectedNames = Names(expected);
  const std::set<std::string> actualNames = Names(actual);
  std::vector<std::string> differences;
  // Without this, two empty folders would pass as equal.
  if (expectedNames.empty()) differences.push_back(expected + " holds no results");
  for (const auto& name : expectedNames) {
    if (!actualNames.count(name)) {
      differences.push_back(name + ": missing from " + actual);
      continue;
    }
    const std::string e = (fs::path(expected) / name).string();
    const std::string a = (fs::path(actual) / name).string();
    const std::string why =
        fs::path(name).extension() == ".pam" ? CompareImages(e, a) : CompareTexts(e, a);
    if (!why.empty()) differences.push_back(name + ": " + why);
  }
  for (const auto& name : actualNames)
    if (!expectedNames.count(name)) differences.push_back(name + ": not among " + expected);
  return differences;
}

}  // namespace wincheck
