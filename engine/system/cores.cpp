/*
 * Counts the CPUs this process may really use: the smaller of its affinity mask and its cgroup's
 * CPU quota, and at least 1. The quota is found by taking the cgroup mounts from mountinfo,
 * placing the process's own cgroup inside them, and reading the limits of that folder and its
 * parents. Files are read through a function passed in, so the search itself does not depend on
 * the real /proc. What cannot be read or parsed sets no limit.
 */
#include "system/cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace engine {

namespace {

// Empty pieces are kept, so "a,,b" gives three and an empty text gives one. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(by, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::string_view word : Split(line, ' '))
    if (!word.empty()) words.push_back(word);
  return words;
}

// Compares whole items, so that "cpu" is not found in "cpuset,cpuacct".
bool Has(std::string_view list, std::string_view item) {
  const std::vector<std::string_view> items = Split(list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The whole text must be one integer, apart from trailing spaces and newlines. A negative one is
// accepted here and refused by the callers.
std::optional<double> Number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return static_cast<double>(value);
}

// mountinfo writes a space in a path as \040, and likewise tabs, newlines and backslashes.
std::string Unescaped(std::string_view path) {
  std::string plain;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto octal = [&](std::size_t at) { return path[at] >= '0' && path[at] <= '7'; };
    // All three digits must be there; otherwise the backslash is kept as it is. For \040 the sum
    // is 0 × 64 + 4 × 8 + 0 = 32, a space.
    if (path[i] == '\\' && i + 3 < path.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      plain += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 +
                                 (path[i + 3] - '0'));
      i += 3;
    } else {
      plain += path[i];
    }
  }
  return plain;
}

struct Mount {
  std::string root;   // the cgroup the mount shows at its top
  std::string point;  // where it is mounted
};

// The folder of the cgroup at `path` (as /proc/self/cgroup gives it) inside `mount`.
std::string FolderOf(const Mount& mount, std::string_view path) {
  std::string_view inside = path;
  if (mount.root != "/") {
    // The character after the root must be a slash or the end, or a root of /box would also claim
    // /boxes. With root /box mounted at /sys/fs/cgroup, the path /box/a becomes /sys/fs/cgroup/a.
    const bool under = path.substr(0, mount.root.size()) == mount.root &&
                       (path.size() == mount.root.size() || path[mount.root.size()] == '/');
    // A cgroup namespace shows the process at the mount's top.
    inside = under ? path.substr(mount.root.size()) : std::string_view{};
  }
  std::string folder = mount.point;
  if (!inside.empty() && inside != "/") folder += inside;
  return folder;
}

// Every folder from `folder` up to the mount point.
std::vector<std::string> UpTo(std::string folder, const std::string& point) {
  // From /sys/fs/cgroup/a/b with the mount at /sys/fs/cgroup this gives that folder, then
  // /sys/fs/cgroup/a, then /sys/fs/cgroup.
  std::vector<std::string> folders{folder};
  while (folder.size() > point.size()) {
    folder.erase(folder.rfind('/'));
    if (folder.size() < point.size()) break;
    folders.push_back(folder);
  }
  return folders;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(file), {});
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<int> AffinityList() {
  // The kernel refuses a set smaller than its own CPU mask, so the set is doubled until it fits,
  // up to about a million CPUs. The list is empty if none works.
  for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(count));
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(count));
    CPU_ZERO_S(size, set);
    const bool known = sched_getaffinity(0, size, set) == 0;
    std::vector<int> cpus;
    if (known)
      for (int cpu = 0; cpu < count; ++cpu)
        if (CPU_ISSET_S(static_cast<std::size_t>(cpu), size, set)) cpus.push_back(cpu);
    CPU_FREE(set);
    if (known) return cpus;
    if (errno != EINVAL) break;  // EINVAL: more CPUs than the set holds
  }
  return {};
}

namespace {

unsigned AffinityCpus() {
  const std::vector<int> cpus = AffinityList();
  if (!cpus.empty()) return static_cast<unsigned>(cpus.size());
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// Quota and period in one line: "150000 100000" gives 1.5 CPUs, and "max" gives no limit. A
// missing period counts as 100000.
std::optional<double> CpuMaxQuota(std::string_view text) {
  const std::vector<std::string_view> words = Words(text.substr(0, text.find('\n')));
  if (words.empty() || words[0] == "max") return std::nullopt;
  const std::optional<double> quota = Number(words[0]);
  const std::optional<double> period = words.size() > 1 ? Number(words[1]) : 100000.0;
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return *quota / *period;
}

std::optional<double> CfsQuota(std::string_view quota, std::string_view period) {
  const std::optional<double> q = Number(quota), p = Number(period);
  // A quota of -1 is how cgroup v1 says there is no limit.
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return *q / *p;
}

std::optional<unsigned> CgroupCpuLimit(const ReadText& read) {
  const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
  const std::optional<std::string> cgroup = read("/proc/self/cgroup");
  if (!mountinfo || !cgroup) return std::nullopt;
  std::optional<Mount> unified, cpu;
  for (std::string_view line : Split(*mountinfo, '\n')) {
    const std::vector<std::string_view> f = Words(line);
    const auto dash = std::find(f.begin(), f.end(), "-");
    // Optional fields make the position of the dash vary, so the file system's type, source and
    // options are counted from it. This test keeps f[4] and dash[3] within the line.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const Mount mount{Unescaped(f[3]), Unescaped(f[4])};
    if (dash[1] == "cgroup2" && !unified) unified = mount;
    if (dash[1] == "cgroup" && Has(dash[3], "cpu") && !cpu) cpu = mount;
  }
  std::optional<double> least;
  const auto bound = [&](std::optional<double> quota) {
    // A parent's quota binds its children too, so the smallest one found on the way up is the one
    // that counts.
    if (quota) least = least ? std::min(*least, *quota) : *quota;
  };
  for (std::string_view line : Split(*cgroup, '\n')) {
    // id:controllers:path, the path possibly holding colons of its own.
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // The unified hierarchy's line has id 0 and names no controllers; a v1 line is used only if it
    // lists cpu.
    if (line.substr(0, first) == "0" && controllers.empty() && unified) {
      for (const std::string& folder : UpTo(FolderOf(*unified, path), unified->point))
        if (const std::optional<std::string> text = read(folder + "/cpu.max"))
          bound(CpuMaxQuota(*text));
    } else if (Has(controllers, "cpu") && cpu) {
      for (const std::string& folder : UpTo(FolderOf(*cpu, path), cpu->point)) {
        const std::optional<std::string> quota = read(folder + "/cpu.cfs_quota_us");
        const std::optional<std::string> period = read(folder + "/cpu.cfs_period_us");
        if (quota && period) bound(CfsQuota(*quota, *period));
      }
    }
  }
  if (!least) return std::nullopt;
  // Part of a CPU counts as a whole one: 1.5 gives 2 and 0.5 gives 1. The small subtraction keeps
  // a division error just above 3 from giving 4.
  return static_cast<unsigned>(std::max(1.0, std::ceil(*least - 1e-9)));
}

unsigned UsableCpus() {
  // Worked out at the first call and kept, so later changes of affinity or quota are not seen.
  static const unsigned cpus = [] {
    const unsigned affinity = AffinityCpus();
    const std::optional<unsigned> quota = CgroupCpuLimit(ReadFile);
    return std::max(1u, quota ? std::min(affinity, *quota) : affinity);
  }();
  return cpus;
}

}  // namespace engine
