// The check's input images, made from a fixed seed: ramps that reach every channel value of
// their depth, noise, and one-pixel-wide edges, at both depths.
#pragma once

#include <string>
#include <vector>

#include "hostsim/image.h"

namespace wincheck {

struct Sample {
  std::string name;  // file name without the .pam
  hostsim::Image image;
};

std::vector<Sample> MakeSamples();

}  // namespace wincheck
