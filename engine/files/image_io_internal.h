// What image_io's three parts share: the reading (image_read.cpp), the plate and its conversions
// (image_plate.cpp) and the writing (image_write.cpp). For those three files alone; the rest of
// the code includes image_io.h.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <utility>
#include <vector>

#include "files/formats.h"
#include "files/image_io.h"
#include "files/samples.h"
#include "system/run.h"
#include "system/sizes.h"

namespace engine {

// Rows read or written at a time: bounded memory beside the image, and a prompt stop.
inline constexpr int kChunkRows = 64;

// OpenImageIO's messages, on one line.
inline std::string Trimmed(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "unknown error" : text;
}

// OpenImageIO's messages about the file at `path`, on one line, without its path: the message
// follows the file's name as its user knows it, which is not the path of a private temporary
// holding a standard stream.
inline std::string Trimmed(std::string text, const std::string& path) {
  if (!path.empty())
    for (const std::string& named : {" \"" + path + "\"", "\"" + path + "\"", " " + path, path})
      for (std::size_t at; (at = text.find(named)) != std::string::npos;)
        text.erase(at, named.size());
  return Trimmed(std::move(text));
}

// OpenImageIO asks between chunks of rows whether to go on; `run` is the run read or written for.
inline bool Abandon(void* run, float) {
  return static_cast<const Run*>(run)->StopRequested();
}

// Whether the format (nothing: not a result format) has this convention of its own for alpha.
inline bool ConventionIs(const ResultFormat* facts, Convention convention) {
  return facts != nullptr && facts->convention == convention;
}

// Where channel `c` lies in a pixel of `spec`, in bytes.
inline std::size_t ChannelOffset(const OIIO::ImageSpec& spec, int c) {
  return spec.pixel_bytes(0, c, true);
}

inline std::size_t PixelBytes(const OIIO::ImageSpec& spec) {
  return spec.pixel_bytes(true);
}

// Where pixel (x, y) of the data window starts in an image's pixels, row after row.
inline std::size_t PixelOffset(const OIIO::ImageSpec& spec, int x, int y) {
  return (Size(y - spec.y) * Size(spec.width) + Size(x - spec.x)) * PixelBytes(spec);
}

// One channel of every pixel, from one buffer of pixels into another, converted as OpenImageIO
// converts (integer codes as their fraction of full, rounded to nearest).
void CopyChannel(int width, int height, const unsigned char* from, OIIO::TypeDesc fromType,
                 std::size_t fromStride, unsigned char* to, OIIO::TypeDesc toType,
                 std::size_t toStride);

// A part's pixels in other types, channel by channel.
SampleBytes Converted(const Plate::Part& part, const OIIO::ImageSpec& to);

// The one written type of every channel of `types`, for formats with one type a pixel: the
// widest of them.
Sample OneSample(const std::vector<Sample>& types);

// The bits a file stores of each integer sample, where fewer than its type's (10- and 12-bit
// DPX, packed TIFF): 0 for all of them.
int StoredBits(const OIIO::ImageSpec& spec, OIIO::TypeDesc type);

// The names of the channels of `spec`, for messages.
std::string ChannelList(const OIIO::ImageSpec& spec);

}  // namespace engine
