// How many CPUs this process may use: what its affinity mask allows, bounded by its cgroup's CPU
// quota. The machine's count says nothing of a container's share or of `taskset`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The CPUs this process may use, at least 1; found once.
unsigned UsableCpus();

// The numbers of the CPUs its affinity mask allows (what a scheduler gave it); empty when the
// system does not say.
std::vector<int> AffinityList();

// A file's text, or nothing when it cannot be read.
using ReadText = std::function<std::optional<std::string>(const std::string& path)>;

// The CPU quota of this process's cgroup and of every cgroup above it, the smallest, in CPUs
// rounded up; nothing when none is set. `read` is given /proc/self/mountinfo,
// /proc/self/cgroup and the cgroup files (cgroup v2's cpu.max, v1's cpu.cfs_quota_us and
// cpu.cfs_period_us).
std::optional<unsigned> CgroupCpuLimit(const ReadText& read);

// cgroup v2's cpu.max ("max 100000", "150000 100000") in CPUs; nothing for no limit.
std::optional<double> CpuMaxQuota(std::string_view text);
// cgroup v1's quota and period in microseconds ("-1" for no limit) in CPUs.
std::optional<double> CfsQuota(std::string_view quota, std::string_view period);

}  // namespace engine
