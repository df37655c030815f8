// The formats a result may be written in, by OpenImageIO's names, and what each can hold: one
// table, asked wherever a format's facts decide. Each row also holds what its OpenImageIO 2.4
// reader and writer get wrong, and what the writers of a file do about it, so that a format's
// rules are found in one place.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/compression.h"
#include "files/samples.h"
#include "system/run.h"

namespace engine {

// How a format stores colour with alpha, read and written alike.
enum class Convention { kPremultiplied, kStraight, kAsTagged };

// The type a result of some sample type is written in: its own where the format holds it, else a
// wider one that holds every value (integer codes as their fraction of full), else none and the
// message that names what to write instead.
struct WrittenType {
  Sample sample = Sample::kUint8;
  std::string problem;
};

// What OpenImageIO 2.4's reader of a format needs done around it. Every field may be empty.
struct FormatReading {
  // Read one tile, row or strip a call on the calling thread, not whole on the reader's pool.
  bool pieceByPiece = false;
  // The engine's own decode of the forms it reads quicker than that reader (a TIFF's deflated
  // strips, the common PNG): true when it read image `image` of the file at `path` (of `spec`)
  // into `pixels`, on up to `threads` threads; false to leave it to the reader. Throws a
  // CommandError for pixels it finds damaged where the reader would refuse them too.
  bool (*ownDecode)(const Run& run, const std::string& path, int image, const OIIO::ImageSpec& spec,
                    std::span<unsigned char> pixels, int threads) = nullptr;
  // Why an image of `spec` is not read at all (its reader would give wrong pixels); empty when
  // it is read.
  std::string (*refusal)(const OIIO::ImageSpec& spec) = nullptr;
  // Whether the reader loses the end of each row of `spec`'s samples.
  bool (*tornRows)(const OIIO::ImageSpec& spec) = nullptr;
  // The fewest bytes the file at `path` can store image `image` (of `spec`) in; 0 where
  // nothing is known.
  std::uint64_t (*leastBytes)(const std::string& path, const OIIO::ImageSpec& spec,
                              std::size_t image) = nullptr;
};

// What OpenImageIO 2.4's writer of a format needs done around it. Every field may be empty.
struct FormatWriting {
  // The threads its writer is given at the least, though the run's share be fewer.
  int leastThreads = 1;
  // The attributes that ask its writer for a compression; nothing for a format without the knob.
  void (*compress)(const Compression& compression, OIIO::ImageSpec& spec) = nullptr;
  // A result of the input's format keeps the input's compression (unless one is given).
  bool keepsOwnCompression = false;
  // The nearest lossless compression for a lossy one of the input's; empty for a lossless one.
  std::string (*lossless)(const std::string& compression, const OIIO::ImageSpec& spec) = nullptr;
  // The channel counts its writer takes, and how they are said; empty: any, up to the row's
  // mostChannels.
  std::span<const int> channelCounts{};
  std::string_view channelCountsSaid{};
  // A grey image with alpha is written as R, G, B and A, without this attribute that said grey.
  std::string_view greyAlphaAsRgba{};
  // Attributes that describe how the input was laid out, not what the result is.
  std::span<const std::string_view> inputLayout{};
  // Tiled images of one type a pixel written a whole, cleared tile at a time.
  bool wholeTiles = false;
  // Images with EXIF or GPS data are written by the temporary's name, not through the proxy.
  bool exifByName = false;
  // Why its writer is not given "Orientation", the turn a viewer shows the stored pixels with,
  // which the result then goes without ("which PNG cannot record"); empty where it keeps it
  // (TIFF's tag, an EXR header attribute).
  std::string_view turnLost{};
  // Parts some tiled and some in scanlines are refused.
  bool mixedTilingRefused = false;
  // Whether a file of several images written by name is whole (open on `descriptor`): a
  // problem, or nothing.
  std::string (*severalImagesProblem)(int descriptor) = nullptr;
};

struct ResultFormat {
  std::string_view name;                         // OpenImageIO's
  std::span<const std::string_view> extensions;  // OpenImageIO's for it, lower case
  Convention convention;
  bool severalImages;   // EXR parts, TIFF pages (DPX's image elements are not parts of a plate)
  bool typePerChannel;  // else one type for every channel of a pixel
  int mostChannels;     // 0: any number
  bool tiles;           // its writer writes tiles; else a tiled input is written in scanlines
  WrittenType (*written)(Sample);
  FormatReading reading;
  FormatWriting writing;
};

// Nothing for a format that cannot hold a result as it is (GIF, JPEG, WebP, ...).
const ResultFormat* ResultFormatNamed(std::string_view name);

// Every row of the table.
std::span<const ResultFormat> ResultFormats();

// A format as a user knows it: EXR, PNG, TIFF, ...
std::string FormatTitle(std::string_view name);

// Every result format as a user knows it, for the messages and help that name them all: "PNG,
// TIFF, EXR or DPX".
std::string ResultFormatList();

// A result's file, resolved once from its name: the format it is written in and that format's
// row, which every writer of the file takes instead of asking its name again.
struct ResultTarget {
  std::string path;
  std::string format;                   // OpenImageIO's name; empty where no writer takes it
  const ResultFormat* facts = nullptr;  // nothing where the format cannot hold a result
  std::string problem;                  // why it cannot (empty when it can)
};

// The target of a result at `path`, a file of the type its extension names, in any case, as
// OpenImageIO names its writers. An extension of the table is its row, found without making a
// writer; any other name is asked of OpenImageIO (one without an extension may name a format),
// and where it is no result format the problem says why.
ResultTarget ResultTargetFor(const std::string& path);

// Why a result (image, matte or preview) cannot go to `path` losslessly, naming the formats it
// can go in; empty when it can.
std::string ResultFormatProblem(const std::string& path);

// The fewest bytes a file of the reader named `format` can store image `image` (of `spec`) in,
// for the formats whose codecs bound it; 0 where nothing is known.
std::uint64_t LeastFileBytes(const std::string& path, const OIIO::ImageSpec& spec,
                             std::string_view format, std::size_t image);

// Whether an image has 64-bit samples.
bool WideSamples(const OIIO::ImageSpec& spec);

}  // namespace engine
