#include "files/keying.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "system/sizes.h"

namespace engine {

namespace {

// hostsim::Rescale with a divisor known only at run time (a premultiplied pixel's alpha): with
// 16-bit values the sum stays within 32 bits, whose division is the quicker.
template <std::uint32_t To>
std::uint32_t Rescale(std::uint32_t v, std::uint32_t from) {
  static_assert(std::uint64_t{65535} * To + 65535 / 2 <= UINT32_MAX);
  return (std::min(v, from) * To + from / 2) / from;
}

template <class T>
constexpr bool kInteger = SampleTraits<T>::kInteger;

// Codes of 8 and 16 bits go through a table of every code.
template <class T>
constexpr bool kTabled = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>;

// The code of 1.0, as the sample type has it.
template <class T>
constexpr std::uint32_t kFileFull = static_cast<std::uint32_t>(SampleTraits<T>::kFull);

template <class T>
constexpr int kTypeBits = static_cast<int>(sizeof(T) * 8);

template <class H>
constexpr std::uint32_t kHostFull = std::is_same_v<H, std::uint8_t> ? 255 : hostsim::kFull16;

// The host's pixels in the world's memory, channels of type H, alpha first.
unsigned char* RowOf(hostsim::Image& image, int y) {
  return image.Bytes().data() + Product(y, image.RowBytes());
}
const unsigned char* RowOf(const hostsim::Image& image, int y) {
  return image.Bytes().data() + Product(y, image.RowBytes());
}

template <class H>
void StorePixel(unsigned char* row, int x, const H (&argb)[4]) {
  std::memcpy(row + static_cast<std::size_t>(x) * sizeof argb, argb, sizeof argb);
}

template <class H>
std::uint32_t AlphaAt(const unsigned char* row, int x) {
  H alpha;
  std::memcpy(&alpha, row + static_cast<std::size_t>(x) * 4 * sizeof(H), sizeof alpha);
  return alpha;
}

// Every code of T on H's scale, looked up rather than divided.
template <class T, class H>
const std::vector<H>& ScaleTable() {
  static const std::vector<H> table = [] {
    std::vector<H> codes(kFileFull<T> + 1);
    for (std::uint32_t v = 0; v < codes.size(); ++v)
      codes[v] = static_cast<H>(hostsim::Rescale(v, kFileFull<T>, kHostFull<H>));
    return codes;
  }();
  return table;
}

// `block(first, end)` over rows 0 to `height` in one block for each of `threads` (one in a full
// batch); the sum of what the blocks give.
std::size_t EachRowBlock(int height, int threads,
                         const std::function<std::size_t(int, int)>& block) {
  constexpr int kRowsAtLeast = 64;  // fewer are not worth a thread
  const int blocks = std::clamp(std::min(threads, height / kRowsAtLeast), 1, 64);
  std::vector<std::size_t> sums(static_cast<std::size_t>(blocks));
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(blocks));
  const auto run = [&](int b) {
    sums[Size(b)] = block(static_cast<int>(std::int64_t{height} * b / blocks),
                          static_cast<int>(std::int64_t{height} * (b + 1) / blocks));
  };
  for (int b = 1; b < blocks; ++b) {
    try {
      helpers.emplace_back(run, b);
    } catch (const std::system_error&) {
      // No thread to spare: the blocks left are this thread's.
      for (; b < blocks; ++b) run(b);
    }
  }
  run(0);
  for (std::thread& t : helpers) t.join();
  return std::accumulate(sums.begin(), sums.end(), std::size_t{0});
}

// The rows below take one row of the file's samples and of the host's pixels, which never
// overlap, and give how many pixels they clipped.

// Integer codes rescaled, colour and alpha alike; there is nothing to clip.
template <class T, class H>
std::size_t StraightRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  const H* scale = ScaleTable<T, H>().data();
  for (int x = 0; x < width; ++x, in += 4)
    StorePixel<H>(out, x, {scale[in[3]], scale[in[0]], scale[in[1]], scale[in[2]]});
  return 0;
}

// Premultiplied integer colour is divided by alpha on the way: colour/alpha of full. Colour above
// its alpha is clipped.
template <class T, class H>
std::size_t PremultipliedRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  const H* scale = ScaleTable<T, H>().data();
  std::size_t clipped = 0;
  for (int x = 0; x < width; ++x, in += 4) {
    const std::uint32_t alpha = in[3];
    const std::uint32_t from = alpha > 0 ? alpha : kFileFull<T>;
    H argb[4] = {scale[alpha]};
    bool outside = false;
    for (int c = 0; c < 3; ++c) {
      outside = outside || in[c] > from;
      argb[c + 1] = static_cast<H>(Rescale<kHostFull<H>>(in[c], from));
    }
    clipped += outside;
    StorePixel<H>(out, x, argb);
  }
  return clipped;
}

// Codes too many for a table (32-bit) or with negatives (signed): each rescaled on the way, with
// 64-bit arithmetic; negative codes are clipped to 0, and premultiplied colour above its alpha
// to it.
template <class T, class H, bool kPremultiplied>
std::size_t CodesRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  constexpr std::uint32_t kFull = kFileFull<T>;
  std::size_t clipped = 0;
  for (int x = 0; x < width; ++x, in += 4) {
    bool outside = false;
    const auto code = [&](T v) {
      if (v < 0) outside = true;
      return v < 0 ? std::uint32_t{0} : static_cast<std::uint32_t>(v);
    };
    const std::uint32_t alpha = code(in[3]);
    const std::uint32_t from = kPremultiplied && alpha > 0 ? alpha : kFull;
    H argb[4] = {static_cast<H>(hostsim::Rescale(alpha, kFull, kHostFull<H>))};
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t v = code(in[c]);
      outside = outside || v > from;
      argb[c + 1] = static_cast<H>(hostsim::Rescale(v, from, kHostFull<H>));
    }
    clipped += outside;
    StorePixel<H>(out, x, argb);
  }
  return clipped;
}

// Floating-point numbers: straight colour clipped to 0-1, not a number as 0.
template <class T, class H, bool kPremultiplied>
std::size_t NumbersRow(const T* __restrict in, unsigned char* __restrict out, int width) {
  std::size_t clipped = 0;
  for (int x = 0; x < width; ++x, in += 4) {
    const float a = static_cast<float>(in[3]);
    const bool divide = kPremultiplied && a > 0.0f;
    bool outside = false;
    H argb[4];
    for (int c = 0; c < 4; ++c) {
      float v = static_cast<float>(in[c]);
      if (c < 3 && divide) v /= a;
      if (!(v >= 0.0f && v <= 1.0f)) {
        outside = true;
        v = v > 1.0f ? 1.0f : 0.0f;
      }
      argb[(c + 1) % 4] = Quantised<H>(v, static_cast<float>(kHostFull<H>));
    }
    clipped += outside;
    StorePixel<H>(out, x, argb);
  }
  return clipped;
}

template <class T, class H>
auto RowToHost(bool premultiplied) {
  if constexpr (kTabled<T>)
    return premultiplied ? PremultipliedRow<T, H> : StraightRow<T, H>;
  else if constexpr (kInteger<T>)
    return premultiplied ? CodesRow<T, H, true> : CodesRow<T, H, false>;
  else
    return premultiplied ? NumbersRow<T, H, true> : NumbersRow<T, H, false>;
}

template <class H>
std::size_t ToHost(const FileImage& file, hostsim::Image& image, int threads) {
  return file.Visit([&](const auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    const auto row = RowToHost<T, H>(file.premultiplied);
    const std::size_t samplesPerRow = Product(4, file.width);
    return EachRowBlock(file.height, threads, [&](int first, int end) {
      std::size_t clipped = 0;
      for (int y = first; y < end; ++y)
        clipped += row(samples.data() + samplesPerRow * Size(y), RowOf(image, y), file.width);
      return clipped;
    });
  });
}

// Only the pixels whose alpha the module changed are touched: the rest keep the file's own
// values, the ones the host's came from.
template <class T, class H>
void AlphaFromHost(FileImage& file, std::span<T> samples, const hostsim::Image& input,
                   const hostsim::Image& keyed, int first, int end) {
  constexpr std::uint32_t kFull = kHostFull<H>;
  // Doubles hold every code of a 32-bit file and every double exactly; half and float files
  // are worked in float.
  using Math = std::conditional_t<kInteger<T> || std::is_same_v<T, double>, double, float>;
  const Math full = static_cast<Math>(file.Full());
  const int bits = file.storedBits;
  T* p = samples.data() + Product(4, file.width, first);
  for (int y = first; y < end; ++y) {
    const unsigned char *given = RowOf(input, y), *taken = RowOf(keyed, y);
    for (int x = 0; x < file.width; ++x, p += 4) {
      const std::uint32_t h = AlphaAt<H>(taken, x);
      if (h == AlphaAt<H>(given, x)) continue;
      Math alpha;
      if constexpr (kInteger<T>) {
        std::uint32_t code = hostsim::Rescale(h, kFull, kFileFull<T>);
        if (bits > 0) code = ToStoredBits(code, bits, kTypeBits<T>);
        alpha = static_cast<Math>(code);
      } else {
        alpha = static_cast<Math>(std::min(h, kFull)) / static_cast<Math>(kFull);
      }
      const Math old = static_cast<Math>(p[3]);
      // A change finer than the file stores is none.
      if (alpha == old) continue;
      if (file.premultiplied && old > 0) {
        for (int c = 0; c < 3; ++c) {
          const Math v = static_cast<Math>(p[c]) / old * alpha;
          if constexpr (kInteger<T>) {
            auto code = static_cast<std::uint32_t>(std::clamp(std::round(v), Math{0}, full));
            if (bits > 0) code = ToStoredBits(code, bits, kTypeBits<T>);
            p[c] = static_cast<T>(code);
          } else
            p[c] = static_cast<T>(v);
        }
      }
      p[3] = static_cast<T>(alpha);
    }
  }
}

}  // namespace

hostsim::Image ForKey(const FileImage& file, int depth, std::size_t& clipped, int threads) {
  hostsim::Image image(file.width, file.height, depth);
  clipped = depth == 8 ? ToHost<std::uint8_t>(file, image, threads)
                       : ToHost<std::uint16_t>(file, image, threads);
  return image;
}

void TakeAlpha(FileImage& file, const hostsim::Image& input, const hostsim::Image& keyed,
               int threads) {
  file.Visit([&](auto samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    EachRowBlock(file.height, threads, [&](int first, int end) {
      if (keyed.Deep())
        AlphaFromHost<T, std::uint16_t>(file, samples, input, keyed, first, end);
      else
        AlphaFromHost<T, std::uint8_t>(file, samples, input, keyed, first, end);
      return std::size_t{0};
    });
  });
}

}  // namespace engine
