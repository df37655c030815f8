/*
 * Reads a shard written as i/n and works out which items of a list are its own.
 */
#include "batch/shard.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

// Nine digits at most, so the largest value, 999999999, fits an int and from_chars cannot
// overflow. Signs and spaces are refused.
bool Whole(std::string_view text, int& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
    return false;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return true;
}

}  // namespace

Shard ParseShard(std::string_view text) {
  const std::string said(text);
  // Split at the first slash: in 3/8/2 the count would be "8/2", which Whole refuses.
  const std::size_t slash = text.find('/');
  Shard shard;
  if (slash == text.npos || !Whole(text.substr(0, slash), shard.index) ||
      !Whole(text.substr(slash + 1), shard.count))
    throw std::invalid_argument(said + " is not a shard; write i/n, as 3/8 for the third of eight");
  if (shard.count < 1 || shard.count > kMostShards)
    throw std::invalid_argument(said + ": the number of shards must be 1-" +
                                std::to_string(kMostShards));
  if (shard.index < 1 || shard.index > shard.count)
    throw std::invalid_argument(said + ": the shard must be 1-" + std::to_string(shard.count));
  return shard;
}

Span ShardSpan(std::size_t size, const Shard& shard) {
  if (shard.count < 1 || shard.index < 1 || shard.index > shard.count) return {};
  // In 64 bits, where any list a machine holds times kMostShards fits.
  const auto at = [&](int index) {
    return static_cast<std::size_t>(static_cast<unsigned long long>(size) *
                                    static_cast<unsigned long long>(index) /
                                    static_cast<unsigned long long>(shard.count));
  };
  // Each part ends where the next begins: 10 items in 3 shards are cut at 0, 3, 6 and 10, giving
  // parts of 3, 3 and 4.
  return {at(shard.index - 1), at(shard.index)};
}

}  // namespace engine
