// A photograph as a check input, read on the build machine only: the Windows checker renders
// the PAM files made from it.
#pragma once

#include <string>

#include "hostsim/image.h"

namespace wincheck {

// An 8-bit PNG as an image of the given depth (16-bit: scaled to 0-32768, rounded half up);
// opaque where the file has no alpha. Throws std::runtime_error naming the file.
hostsim::Image ReadPhoto(const std::string& path, int depth);

}  // namespace wincheck
