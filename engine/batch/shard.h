// One of n parts of a list, for schedulers that run one command per task: the parts are
// contiguous, in the list's order, and as equal as whole items allow, so that n tasks given the
// same list share it out without overlap and without talking to each other.
#pragma once

#include <cstddef>
#include <string_view>

namespace engine {

// The most parts a list is split into.
inline constexpr int kMostShards = 1'000'000;

struct Shard {
  int index = 1;  // 1 to count
  int count = 1;
};

// "3/8": the third of eight. Throws std::invalid_argument with a message for the user for
// anything else, and for an index outside 1 to the count.
Shard ParseShard(std::string_view text);

// Where the shard's part of a list of `size` items lies: [begin, end). Parts differ in size by
// one item at the most; a part is empty only when there are fewer items than parts, or when
// the shard is not one ParseShard would give.
struct Span {
  std::size_t begin = 0, end = 0;
};
Span ShardSpan(std::size_t size, const Shard& shard);

}  // namespace engine
