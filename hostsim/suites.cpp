/*
 * Hands out suites by name and version and counts what was requested and what is still held. The
 * overloads taking a C string turn away null and pass the rest to those taking std::string. Both
 * counts go by name alone, so all versions of a suite share them.
 */
#include "hostsim/suites.h"

namespace hostsim {

namespace {
constexpr std::int32_t kUnknownSuite = 6;  // this host's code for a suite it does not have
}

std::int32_t SuiteRegistry::Acquire(const char* name, std::int32_t version, const void** suite) {
  if (name == nullptr) {
    errors_.push_back("AcquireSuite without a suite name");
    if (suite != nullptr) *suite = nullptr;
    return kUnknownSuite;
  }
  return Acquire(std::string(name), version, suite);
}

std::int32_t SuiteRegistry::Release(const char* name, std::int32_t version) {
  if (name == nullptr) {
    errors_.push_back("ReleaseSuite without a suite name");
    return kUnknownSuite;
  }
  return Release(std::string(name), version);
}

std::int32_t SuiteRegistry::Acquire(const std::string& name, std::int32_t version,
                                    const void** suite) {
  // Counted before the lookup, so AcquireCount includes refused requests, while Outstanding covers
  // only those granted and not yet released.
  ++acquired_[name];
  auto it = tables_.find({name, version});
  // A suite that is not there gives the code and a null pointer, but no entry in errors_.
  if (it == tables_.end()) {
    if (suite != nullptr) *suite = nullptr;
    return kUnknownSuite;
  }
  if (suite == nullptr) {
    errors_.push_back("AcquireSuite of " + name + " without a place for the suite");
    return kUnknownSuite;
  }
  *suite = it->second;
  ++outstanding_[name];
  return 0;
}

std::int32_t SuiteRegistry::Release(const std::string& name, std::int32_t version) {
  // Refusing at 0 keeps the count from going negative.
  if (tables_.find({name, version}) == tables_.end() || outstanding_[name] == 0) {
    errors_.push_back("ReleaseSuite of " + name + " version " + std::to_string(version) +
                      " that is not acquired");
    return kUnknownSuite;
  }
  --outstanding_[name];
  return 0;
}

int SuiteRegistry::Outstanding(const std::string& name) const {
  auto it = outstanding_.find(name);
  return it == outstanding_.end() ? 0 : it->second;
}

int SuiteRegistry::TotalOutstanding() const {
  int n = 0;
  for (const auto& [name, count] : outstanding_) n += count;
  return n;
}

int SuiteRegistry::AcquireCount(const std::string& name) const {
  auto it = acquired_.find(name);
  return it == acquired_.end() ? 0 : it->second;
}

}  // namespace hostsim
