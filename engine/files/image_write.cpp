// Writing: a plate's every part back in the result's format, a matte, and the command's own
// pictures, each into a temporary renamed into place. Every writer takes its result's target,
// resolved once, and asks its format's row (formats.h) for what that format's writer needs.
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "files/formats.h"
#include "files/image_io.h"
#include "files/image_io_internal.h"
#include "files/output_file.h"
#include "files/png_deflate.h"
#include "files/written_by_name.h"
#include "keyer/files.h"
#include "system/messages.h"
#include "system/run.h"
#include "system/sizes.h"

namespace engine {

namespace {

// EXIF data as OpenImageIO names it: "Exif:" and "GPS:" tags, and two it names plainly.
bool HasExifOrGps(const OIIO::ImageSpec& spec) {
  return std::any_of(spec.extra_attribs.begin(), spec.extra_attribs.end(),
                     [](const OIIO::ParamValue& p) {
                       const std::string name = p.name().string();
                       return OIIO::Strutil::istarts_with(name, "Exif:") ||
                              OIIO::Strutil::istarts_with(name, "GPS:") || name == "ExposureTime" ||
                              name == "FNumber";
                     });
}

bool WritesExif(const OIIO::ImageSpec& spec) {
  return OIIO::Strutil::iequals(spec.get_string_attribute("oiio:ColorSpace"), "sRGB") ||
         HasExifOrGps(spec);
}

// The attributes that ask the target's writer for `compression`, where it has the knob.
void Compress(const ResultTarget& target, const Compression& compression, OIIO::ImageSpec& spec) {
  if (target.facts->writing.compress != nullptr) target.facts->writing.compress(compression, spec);
}

// The images written into a new temporary through a proxy over its descriptor, then synced and
// renamed into place, by the one writer made for the target; `write(out, s)` writes image `s`
// once it is open. Every result format's writer takes a proxy. Success is the writer's word and
// the proxy's: a writer may not say that a write failed, and the proxy knows the system's reason
// when one did.
// Those written by name are asked of their libraries' own words (written_by_name.h). Whether
// the file went without EXIF or GPS data it was given comes back: OpenImageIO 2.4's TIFF writer
// cannot write most EXIF tags (rationals among them), leaves the whole directory out when one
// fails, and says so only in a pending error.
template <class Write>
bool WriteParts(Run& run, const ResultTarget& target, const std::vector<OIIO::ImageSpec>& specs,
                Write write) {
  const std::string& path = target.path;
  const FormatWriting& writing = target.facts->writing;
  std::unique_ptr<OIIO::ImageOutput> made = OIIO::ImageOutput::create(target.format);
  if (!made)
    FailWith(path, "cannot write this kind of file (" + Trimmed(OIIO::geterror(), path) + ")");
  bool exifLost = false;
  WriteOutput(run, path, [&](const keyer::Temporary& temporary) {
    DescriptorProxy proxy(temporary);
    // A PNG's image data is stored by its writer into memory and deflated by us after.
    StoredPng png(target.format, specs.front());
    // Gone before the proxies: a writer's destructor may still write.
    const std::unique_ptr<OIIO::ImageOutput> out = std::move(made);
    const auto failed = [&] {
      std::string reason = proxy.Failure();
      if (reason.empty()) reason = WriteRefusal(temporary);
      FailWith(path, "cannot write the file (" +
                         (reason.empty() ? Trimmed(out->geterror(), path) : reason) + ")");
    };
    out->threads(std::max(run.CodecThreads(), writing.leastThreads));
    // The writer writes through the proxy alone; the name it is given is the one some formats
    // record in the file (DPX), which is the result's own, not the temporary's nor its folder.
    // OpenImageIO 2.4's writers of several images (EXR parts, TIFF pages) do not keep to a proxy,
    // nor do some with EXIF (exifByName): those write the temporary by its name, and say when a
    // write fails.
    const bool one = specs.size() == 1 && !(writing.exifByName && WritesExif(specs.front()));
    const TiffWriteErrors tiffErrors(temporary.descriptor);
    if (one && !out->set_ioproxy(png.Active() ? png.Proxy() : &proxy)) failed();
    const std::string name = one ? std::filesystem::path(path).filename().string() : temporary.path;
    const bool opened = one ? out->open(name, png.Active() ? png.Spec() : specs.front())
                            : out->open(name, static_cast<int>(specs.size()), specs.data());
    if (!opened) failed();
    for (std::size_t s = 0; s < specs.size(); ++s) {
      if (s > 0 && !out->open(name, specs[s], OIIO::ImageOutput::AppendSubimage)) failed();
      if (!write(*out, s) && !run.StopRequested()) failed();
      if (run.StopRequested()) throw Interrupted{};
    }
    if (!out->close()) failed();
    // The deflate is one call that does not stop: a stop asked while the rows were stored is
    // heard before it.
    if (png.Active() && run.StopRequested()) throw Interrupted{};
    try {
      if (png.Active() && !png.WriteTo(proxy)) failed();
    } catch (const PngStreamError& e) {
      FailWith(path, "cannot write the file (" + std::string(e.what()) + ")");
    }
    if (!proxy.Failure().empty()) failed();
    exifLost = out->geterror().find("TIFFWriteCustomDirectory") != std::string::npos &&
               std::any_of(specs.begin(), specs.end(), HasExifOrGps);
    if (one) return;
    std::string problem = tiffErrors.Failure();
    if (problem.empty() && writing.severalImagesProblem != nullptr)
      problem = writing.severalImagesProblem(temporary.descriptor);
    if (!problem.empty()) {
      const std::string reason = WriteRefusal(temporary);
      FailWith(path, "cannot write the file (" + (reason.empty() ? problem : reason) + ")");
    }
  });
  return exifLost;
}

// One image of four channels (or fewer, without alpha). `unassociated` marks alpha straight,
// which also keeps writers of straight formats from dividing the values by it.
template <class Write>
void WriteFile(Run& run, const ResultTarget& target, OIIO::ImageSpec spec, bool unassociated,
               const Compression& compression, Write write) {
  if (spec.nchannels == 4) spec.alpha_channel = 3;
  if (unassociated) spec.attribute("oiio:UnassociatedAlpha", 1);
  Compress(target, compression, spec);
  WriteParts(run, target, {spec}, [&](OIIO::ImageOutput& out, std::size_t) { return write(out); });
}

// `fill(firstRow, rowCount, buffer)` gives the rows in `dataType`, a few at a time.
template <class Fill>
void WriteRows(Run& run, const ResultTarget& target, const OIIO::ImageSpec& spec,
               OIIO::TypeDesc dataType, bool unassociated, const Compression& compression,
               Fill fill) {
  WriteFile(run, target, spec, unassociated, compression, [&](OIIO::ImageOutput& out) {
    std::vector<unsigned char> rows(Product(spec.width, kChunkRows, spec.nchannels) *
                                    dataType.size());
    for (int y = 0; y < spec.height; y += kChunkRows) {
      if (run.StopRequested()) return false;
      const int count = std::min(kChunkRows, spec.height - y);
      fill(y, count, rows.data());
      if (!out.write_scanlines(y, y + count, 0, dataType, rows.data())) return false;
    }
    return true;
  });
}

// The image's rows in the written type T and the convention asked for; only a change of
// convention comes here, so every pixel is computed.
template <class T>
void FillRows(const FileImage& image, bool premultiplied, int y, int count, T* out) {
  const double from = image.Full(), to = static_cast<T>(SampleTraits<T>::kFull);
  const std::size_t first = Product(y, image.width);
  for (std::size_t i = 0; i < Product(count, image.width); ++i) {
    const FileImage::Rgba p = image.Pixel(first + i);
    const double a = p[3] / from;
    for (std::size_t c = 0; c < 4; ++c) {
      double v = p[c] / from;
      if (c < 3 && premultiplied && !image.premultiplied) v *= a;
      if (c < 3 && !premultiplied && image.premultiplied && a > 0.0) v /= a;
      if constexpr (std::is_integral_v<T>)
        out[i * 4 + c] = Quantised<T>(v, to);
      else
        out[i * 4 + c] = static_cast<T>(static_cast<float>(v));
    }
  }
}

// The types a part is written in, in the target's format: its own where the format holds them,
// else wider ones that hold every value; EXR keeps a type a channel, the others one type a pixel.
std::vector<OIIO::TypeDesc> WrittenTypes(const ResultTarget& target, const OIIO::ImageSpec& spec) {
  std::vector<Sample> types;
  for (int c = 0; c < spec.nchannels; ++c) types.push_back(*SampleOf(spec.channelformat(c)));
  if (!target.facts->typePerChannel) types.assign(types.size(), OneSample(types));
  std::vector<OIIO::TypeDesc> written;
  for (const Sample s : types) {
    const WrittenType w = target.facts->written(s);
    if (!w.problem.empty()) FailWith(target.path, w.problem);
    written.push_back(TypeOf(w.sample));
  }
  return written;
}

// A grey image and its alpha as R, G, B and A, for a format whose writer cannot take the two
// (greyAlphaAsRgba). `pixels` hold `spec`'s two channels in one type.
SampleBytes GreyAsRgba(const OIIO::ImageSpec& spec, const unsigned char* pixels, int grey,
                       int alpha) {
  const std::size_t size = spec.format.size();
  SampleBytes rgba(Product(spec.width, spec.height) * 4 * size);
  for (std::size_t slot = 0; slot < 4; ++slot)
    CopyChannel(spec.width, spec.height, pixels + ChannelOffset(spec, slot < 3 ? grey : alpha),
                spec.format, PixelBytes(spec), rgba.data() + slot * size, spec.format, 4 * size);
  return rgba;
}

// A tiled image, written a whole tile at a time from a cleared tile, for a format whose writer
// gets the short tiles at the edges wrong (wholeTiles).
bool WriteWholeTiles(const Run& run, OIIO::ImageOutput& out, const OIIO::ImageSpec& spec,
                     const unsigned char* pixels) {
  const std::size_t pixel = PixelBytes(spec);
  const std::size_t tileRow = pixel * Size(spec.tile_width);
  std::vector<unsigned char> tile(tileRow * Size(spec.tile_height));
  for (int y = spec.y; y < spec.y + spec.height; y += spec.tile_height)
    for (int x = spec.x; x < spec.x + spec.width; x += spec.tile_width) {
      if (run.StopRequested()) return false;
      const int width = std::min(spec.tile_width, spec.x + spec.width - x);
      const int height = std::min(spec.tile_height, spec.y + spec.height - y);
      std::fill(tile.begin(), tile.end(), 0);
      for (int r = 0; r < height; ++r)
        std::memcpy(tile.data() + Size(r) * tileRow, pixels + PixelOffset(spec, x, y + r),
                    Size(width) * pixel);
      if (!out.write_tile(x, y, spec.z, spec.format, tile.data())) return false;
    }
  return true;
}

// The turn a viewer gives stored pixels of each EXIF (and TIFF) orientation, 2 to 8.
std::string TurnOf(int orientation) {
  switch (orientation) {
    case 2:
      return "mirrored left to right";
    case 3:
      return "turned 180 degrees";
    case 4:
      return "mirrored top to bottom";
    case 5:
      return "mirrored left to right and turned 90 degrees anticlockwise";
    case 6:
      return "turned 90 degrees clockwise";
    case 7:
      return "mirrored left to right and turned 90 degrees clockwise";
    case 8:
      return "turned 90 degrees anticlockwise";
    default:
      return "turned";
  }
}

// The note, once a run, that a result's format cannot say how the input is shown turned, so that
// the result shows its pixels as stored. The pixels are never turned: only alpha changes.
std::optional<AboutFile> TurnLost(Run& run, const ResultTarget& target, const Plate& plate) {
  const int orientation = plate.parts[plate.keyed].spec.get_int_attribute("Orientation", 1);
  const std::string_view lost = target.facts->writing.turnLost;
  if (orientation == 1 || lost.empty() || !run.FirstTime("orientation lost")) return std::nullopt;
  return AboutFile{plate.path, "warning: it is shown " + TurnOf(orientation) + " (orientation " +
                                   std::to_string(orientation) + "), " + std::string(lost) +
                                   ": the result holds its pixels as stored, without the turn"};
}

}  // namespace

std::optional<AboutFile> WritePlate(Run& run, const ResultTarget& target, const Plate& plate,
                                    const Compression& compression) {
  const std::string& path = target.path;
  if (!target.problem.empty()) FailWith(path, target.problem);
  const ResultFormat& facts = *target.facts;
  const FormatWriting& writing = facts.writing;
  const std::string& format = target.format;
  const bool sameFormat = format == plate.format;
  if (plate.parts.size() > 1 && !facts.severalImages)
    FailWith(path, "the input holds " + std::to_string(plate.parts.size()) +
                       " images (EXR parts, TIFF pages); " + FormatTitle(format) +
                       " keeps one: write EXR or TIFF");
  if (writing.mixedTilingRefused && plate.parts.size() > 1) {
    const auto tiled = [](const Plate::Part& part) { return part.spec.tile_width > 0; };
    if (std::any_of(plate.parts.begin(), plate.parts.end(), tiled) &&
        !std::all_of(plate.parts.begin(), plate.parts.end(), tiled))
      FailWith(path,
               "the input's parts are some tiled and some in scanlines, which this build's EXR "
               "writer (OpenImageIO 2.4) cannot write (it fails, or crashes when a tiled part "
               "comes first): write TIFF, or make its parts alike");
  }
  std::vector<OIIO::ImageSpec> specs;
  std::vector<SampleBytes> converted(plate.parts.size());
  std::optional<AboutFile> note;
  for (std::size_t s = 0; s < plate.parts.size(); ++s) {
    const Plate::Part& part = plate.parts[s];
    OIIO::ImageSpec spec = part.spec;
    if (facts.mostChannels > 0 && spec.nchannels > facts.mostChannels)
      FailWith(path, FormatTitle(format) + " files hold at most four channels; the image has " +
                         std::to_string(spec.nchannels) + " (" + ChannelList(spec) +
                         "): write EXR or TIFF");
    const std::vector<OIIO::TypeDesc> types = WrittenTypes(target, spec);
    bool same = true;
    for (int c = 0; c < spec.nchannels; ++c)
      same = same && types[static_cast<std::size_t>(c)] == spec.channelformat(c);
    if (!same) {
      spec.format = types.front();
      spec.channelformats = types;
      if (std::all_of(types.begin(), types.end(),
                      [&](OIIO::TypeDesc t) { return t == types.front(); }))
        spec.channelformats.clear();
      converted[s] = Converted(part, spec);
    }
    // What only the input's format and types mean; and rows its own format's reader would lose
    // the end of (a 10-bit DPX that gained alpha) are written in the whole type, which holds the
    // same values.
    if (!sameFormat || !same || (facts.reading.tornRows != nullptr && facts.reading.tornRows(spec)))
      spec.erase_attribute("oiio:BitsPerSample");
    if (!facts.tiles) spec.tile_width = spec.tile_height = spec.tile_depth = 0;
    for (const std::string_view name : writing.inputLayout) spec.erase_attribute(name);
    if (!writing.turnLost.empty()) spec.erase_attribute("Orientation");
    if (!writing.greyAlphaAsRgba.empty()) {
      const bool grey = plate.colour[0] == plate.colour[1] && plate.colour[1] == plate.colour[2];
      if (spec.nchannels == 2 && s == plate.keyed && grey && plate.alpha >= 0) {
        const unsigned char* pixels =
            converted[s].empty() ? part.pixels.data() : converted[s].data();
        converted[s] = GreyAsRgba(spec, pixels, plate.colour[0], plate.alpha);
        spec.nchannels = 4;
        spec.channelnames = {"R", "G", "B", "A"};
        spec.alpha_channel = 3;
        spec.erase_attribute(writing.greyAlphaAsRgba);
        if (!note && run.FirstTime("grey DPX as RGBA"))
          note = AboutFile{plate.path, "warning: " + FormatTitle(format) +
                                           " keeps no grey with alpha; the result is written as "
                                           "RGBA, its grey in R, G and B"};
      }
    }
    if (!writing.channelCounts.empty() &&
        std::find(writing.channelCounts.begin(), writing.channelCounts.end(), spec.nchannels) ==
            writing.channelCounts.end())
      FailWith(path, FormatTitle(format) + " files are written with " +
                         std::string(writing.channelCountsSaid) + "; the image has " +
                         std::to_string(spec.nchannels) + " (" + ChannelList(spec) +
                         "): write EXR or TIFF");
    spec.erase_attribute("oiio:UnassociatedAlpha");
    if (s == plate.keyed && (!plate.premultiplied || facts.convention == Convention::kStraight))
      spec.attribute("oiio:UnassociatedAlpha", 1);
    if (compression.given || !sameFormat || !writing.keepsOwnCompression) {
      spec.erase_attribute("compression");
      Compress(target, compression, spec);
    } else {
      const std::string own = spec.get_string_attribute("compression");
      const std::string method = own.substr(0, own.find(':'));
      if (const std::string lossless =
              writing.lossless != nullptr ? writing.lossless(own, spec) : std::string();
          !lossless.empty()) {
        spec.attribute("compression", lossless);
        if (run.FirstTime("lossy compression replaced"))
          note = AboutFile{plate.path, "warning: its " + own +
                                           " compression loses detail; results are written with " +
                                           lossless + " instead (--compression chooses another)"};
      } else if (method == "zip" || method == "zips" || method == "deflate") {
        // The method the input has, at the level asked for.
        spec.attribute("compression", method + ":" + std::to_string(compression.level));
      }
    }
    specs.push_back(spec);
  }
  const auto written = [&](std::size_t s) {
    return converted[s].empty() ? plate.parts[s].pixels.data() : converted[s].data();
  };
  const bool exifLost = WriteParts(run, target, specs, [&](OIIO::ImageOutput& out, std::size_t s) {
    if (writing.wholeTiles && specs[s].tile_width > 0 && specs[s].channelformats.empty() &&
        specs[s].tile_depth <= 1)
      return WriteWholeTiles(run, out, specs[s], written(s));
    return out.write_image(OIIO::TypeUnknown, written(s), OIIO::AutoStride, OIIO::AutoStride,
                           OIIO::AutoStride, Abandon, &run);
  });
  if (exifLost && !note && run.FirstTime("EXIF left out"))
    note = AboutFile{plate.path,
                     "warning: the result has none of its EXIF or GPS data: this build's TIFF "
                     "writer (OpenImageIO 2.4) could not write them"};
  if (!note) note = TurnLost(run, target, plate);
  return note;
}

std::optional<AboutFile> WritePlate(Run& run, const std::string& path, const Plate& plate,
                                    const Compression& compression) {
  return WritePlate(run, ResultTargetFor(path), plate, compression);
}

std::optional<AboutFile> WriteMatte(Run& run, const ResultTarget& target, const Plate& plate,
                                    const Compression& compression) {
  const std::string& path = target.path;
  if (!target.problem.empty()) FailWith(path, target.problem);
  const Plate::Part& part = plate.parts[plate.keyed];
  const OIIO::ImageSpec& from = part.spec;
  const OIIO::TypeDesc type = from.channelformat(plate.alpha);
  const WrittenType written = target.facts->written(*SampleOf(type));
  if (!written.problem.empty()) FailWith(path, written.problem);
  OIIO::ImageSpec spec(from.width, from.height, 1, TypeOf(written.sample));
  spec.x = from.x;
  spec.y = from.y;
  spec.full_x = from.full_x;
  spec.full_y = from.full_y;
  spec.full_width = from.full_width;
  spec.full_height = from.full_height;
  if (const float aspect = from.get_float_attribute("PixelAspectRatio", 0.0f); aspect > 0.0f)
    spec.attribute("PixelAspectRatio", aspect);
  // Shown as the result is, where the format can say so.
  if (const int orientation = from.get_int_attribute("Orientation", 1);
      orientation != 1 && target.facts->writing.turnLost.empty())
    spec.attribute("Orientation", orientation);
  if (target.format == plate.format && spec.format == type)
    if (const int bits = StoredBits(from, type); bits > 0)
      spec.attribute("oiio:BitsPerSample", bits);
  std::vector<unsigned char> alpha(Product(spec.width, spec.height) * spec.format.size());
  CopyChannel(from.width, from.height, part.pixels.data() + ChannelOffset(from, plate.alpha), type,
              PixelBytes(from), alpha.data(), spec.format, spec.format.size());
  Compress(target, compression, spec);
  spec.attribute("oiio:UnassociatedAlpha", 1);
  WriteParts(run, target, {spec}, [&](OIIO::ImageOutput& out, std::size_t) {
    return out.write_image(spec.format, alpha.data(), OIIO::AutoStride, OIIO::AutoStride,
                           OIIO::AutoStride, Abandon, &run);
  });
  return TurnLost(run, target, plate);
}

std::optional<AboutFile> WriteMatte(Run& run, const std::string& path, const Plate& plate,
                                    const Compression& compression) {
  return WriteMatte(run, ResultTargetFor(path), plate, compression);
}

void WriteImage(Run& run, const ResultTarget& target, const FileImage& image,
                const Compression& compression) {
  if (!target.problem.empty()) FailWith(target.path, target.problem);
  const Convention convention = target.facts->convention;
  const WrittenType written = target.facts->written(image.sample);
  if (!written.problem.empty()) FailWith(target.path, written.problem);
  const Sample sample = written.sample;
  const bool premultiplied = convention == Convention::kPremultiplied ? true
                             : convention == Convention::kStraight    ? false
                                                                      : image.premultiplied;
  OIIO::ImageSpec spec(image.width, image.height, 4, TypeOf(sample));
  const bool unassociated = !premultiplied || convention == Convention::kStraight;
  if (premultiplied == image.premultiplied) {
    // As the samples are, whole, so that the writer may compress its chunks on several threads;
    // a wider written type takes them as their fraction of full.
    WriteFile(run, target, spec, unassociated, compression, [&](OIIO::ImageOutput& out) {
      return out.write_image(TypeOf(image.sample), image.Data(), OIIO::AutoStride, OIIO::AutoStride,
                             OIIO::AutoStride, Abandon, &run);
    });
    return;
  }
  WithSample(sample, [&](auto zero) {
    using T = decltype(zero);
    WriteRows(run, target, spec, TypeOf(SampleTraits<T>::kSample), unassociated, compression,
              [&](int y, int count, unsigned char* rows) {
                FillRows(image, premultiplied, y, count, reinterpret_cast<T*>(rows));
              });
  });
}

void WriteImage(Run& run, const std::string& path, const FileImage& image,
                const Compression& compression) {
  WriteImage(run, ResultTargetFor(path), image, compression);
}

void WriteImage(Run& run, const std::string& path, const hostsim::Image& image,
                const Compression& compression) {
  FileImage file;
  file.width = image.Width();
  file.height = image.Height();
  file.sample = image.Deep() ? Sample::kUint16 : Sample::kUint8;
  file.Allocate();
  for (int y = 0; y < file.height; ++y)
    for (int x = 0; x < file.width; ++x) {
      FileImage::Rgba p;
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t v = image.At(x, y, c == 3 ? hostsim::kAlpha : c + 1);
        p[Size(c)] = static_cast<float>(image.Deep() ? hostsim::Host16ToSixteen(v) : v);
      }
      file.SetPixel(Product(y, file.width) + Size(x), p);
    }
  WriteImage(run, path, file, compression);
}

void WriteOverCheckerboard(Run& run, const ResultTarget& target, const hostsim::Image& image,
                           const Compression& compression) {
  constexpr int kSquare = 16;
  if (!target.problem.empty()) FailWith(target.path, target.problem);
  const int w = image.Width();
  const double full = image.FullValue();
  const OIIO::ImageSpec spec(w, image.Height(), 3,
                             TypeOf(target.facts->written(Sample::kUint8).sample));
  WriteRows(run, target, spec, OIIO::TypeDesc::UINT8, true, compression,
            [&](int y0, int count, unsigned char* rows) {
              for (int r = 0; r < count; ++r) {
                const int y = y0 + r;
                for (int x = 0; x < w; ++x) {
                  const double back = ((x / kSquare + y / kSquare) % 2 == 0) ? 0.40 : 0.60;
                  const double a = std::min(image.At(x, y, hostsim::kAlpha) / full, 1.0);
                  for (int c = 0; c < 3; ++c) {
                    const double v = std::min(image.At(x, y, c + 1) / full, 1.0);
                    rows[(Product(r, w) + Size(x)) * 3 + Size(c)] =
                        static_cast<std::uint8_t>(std::lround((v * a + back * (1 - a)) * 255));
                  }
                }
              }
            });
}

void WriteOverCheckerboard(Run& run, const std::string& path, const hostsim::Image& image,
                           const Compression& compression) {
  WriteOverCheckerboard(run, ResultTargetFor(path), image, compression);
}

}  // namespace engine
