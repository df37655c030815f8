// Image files for the bandkey command, through OpenImageIO: any format it reads comes in as a
// host image (8-bit files as 8-bit, deeper ones as 16-bit on the host's 0-32768 scale) and goes
// back out at the depth it came with. Errors are CommandErrors naming the file.
#pragma once

#include <string>

#include "hostsim/image.h"

namespace cli {

// What a file was, so that its result can be written back alike.
struct ImageFormat {
  bool floatingPoint = false;  // half or float channels (EXR), converted to 16 bits on reading
};

struct LoadedImage {
  hostsim::Image image;
  ImageFormat format;
};

// Straight (unassociated) alpha, full where the file has none; grey files spread to R, G and B.
LoadedImage ReadImage(const std::string& path);

// Written under a temporary name beside `path`, then renamed, so a failure leaves no partial
// file. 16-bit images become 16-bit integer files, or float ones where `format` says so and the
// file type holds them. The file type must keep alpha.
void WriteImage(const std::string& path, const hostsim::Image& image,
                const ImageFormat& format = {});

// One grey channel: the image's alpha.
void WriteMatte(const std::string& path, const hostsim::Image& image);

// For looking at: the image composited over a grey checkerboard, without alpha.
void WriteOverCheckerboard(const std::string& path, const hostsim::Image& image);

}  // namespace cli
