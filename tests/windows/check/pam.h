// Images as PAM files (RGB_ALPHA tuples). 16-bit images keep the host's 0-32768 scale as their
// maximum value, so reading and writing loses nothing.
#pragma once

#include <stdexcept>
#include <string>

#include "hostsim/image.h"

namespace wincheck {

class PamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws PamError naming the file and the problem.
hostsim::Image ReadPam(const std::string& path, int gutter = 0);
void WritePam(const std::string& path, const hostsim::Image& image);

}  // namespace wincheck
