// Key curve tables: one entry per channel value of the image's depth.
#pragma once

#include <array>

#include "host/records.h"

namespace bandkey {

using KeyTable8 = std::array<u8, 256>;
using KeyTable16 = std::array<u16, 32769>;

}  // namespace bandkey
