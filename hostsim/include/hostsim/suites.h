// The basic-suite service: function tables by name and version, with acquire/release balance.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hostsim {

class SuiteRegistry {
 public:
  void Register(const std::string& name, std::int32_t version, const void* table) {
    tables_[{name, version}] = table;
  }
  void Unregister(const std::string& name, std::int32_t version) { tables_.erase({name, version}); }

  // Gives the table (or null when there is none) and the code to return. A module's null name
  // is an error of its, answered as a suite this host does not have.
  std::int32_t Acquire(const char* name, std::int32_t version, const void** suite);
  std::int32_t Release(const char* name, std::int32_t version);

  // Acquisitions not yet released, per suite name.
  int Outstanding(const std::string& name) const;
  int TotalOutstanding() const;
  int AcquireCount(const std::string& name) const;
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  std::int32_t Acquire(const std::string& name, std::int32_t version, const void** suite);
  std::int32_t Release(const std::string& name, std::int32_t version);

  std::map<std::pair<std::string, std::int32_t>, const void*> tables_;
  std::map<std::string, int> outstanding_;
  std::map<std::string, int> acquired_;
  std::vector<std::string> errors_;
};

}  // namespace hostsim
