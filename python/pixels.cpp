#include "pixels.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace py = pybind11;

namespace bandkey_python {

namespace {

// The sample types taken, as NumPy names them.
constexpr const char* kAccepted = "uint8, uint16, float16 or float32";

std::optional<engine::Sample> SampleOf(const py::dtype& type) {
  const char kind = type.kind();
  const py::ssize_t size = type.itemsize();
  if (kind == 'u' && size == 1) return engine::Sample::kUint8;
  if (kind == 'u' && size == 2) return engine::Sample::kUint16;
  if (kind == 'f' && size == 2) return engine::Sample::kHalf;
  if (kind == 'f' && size == 4) return engine::Sample::kFloat;
  return std::nullopt;
}

py::dtype DtypeOf(engine::Sample sample) {
  switch (sample) {
    case engine::Sample::kUint8:
      return py::dtype("uint8");
    case engine::Sample::kUint16:
      return py::dtype("uint16");
    case engine::Sample::kHalf:
      return py::dtype("float16");
    default:
      return py::dtype("float32");
  }
}

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d)
    text += (d ? ", " : "") + std::to_string(array.shape(d));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Sample (y, x, c) of the array into the file image's pixel, as the bytes they are: NumPy's
// uint16 and float16 are the file's uint16 and half bit for bit.
template <std::size_t kSize>
void CopyIn(const Pixels& p, engine::FileImage& file) {
  unsigned char* out = static_cast<unsigned char*>(file.Data());
  const auto copied = static_cast<std::size_t>(p.channels);
  unsigned char opaque[kSize];
  if constexpr (kSize == 1) {
    opaque[0] = 0xFF;
  } else if constexpr (kSize == 2) {
    // 65535 as uint16, 1.0 as half.
    const std::uint16_t full = p.sample == engine::Sample::kUint16 ? 0xFFFF : 0x3C00;
    std::memcpy(opaque, &full, kSize);
  } else {
    const float one = 1.0f;
    std::memcpy(opaque, &one, kSize);
  }
  const auto pixelBytes = static_cast<py::ssize_t>(4 * kSize);
  if (copied == 4 && p.strides[2] == static_cast<py::ssize_t>(kSize) &&
      p.strides[1] == pixelBytes && p.strides[0] == pixelBytes * p.width) {
    // Already the file image's layout.
    std::memcpy(out, p.data, file.bytes.size());
    return;
  }
  // A pixel's samples side by side (any row and column strides) are copied in one go.
  const bool packed = p.strides[2] == static_cast<py::ssize_t>(kSize);
  for (int y = 0; y < p.height; ++y) {
    const unsigned char* row = p.data + y * p.strides[0];
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* pixel = row + x * p.strides[1];
      if (packed) {
        std::memcpy(out, pixel, copied * kSize);
        out += copied * kSize;
      } else {
        for (std::size_t c = 0; c < copied; ++c, out += kSize)
          std::memcpy(out, pixel + static_cast<py::ssize_t>(c) * p.strides[2], kSize);
      }
      if (copied == 3) {
        std::memcpy(out, opaque, kSize);
        out += kSize;
      }
    }
  }
}

}  // namespace

Pixels CheckPixels(const py::handle& given) {
  if (!py::isinstance<py::array>(given))
    throw py::type_error("pixels must be a NumPy array (H x W x 3 or 4) of " +
                         std::string(kAccepted) + ", not " +
                         std::string(py::str(py::type::handle_of(given).attr("__name__"))));
  Pixels p;
  p.array = py::reinterpret_borrow<py::array>(given);
  const std::optional<engine::Sample> sample = SampleOf(p.array.dtype());
  if (!sample)
    throw py::type_error("pixels of " + std::string(py::str(p.array.dtype())) +
                         " cannot be keyed; give " + kAccepted);
  p.sample = *sample;
  if (p.array.ndim() != 3 || (p.array.shape(2) != 3 && p.array.shape(2) != 4))
    throw py::value_error("pixels must be H x W x 3 (RGB) or H x W x 4 (RGBA), not of shape " +
                          ShapeText(p.array));
  if (p.array.shape(0) == 0 || p.array.shape(1) == 0)
    throw py::value_error("pixels of shape " + ShapeText(p.array) + " hold no image to key");
  const auto rows = static_cast<std::uint64_t>(p.array.shape(0));
  const auto columns = static_cast<std::uint64_t>(p.array.shape(1));
  // The host's limit on a world bounds each side to an int as well.
  const std::uint64_t limit = engine::HostPixelLimit();
  if (rows > limit || columns > limit || rows * columns > limit)
    throw py::value_error("pixels of shape " + ShapeText(p.array) + " are more than the " +
                          std::to_string(limit) + " a host world holds");
  // Swapped bytes become the machine's own order, in a copy of NumPy's making.
  if (!p.array.dtype().attr("isnative").cast<bool>())
    p.array = p.array.attr("astype")(p.array.dtype().attr("newbyteorder")("="));
  p.height = static_cast<int>(rows);
  p.width = static_cast<int>(columns);
  p.channels = static_cast<int>(p.array.shape(2));
  for (int d = 0; d < 3; ++d) p.strides[d] = p.array.strides(d);
  p.data = static_cast<const unsigned char*>(p.array.data());
  return p;
}

engine::FileImage FileImageOf(const Pixels& p, bool premultiplied) {
  engine::FileImage file;
  file.width = p.width;
  file.height = p.height;
  file.sample = p.sample;
  file.premultiplied = premultiplied;
  file.Allocate();
  switch (p.sample) {
    case engine::Sample::kUint8:
      CopyIn<1>(p, file);
      break;
    case engine::Sample::kUint16:
    case engine::Sample::kHalf:
      CopyIn<2>(p, file);
      break;
    default:
      CopyIn<4>(p, file);
  }
  return file;
}

py::array ResultFor(const Pixels& p) {
  return py::array(DtypeOf(p.sample), std::vector<py::ssize_t>{p.height, p.width, py::ssize_t{4}});
}

void KeyedInto(const engine::FileImage& keyed, void* result) {
  // Both are four samples a pixel, row after row.
  std::memcpy(result, keyed.Data(), keyed.bytes.size());
}

}  // namespace bandkey_python
