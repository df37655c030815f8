// Fault injection: any host call, named as the trace names it, can fail at its Nth call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

class Faults {
 public:
  // The `nth` call (counting from 1) of `call` fails with `code`; with `andLater`, every call
  // from the nth on.
  void FailAt(const std::string& call, int nth, std::int32_t code, bool andLater = false) {
    plans_[call].push_back({nth, code, andLater});
  }
  void Clear() {
    plans_.clear();
    counts_.clear();
  }

  // Counts one call of `call`; gives the code it must fail with, if any.
  std::optional<std::int32_t> Next(const std::string& call) {
    const int n = ++counts_[call];
    auto it = plans_.find(call);
    if (it == plans_.end()) return std::nullopt;
    for (const Plan& p : it->second) {
      if (n == p.nth || (p.andLater && n > p.nth)) return p.code;
    }
    return std::nullopt;
  }

  int Count(const std::string& call) const {
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  struct Plan {
    int nth;
    std::int32_t code;
    bool andLater;
  };
  std::map<std::string, std::vector<Plan>> plans_;
  std::map<std::string, int> counts_;
};

}  // namespace hostsim
