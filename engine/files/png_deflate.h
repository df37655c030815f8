// PNG results whose image data libdeflate deflates: OpenImageIO's writer (libpng) writes every
// chunk as it would, but stores its image data, into memory; that data is then deflated in one
// call, several times quicker than zlib's stream at the same level, and the file written whole.
#pragma once

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "files/png_chunks.h"

namespace engine {

// A stream that is not the whole, sound PNG that libpng writes: our own fault, not the user's.
class PngStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `stored`, a PNG stream whose image data libpng deflated at level 0, with that data deflated by
// libdeflate at `level` (1-9, as zlib's) into IDAT chunks of at most `mostIdatBytes` each. Every
// other chunk, and whatever follows IEND, is kept as it was, in order. Each CRC read is checked,
// and the image data against its Adler-32 and the size its header gives it; PngStreamError says
// what was wrong. The result is written into the stream's own buffer.
std::vector<unsigned char> DeflatedPng(std::vector<unsigned char> stored, int level,
                                       std::size_t mostIdatBytes = kMostPngChunkBytes);

// Where a writer of one image writes when its image data is ours to deflate: a PNG writer is given
// Spec(), which asks it to store the data with the filter `spec` chose, and writes into Proxy();
// WriteTo then writes the finished file. Inactive for any other format, and for PNG at level 0,
// which is stored anyway.
class StoredPng {
 public:
  StoredPng(std::string_view format, const OIIO::ImageSpec& spec);
  StoredPng(const StoredPng&) = delete;
  StoredPng& operator=(const StoredPng&) = delete;

  bool Active() const { return level_ > 0; }
  const OIIO::ImageSpec& Spec() const { return spec_; }
  OIIO::Filesystem::IOProxy* Proxy() { return &memory_; }

  // The file, its image data deflated, written at the start of `to`: false when the write failed
  // (`to` knows why). Throws PngStreamError; once only.
  bool WriteTo(OIIO::Filesystem::IOProxy& to);

 private:
  int level_ = 0;
  OIIO::ImageSpec spec_;
  std::vector<unsigned char> stream_;
  OIIO::Filesystem::IOVecOutput memory_{stream_};
};

}  // namespace engine
