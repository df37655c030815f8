// Counts the libraries give as int (widths, heights, channels, indexes), as sizes for memory.
// Each is at least 0 where it is used: the readers refuse files that say otherwise.
#pragma once

#include <cstddef>

namespace engine {

// One count as a size.
constexpr std::size_t Size(int count) {
  return static_cast<std::size_t>(count);
}

// The product of counts, as a size, multiplied in sizes so that it cannot overflow an int.
template <class... Counts>
constexpr std::size_t Product(Counts... counts) {
  return (std::size_t{1} * ... * static_cast<std::size_t>(counts));
}

}  // namespace engine
