/*
 * Composes the window's picture in memory and makes reduced copies of host images. Each drawing
 * call first cuts its target to the canvas with Clipped, then writes row by row. DrawImage and
 * Shrink choose the 8-bit or 16-bit version of their inner loop from the image's depth: DrawScaled
 * picks the nearest source pixel, while ShrinkInto averages. Only the canvas holds state, and it
 * must be resized before anything drawn can appear.
 */
#include "preview/view.h"

#include <algorithm>
#include <cstring>

namespace preview {

namespace {

// Where the `index`th item of `size` bytes starts: a row of `size` bytes, or a pixel.
std::size_t RowStart(int index, int size) {
  // Widened before multiplying, so that offsets into large images do not overflow an int.
  return static_cast<std::size_t>(index) * static_cast<std::size_t>(size);
}

constexpr int kSquare = 8;  // window pixels of a checkerboard square
constexpr std::uint32_t kLightSquare = 204;
constexpr std::uint32_t kDarkSquare = 153;

// x / 255 rounded to nearest, for x up to 255 × 255.
constexpr std::uint32_t Div255(std::uint32_t x) {
  // Avoids a division: 65025 becomes 65153, adding its high part 254 gives 65407, and the shift
  // yields 255.
  return (x + 128 + ((x + 128) >> 8)) >> 8;
}

constexpr std::uint32_t Grey(std::uint32_t v) {
  return v << 16 | v << 8 | v;
}

// One pixel of a host image as 8-bit alpha, red, green, blue.
template <typename Channel>
void ReadPixel(const unsigned char* at, std::uint32_t (&argb)[4]) {
  Channel c[4];
  // Copied out because a byte pointer need not be aligned for 16-bit channels.
  std::memcpy(c, at, sizeof c);
  for (int i = 0; i < 4; ++i) {
    if constexpr (sizeof(Channel) == 1)
      argb[i] = c[i];
    else
      argb[i] = hostsim::Host16ToEight(c[i]);
  }
}

// For each place along `to`, the source index nearest its centre.
std::vector<int> Nearest(int from, int to) {
  // Place i has its centre at (i + 1/2) * from / to, doubled here to stay in integers. Going from
  // 4 to 2 picks 1 and 3; from 2 to 4 picks 0, 0, 1, 1. The result stays below `from`, which must
  // be positive.
  std::vector<int> index(static_cast<std::size_t>(to));
  for (int i = 0; i < to; ++i)
    index[static_cast<std::size_t>(i)] =
        static_cast<int>((std::int64_t{2} * i + 1) * from / (std::int64_t{2} * to));
  return index;
}

// The index tables span the whole of `at`, not just `clip`, so an image partly off the canvas is
// cut rather than squeezed. The checkerboard is counted from the same corner and moves with the
// image.
template <typename Channel>
void DrawScaled(const hostsim::Image& image, bool matte, Canvas& canvas, Rect at, Rect clip) {
  const std::vector<int> columns = Nearest(image.Width(), at.width);
  const std::vector<int> rows = Nearest(image.Height(), at.height);
  const unsigned char* data = image.Bytes().data();
  const int pixelSize = image.PixelSize();
  for (int y = clip.y; y < clip.y + clip.height; ++y) {
    const unsigned char* source =
        data + static_cast<std::size_t>(rows[static_cast<std::size_t>(y - at.y)]) *
                   static_cast<std::size_t>(image.RowBytes());
    std::uint32_t* out = canvas.Row(y);
    const bool oddRow = ((y - at.y) / kSquare) % 2 != 0;
    for (int x = clip.x; x < clip.x + clip.width; ++x) {
      std::uint32_t argb[4];
      ReadPixel<Channel>(
          source + static_cast<std::size_t>(columns[static_cast<std::size_t>(x - at.x)]) *
                       static_cast<std::size_t>(pixelSize),
          argb);
      if (matte) {
        out[x] = Grey(argb[0]);
        continue;
      }
      const bool odd = (((x - at.x) / kSquare) % 2 != 0) != oddRow;
      // The squares are grey, so one background term serves all three colours. With alpha 128, a
      // red of 200 over a light square gives 25600 + 25908 = 51508, or 202. The weights add up to
      // 255, which keeps the sum within Div255's range.
      const std::uint32_t behind = (odd ? kDarkSquare : kLightSquare) * (255 - argb[0]);
      std::uint32_t rgb = 0;
      for (int c = 1; c < 4; ++c) rgb = rgb << 8 | Div255(argb[c] * argb[0] + behind);
      out[x] = rgb;
    }
  }
}

// A rectangle wholly outside gets width or height 0, never a negative one, so the callers' loops
// do not run. For x -10 and width 30 on a canvas 100 wide, x is 0 and the width 20.
Rect Clipped(Rect at, Size size) {
  const int x0 = std::max(at.x, 0);
  const int y0 = std::max(at.y, 0);
  const int x1 = std::min(at.x + at.width, size.width);
  const int y1 = std::min(at.y + at.height, size.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

template <typename Channel>
void ShrinkInto(const hostsim::Image& image, hostsim::Image& small) {
  const unsigned char* data = image.Bytes().data();
  const int pixelSize = image.PixelSize();
  // Neighbouring shares meet without gap or overlap: 10 pixels into 4 have edges 0, 2, 5, 7, 10.
  const auto edge = [](int i, int from, int to) {
    return static_cast<int>(std::int64_t{i} * from / to);
  };
  for (int y = 0; y < small.Height(); ++y) {
    const int y0 = edge(y, image.Height(), small.Height());
    // Takes at least one row, also when the target is larger than the source: 2 rows into 4 would
    // otherwise give an empty share and a division by zero.
    const int y1 = std::max(y0 + 1, edge(y + 1, image.Height(), small.Height()));
    unsigned char* out = small.Bytes().data() + RowStart(y, small.RowBytes());
    for (int x = 0; x < small.Width(); ++x) {
      const int x0 = edge(x, image.Width(), small.Width());
      const int x1 = std::max(x0 + 1, edge(x + 1, image.Width(), small.Width()));
      // 64-bit because full-range 16-bit samples can pass 32 bits once a share holds more than
      // 65,537 pixels.
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const unsigned char* row = data + RowStart(sy, image.RowBytes());
        for (int sx = x0; sx < x1; ++sx) {
          Channel c[4];
          std::memcpy(c, row + RowStart(sx, pixelSize), sizeof c);
          for (int i = 0; i < 4; ++i) sum[i] += c[i];
        }
      }
      const auto count = static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
      Channel mean[4];
      // Half the count is added to round to nearest: a sum of 7 over 2 pixels gives 4.
      for (int i = 0; i < 4; ++i) mean[i] = static_cast<Channel>((sum[i] + count / 2) / count);
      std::memcpy(out + RowStart(x, pixelSize), mean, sizeof mean);
    }
  }
}

}  // namespace

// Clears everything to black and may move the storage, so pointers from Row do not survive it.
// Neither side may be negative.
void Canvas::Resize(Size size) {
  size_ = size;
  pixels_.assign(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 0);
}

void Canvas::Fill(Rect at, std::uint32_t colour) {
  const Rect c = Clipped(at, size_);
  for (int y = c.y; y < c.y + c.height; ++y) std::fill_n(Row(y) + c.x, c.width, colour);
}

void Canvas::Copy(const std::uint32_t* pixels, int stride, Size size, int x, int y) {
  const Rect c = Clipped({x, y, size.width, size.height}, size_);
  for (int row = c.y; row < c.y + c.height; ++row) {
    // The stride is in bytes, hence the step through a byte pointer. Subtracting `y` skips rows
    // cut off at the top.
    const auto* source = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const unsigned char*>(pixels) +
        static_cast<std::size_t>(row - y) * static_cast<std::size_t>(stride));
    std::uint32_t* out = Row(row) + c.x;
    // Skips the columns cut off at the left: with x at -3, reading starts at source column 3.
    for (int i = 0; i < c.width; ++i) out[i] = source[c.x - x + i] & 0xFFFFFFu;
  }
}

void DrawImage(const hostsim::Image& image, bool matte, Canvas& canvas, Rect at) {
  const Rect clip = Clipped(at, canvas.GetSize());
  // Also keeps Nearest from a length of zero or less, and from an image with no pixel to pick.
  if (clip.width == 0 || clip.height == 0 || image.Width() == 0 || image.Height() == 0) return;
  if (image.Deep())
    DrawScaled<std::uint16_t>(image, matte, canvas, at, clip);
  else
    DrawScaled<std::uint8_t>(image, matte, canvas, at, clip);
}

hostsim::Image Shrink(const hostsim::Image& image, Size to) {
  hostsim::Image small(to.width, to.height, image.Depth());
  // The one-pixel minimum in ShrinkInto would otherwise read a pixel that an empty image does not
  // have.
  if (image.Width() == 0 || image.Height() == 0) return small;
  if (image.Deep())
    ShrinkInto<std::uint16_t>(image, small);
  else
    ShrinkInto<std::uint8_t>(image, small);
  return small;
}

}  // namespace preview
