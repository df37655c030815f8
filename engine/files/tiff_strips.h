// A TIFF image's deflated strips read by libtiff itself, each whole in one call, on several
// threads. A strip decoded whole is inflated by libtiff through libdeflate, at less than half
// the cost of the row-by-row zlib stream that OpenImageIO 2.4's reader uses when read a row a
// call; read a strip a call, that reader inflates the strips itself, says nothing of a broken
// one and reads past its buffers on a damaged file.
#pragma once

#include <OpenImageIO/imageio.h>

#include <span>
#include <string>

#include "system/run.h"

namespace engine {

// Image `directory` of the TIFF at `path` (of `spec`, as OpenImageIO read its header) into
// `pixels`, laid out as OpenImageIO reads it in the file's own types: true when every strip was
// read. False, with nothing said, when the image is not of the kind this reads (tiles, planes,
// another compression, bits other than 8, 16 or 32, colour other than grey or RGB) or a strip
// could not be read: the caller reads it the other way, which says what is wrong. Throws
// Interrupted when the run is stopped.
bool ReadDeflatedStrips(const Run& run, const std::string& path, int directory,
                        const OIIO::ImageSpec& spec, std::span<unsigned char> pixels, int threads);

}  // namespace engine
