#include "files/tiff_strips.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "system/sizes.h"

namespace engine {

namespace {

struct CloseTiff {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, CloseTiff>;

// What libtiff says of these handles is not said: a strip that cannot be read is read again
// by the caller, which says why.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// The file open at its image `directory`; null where either fails.
Tiff OpenAt(const std::string& path, int directory) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  Tiff tiff(TIFFOpenExt(path.c_str(), "r", options));
  TIFFOpenOptionsFree(options);
  if (tiff && TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(directory)) != 1) tiff.reset();
  return tiff;
}

template <class T>
T Field(TIFF* tiff, ttag_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tiff, tag, &value);
  return value;
}

// Strips whose decoded rows are the rows OpenImageIO gives of `spec`: deflated, one plane,
// samples of one type of 8, 16 or 32 bits, grey or RGB, of the size the header said.
bool Readable(TIFF* tiff, const OIIO::ImageSpec& spec) {
  const auto compression = Field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION);
  const auto photometric = Field<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC);
  const auto bits = Field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE);
  return TIFFIsTiled(tiff) == 0 &&
         (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) &&
         Field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_CONTIG &&
         (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) &&
         (bits == 8 || bits == 16 || bits == 32) && spec.channelformats.empty() &&
         bits == spec.format.size() * 8 &&
         Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL) == spec.nchannels &&
         Field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH) == static_cast<std::uint32_t>(spec.width) &&
         Field<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH) ==
             static_cast<std::uint32_t>(spec.height) &&
         TIFFScanlineSize64(tiff) == Product(spec.width, spec.nchannels) * spec.format.size();
}

}  // namespace

bool ReadDeflatedStrips(const Run& run, const std::string& path, int directory,
                        const OIIO::ImageSpec& spec, std::span<unsigned char> pixels, int threads) {
  Tiff first = OpenAt(path, directory);
  if (!first || !Readable(first.get(), spec)) return false;
  const std::uint32_t rowsPerStrip =
      std::clamp<std::uint32_t>(Field<std::uint32_t>(first.get(), TIFFTAG_ROWSPERSTRIP), 1,
                                static_cast<std::uint32_t>(spec.height));
  const std::uint32_t strips = TIFFNumberOfStrips(first.get());
  const auto height = static_cast<std::uint32_t>(spec.height);
  if (strips != (height + rowsPerStrip - 1) / rowsPerStrip) return false;
  const std::size_t row = Product(spec.width, spec.nchannels) * spec.format.size();
  if (pixels.size() != Product(spec.height) * row) return false;

  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> failed{false};
  // Each thread its own handle: libtiff's is not to be shared.
  const auto work = [&](TIFF* tiff) {
    for (std::uint32_t s; !failed && !run.StopRequested() && (s = next++) < strips;) {
      const std::uint32_t y = s * rowsPerStrip, rows = std::min(rowsPerStrip, height - y);
      const auto bytes = static_cast<tmsize_t>(rows * row);
      if (TIFFReadEncodedStrip(tiff, s, pixels.data() + Product(y, row), bytes) != bytes)
        failed = true;
    }
  };
  const int helpers =
      std::clamp(threads, 1, static_cast<int>(std::min<std::uint32_t>(strips, 64))) - 1;
  std::vector<std::thread> started;
  started.reserve(Size(helpers));
  for (int h = 0; h < helpers; ++h) {
    Tiff own = OpenAt(path, directory);
    if (!own) break;
    try {
      started.emplace_back([&work, tiff = std::move(own)] { work(tiff.get()); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the strips left are this thread's
    }
  }
  work(first.get());
  for (std::thread& t : started) t.join();
  if (run.StopRequested()) throw Interrupted{};
  return !failed;
}

}  // namespace engine
