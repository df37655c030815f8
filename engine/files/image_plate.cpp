// The plate: a file's images as they are stored, the keyed layer taken out of them and put back,
// the conventions of alpha, and the conversions between sample types.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "files/formats.h"
#include "files/image_io.h"
#include "files/image_io_internal.h"
#include "system/sizes.h"

namespace engine {

namespace {

// Colour brought to the other convention, by the image's own alpha.
void Reassociate(FileImage& image, bool premultiplied) {
  // Colour and alpha are worked on as fractions of full, so one formula serves integer and
  // floating types. In 8 bits, colour 200 under alpha 128 premultiplies to 200/255 × 128/255, code
  // 100.4 before Quantised makes it a whole one.
  image.Visit([&](auto samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    const double full = static_cast<T>(SampleTraits<T>::kFull);
    for (std::size_t i = 0; i < samples.size(); i += 4) {
      const double a = static_cast<double>(samples[i + 3]) / full;
      for (std::size_t c = 0; c < 3; ++c) {
        double v = static_cast<double>(samples[i + c]) / full;
        // At alpha 0 there is nothing to divide by, so going to straight leaves the colour as
        // stored; going to premultiplied turns it to 0.
        if (premultiplied)
          v *= a;
        else if (a > 0.0)
          v /= a;
        if constexpr (std::is_integral_v<T>)
          samples[i + c] = Quantised<T>(v, full);
        else
          samples[i + c] = static_cast<T>(static_cast<float>(v));
      }
    }
  });
}

// `bytes` of every pixel, from one buffer of pixels into another: each size its own loop, which
// the compiler makes a move of a word or two.
void CopyPixelBytes(std::size_t pixels, const unsigned char* from, std::size_t fromStride,
                    unsigned char* to, std::size_t toStride, std::size_t bytes) {
  const auto copy = [&](auto size) {
    for (std::size_t i = 0; i < pixels; ++i)
      std::memcpy(to + i * toStride, from + i * fromStride, decltype(size)::value);
  };
  switch (bytes) {
    case 4:
      return copy(std::integral_constant<std::size_t, 4>{});
    case 8:
      return copy(std::integral_constant<std::size_t, 8>{});
    case 16:
      return copy(std::integral_constant<std::size_t, 16>{});
    // Four doubles, 32 bytes, come here; the cases above are four samples of one, two and four
    // bytes.
    default:
      for (std::size_t i = 0; i < pixels; ++i)
        std::memcpy(to + i * toStride, from + i * fromStride, bytes);
  }
}

// Whether the keyed layer's colour and alpha lie side by side in the part's pixels, R G B A in
// `type`: then the four are copied as one.
bool SideBySide(const Plate& plate, const OIIO::ImageSpec& spec, OIIO::TypeDesc type) {
  // A grey plate names one channel three times and so fails the run of three; a plate without
  // alpha has -1, which is never `first + 3`.
  const int first = plate.colour[0];
  if (plate.colour != std::array<int, 3>{first, first + 1, first + 2} || plate.alpha != first + 3)
    return false;
  for (int c = first; c <= plate.alpha; ++c)
    if (spec.channelformat(c) != type) return false;
  return true;
}

}  // namespace

void CopyChannel(int width, int height, const unsigned char* from, OIIO::TypeDesc fromType,
                 std::size_t fromStride, unsigned char* to, OIIO::TypeDesc toType,
                 std::size_t toStride) {
  // Equal types are moved as bytes, so a value arrives bit for bit, neither scaled nor rounded.
  // The strides are whole pixels: in 16-bit RGBA it is 8 bytes to the same channel of the next
  // pixel.
  if (fromType == toType) {
    // A copy; each size its own loop, which the compiler makes a move of a word.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto copy = [&](auto word) {
      for (std::size_t i = 0; i < count; ++i)
        std::memcpy(to + i * toStride, from + i * fromStride, sizeof word);
    };
    switch (fromType.size()) {
      case 1:
        return copy(std::uint8_t{});
      case 2:
        return copy(std::uint16_t{});
      case 4:
        return copy(std::uint32_t{});
      case 8:
        return copy(std::uint64_t{});
      // A sample of another size leaves the switch and goes through convert_image below.
      default:
        break;
    }
  }
  // Rows lie end to end in both buffers, so a row's step is the pixel's step times the width.
  const auto fromRow = static_cast<OIIO::stride_t>(fromStride * static_cast<std::size_t>(width));
  const auto toRow = static_cast<OIIO::stride_t>(toStride * static_cast<std::size_t>(width));
  OIIO::convert_image(1, width, height, 1, from, fromType, static_cast<OIIO::stride_t>(fromStride),
                      fromRow, OIIO::AutoStride, to, toType, static_cast<OIIO::stride_t>(toStride),
                      toRow, OIIO::AutoStride);
}

SampleBytes Converted(const Plate::Part& part, const OIIO::ImageSpec& to) {
  const OIIO::ImageSpec& from = part.spec;
  // Sized by `to`, whose width and height must be the part's and which needs at least the part's
  // channels, in the same order. A channel it has beyond those stays zero.
  SampleBytes pixels(Product(to.width, to.height) * PixelBytes(to));
  for (int c = 0; c < from.nchannels; ++c)
    CopyChannel(from.width, from.height, part.pixels.data() + ChannelOffset(from, c),
                from.channelformat(c), PixelBytes(from), pixels.data() + ChannelOffset(to, c),
                to.channelformat(c), PixelBytes(to));
  return pixels;
}

Sample OneSample(const std::vector<Sample>& types) {
  // The list must not be empty. Types that are all alike are kept, so four halves stay half and
  // are not widened to float by the rule below.
  if (std::all_of(types.begin(), types.end(), [&](Sample s) { return s == types.front(); }))
    return types.front();
  const auto size = [](Sample s) { return TypeOf(s).size(); };
  bool floating = false;
  Sample widest = types.front();
  for (const Sample s : types) {
    floating = floating || !IntegerSample(s);
    if (size(s) > size(widest)) widest = s;
  }
  if (!floating) return widest;
  // Half and 16-bit integers are both two bytes, yet half cannot hold every 16-bit code, so the
  // two meet in float. Once a floating type is in the mix, a widest type over four bytes makes it
  // double.
  return size(widest) > 4 ? Sample::kDouble : Sample::kFloat;
}

int StoredBits(const OIIO::ImageSpec& spec, OIIO::TypeDesc type) {
  const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
  const bool integer =
      type.basetype == OIIO::TypeDesc::UINT8 || type.basetype == OIIO::TypeDesc::UINT16;
  // 10 bits in a 16-bit sample give 10; 16 bits in one give 0, as do a missing attribute and a
  // floating type.
  return integer && bits > 0 && bits < static_cast<int>(type.size() * 8) ? bits : 0;
}

std::string ChannelList(const OIIO::ImageSpec& spec) {
  std::string list;
  for (int c = 0; c < spec.nchannels; ++c)
    list += (c > 0 ? ", " : "") + std::string(spec.channel_name(c));
  return list;
}

double FileImage::Full() const {
  return FullOf(sample);
}

// The numbers are the stored ones, not fractions: 255 in an 8-bit file comes back as 255.0. The
// index is not checked and must be below Pixels().
FileImage::Rgba FileImage::Pixel(std::size_t index) const {
  Rgba rgba;
  Visit([&](const auto& samples) {
    for (std::size_t c = 0; c < 4; ++c) rgba[c] = static_cast<double>(samples[index * 4 + c]);
  });
  return rgba;
}

void FileImage::SetPixel(std::size_t index, const Rgba& rgba) {
  // The span is a copy, but it points at the image's own bytes. The cast to an integer type cuts
  // the fraction off, 99.6 becoming 99, so rounding belongs before the call.
  Visit([&](auto samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    for (std::size_t c = 0; c < 4; ++c) {
      // half is made from a float
      if constexpr (std::is_same_v<T, half>)
        samples[index * 4 + c] = T(static_cast<float>(rgba[c]));
      else
        samples[index * 4 + c] = static_cast<T>(rgba[c]);
    }
  });
}

void FileImage::Allocate() {
  // Width, height and sample must be set first, as they give the size: 1920 × 1080 in half is
  // 2,073,600 × 4 × 2 = 16,588,800 bytes.
  bytes.assign(Pixels() * 4 * TypeOf(sample).size(), 0);
}

FileImage KeyedLayer(Plate& plate) {
  Plate::Part& part = plate.parts[plate.keyed];
  const OIIO::ImageSpec& spec = part.spec;
  std::vector<Sample> types;
  // SampleOf's result is used unchecked, so every keyed channel must already be of a type it
  // knows.
  for (const int c : plate.colour) types.push_back(*SampleOf(spec.channelformat(c)));
  if (plate.alpha >= 0) types.push_back(*SampleOf(spec.channelformat(plate.alpha)));
  FileImage image;
  image.width = spec.width;
  image.height = spec.height;
  image.sample = OneSample(types);
  image.premultiplied = plate.premultiplied;
  // The bit count holds only for samples left in the file's own type; once channels of different
  // types are brought to one, they no longer carry the file's codes.
  if (std::all_of(types.begin(), types.end(), [&](Sample t) { return t == image.sample; }))
    image.storedBits = StoredBits(spec, TypeOf(image.sample));
  const OIIO::TypeDesc type = TypeOf(image.sample);
  // The size test turns away mixed types: three halves and a float alpha make 10 bytes, while four
  // floats need 16.
  if (spec.nchannels == 4 && plate.colour == std::array<int, 3>{0, 1, 2} && plate.alpha == 3 &&
      PixelBytes(spec) == 4 * type.size()) {
    image.bytes = std::move(part.pixels);
    // From here the part is without its pixels, so nothing may read or write them through the
    // plate until PutBack returns them.
    plate.lent = true;
    return image;
  }
  image.Allocate();
  auto* to = static_cast<unsigned char*>(image.Data());
  const std::size_t stride = PixelBytes(spec);
  if (SideBySide(plate, spec, type)) {
    CopyPixelBytes(image.Pixels(), part.pixels.data() + ChannelOffset(spec, plate.colour[0]),
                   stride, to, 4 * type.size(), 4 * type.size());
    return image;
  }
  // Each channel goes to its slot, converted where its type differs; in half, alpha starts at byte
  // 6 of the pixel's 8. A grey channel is copied into all three colour slots.
  for (int slot = 0; slot < 4; ++slot) {
    const int c = slot < 3 ? plate.colour[static_cast<std::size_t>(slot)] : plate.alpha;
    if (c >= 0)
      CopyChannel(spec.width, spec.height, part.pixels.data() + ChannelOffset(spec, c),
                  spec.channelformat(c), stride, to + Size(slot) * type.size(), type,
                  4 * type.size());
  }
  if (plate.alpha < 0) {
    // Full where the file has no alpha.
    image.Visit([&](auto samples) {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      for (std::size_t i = 3; i < samples.size(); i += 4)
        samples[i] = static_cast<T>(SampleTraits<T>::kFull);
    });
  }
  return image;
}

bool WrittenPremultiplied(const Plate& plate, const ResultTarget& target) {
  // This comes before the format's own convention, so the user's word holds even for a format that
  // has one. The plate's flag is set by PutBack, so the answer can differ before and after it.
  if (plate.conventionGiven || target.format == plate.format) return plate.premultiplied;
  if (ConventionIs(target.facts, Convention::kPremultiplied)) return true;
  if (ConventionIs(target.facts, Convention::kStraight)) return false;
  return plate.premultiplied;
}

bool WrittenPremultiplied(const Plate& plate, const std::string& path) {
  return WrittenPremultiplied(plate, ResultTargetFor(path));
}

void PutBack(Plate& plate, FileImage& image, bool premultiplied) {
  const bool reassociate = premultiplied != image.premultiplied;
  // The alpha used is the one in the image now, after keying, so premultiplied colour must already
  // match it.
  if (reassociate) Reassociate(image, premultiplied);
  Plate::Part& part = plate.parts[plate.keyed];
  if (plate.lent) {
    // The buffer returns whole, with no channel copied, and the image has given up its pixels: it
    // is not to be read afterwards.
    part.pixels = std::move(image.bytes);
    plate.lent = false;
    plate.premultiplied = premultiplied;
    return;
  }
  if (plate.alpha < 0) {
    // A channel more at the end of every pixel, in the colour's type.
    OIIO::ImageSpec spec = part.spec;
    // The types are listed one by one even when the spec keeps a single one for all, because the
    // new channel's may differ from it.
    std::vector<OIIO::TypeDesc> formats;
    for (int c = 0; c < spec.nchannels; ++c) formats.push_back(spec.channelformat(c));
    formats.push_back(spec.channelformat(plate.colour[0]));
    spec.channelnames.push_back(plate.alphaName);
    spec.nchannels += 1;
    spec.channelformats = formats;
    spec.format = formats.front();
    // An empty channelformats means that every channel has `spec.format`, so the list is kept only
    // for mixed types.
    if (std::all_of(formats.begin(), formats.end(),
                    [&](OIIO::TypeDesc t) { return t == formats.front(); }))
      spec.channelformats.clear();
    if (plate.alphaName == "A") spec.alpha_channel = spec.nchannels - 1;
    const std::size_t from = PixelBytes(part.spec), to = PixelBytes(spec);
    // Dividing by the old pixel size gives the pixel count: RGB in half grows from 6 bytes a pixel
    // to 8. The old spec is still needed for this, so it is replaced only afterwards. The added
    // sample is zero until alpha is put below.
    SampleBytes pixels(part.pixels.size() / from * to);
    for (std::size_t i = 0, j = 0; i < part.pixels.size(); i += from, j += to)
      std::memcpy(&pixels[j], &part.pixels[i], from);
    part.spec = spec;
    part.pixels = std::move(pixels);
    // With its channel recorded, a later PutBack writes into it and does not add another.
    plate.alpha = spec.nchannels - 1;
  }
  const OIIO::ImageSpec& spec = part.spec;
  const OIIO::TypeDesc type = TypeOf(image.sample);
  const auto* from = static_cast<const unsigned char*>(image.Data());
  const std::size_t stride = PixelBytes(spec);
  // The reverse of KeyedLayer's channel copy: from the image's slot to the plate's channel, back
  // in that channel's own type.
  const auto put = [&](int slot, int c) {
    CopyChannel(spec.width, spec.height, from + Size(slot) * type.size(), type, 4 * type.size(),
                part.pixels.data() + ChannelOffset(spec, c), spec.channelformat(c), stride);
  };
  // Premultiplied colour changed where alpha did; straight colour is as it was.
  if ((premultiplied || reassociate) && SideBySide(plate, spec, type)) {
    CopyPixelBytes(image.Pixels(), from, 4 * type.size(),
                   part.pixels.data() + ChannelOffset(spec, plate.colour[0]), stride,
                   4 * type.size());
    plate.premultiplied = premultiplied;
    return;
  }
  put(3, plate.alpha);
  // Colour that stays straight is not written at all, so its bytes remain the file's. A grey
  // plate, its colour channels {0, 0, 0}, is written once from slot 0, and slots 1 and 2 are
  // passed over.
  if (premultiplied || reassociate)
    for (int slot = 0; slot < 3; ++slot)
      if (slot == 0 || plate.colour[static_cast<std::size_t>(slot)] != plate.colour[0])
        put(slot, plate.colour[static_cast<std::size_t>(slot)]);
  plate.premultiplied = premultiplied;
}

}  // namespace engine
