/*
 * Describes a NumPy array as samples that can be read in place, and makes the array a result goes
 * into. CheckPixels refuses types, shapes and sizes that cannot be keyed, then returns Pixels with
 * the array, its first sample and its strides. ResultFor takes those Pixels and builds an array of
 * the same sample type and size, with alpha, on a block from ResultMemory. A capsule ties the
 * block to that array, and when it dies the block goes back to be used again. The kept blocks are
 * shared by all threads under one mutex.
 */
#include "pixels.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "system/sizes.h"

namespace py = pybind11;

namespace bandkey_python {

namespace {

// The sample types taken, as NumPy names them.
constexpr const char* kAccepted = "uint8, uint16, float16, float32 or float64";
constexpr const char* kShapes =
    "H x W or H x W x 1 (grey), H x W x 2 (grey and alpha), H x W x 3 (RGB) or H x W x 4 (RGBA)";

// Tells types apart by kind and size alone, so byte order plays no part here; CheckPixels deals
// with that later.
std::optional<engine::Sample> SampleOf(const py::dtype& type) {
  const char kind = type.kind();
  const py::ssize_t size = type.itemsize();
  if (kind == 'u' && size == 1) return engine::Sample::kUint8;
  if (kind == 'u' && size == 2) return engine::Sample::kUint16;
  if (kind == 'f' && size == 2) return engine::Sample::kHalf;
  if (kind == 'f' && size == 4) return engine::Sample::kFloat;
  if (kind == 'f' && size == 8) return engine::Sample::kDouble;
  return std::nullopt;
}

py::dtype DtypeOf(engine::Sample sample) {
  return py::dtype(DtypeName(sample));
}

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d)
    text.append(d ? ", " : "").append(std::to_string(array.shape(d)));
  // A single dimension gets Python's trailing comma, as in (5,).
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// A result has alpha whether or not the source had it: 1 or 2 channels give 2, and 3 or 4 give 4.
int ResultChannels(const engine::SampleLayout& layout) {
  return layout.channels <= 2 ? 2 : 4;
}

// Memory for results, given back by the arrays that die and taken by the next result of its
// size: memory new to the process is cleared and faulted in page by page, which for a large
// frame costs the system more than keying it, and more again when several threads key at once.
// Up to kKeptBytes are kept, the most recently given. Each block begins with its size.
class ResultMemory {
 public:
  static constexpr std::size_t kHeader = 64;  // the samples' alignment too

  // Returns room for exactly this many bytes of samples, just past the header. A block that is
  // used again still holds its former samples, so the caller must write the whole result.
  static unsigned char* Take(std::size_t bytes) {
    {
      const std::lock_guard<std::mutex> lock(Mutex());
      auto& kept = Kept();
      // Searches from the newest block back, and only an equal size will do.
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (SizeOf(*it) == bytes) {
          unsigned char* block = *it;
          // A reverse iterator's base is one past its element, so the next one's base is the
          // element itself, which is what erase needs.
          kept.erase(std::next(it).base());
          KeptBytes() -= bytes;
          return block + kHeader;
        }
      }
    }
    void* block =
        mmap(nullptr, kHeader + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // Large pages where the system gives them on asking: fewer faults.
    madvise(block, kHeader + bytes, MADV_HUGEPAGE);
    // The size in the header is how Give, which gets only a pointer, knows how much to count and
    // unmap.
    std::memcpy(block, &bytes, sizeof bytes);
    return static_cast<unsigned char*>(block) + kHeader;
  }

  // Takes a pointer that Take returned and steps back over the header to the block.
  static void Give(void* samples) {
    unsigned char* block = static_cast<unsigned char*>(samples) - kHeader;
    std::vector<unsigned char*> dropped;
    {
      const std::lock_guard<std::mutex> lock(Mutex());
      auto& kept = Kept();
      kept.push_back(block);
      KeptBytes() += SizeOf(block);
      // Drops the oldest blocks first. Three blocks of 400 MiB make 1200, over the 1024 kept, so
      // one goes and 800 remain. A single block over the limit drops everything, itself included.
      while (KeptBytes() > kKeptBytes) {
        dropped.push_back(kept.front());
        KeptBytes() -= SizeOf(kept.front());
        kept.pop_front();
      }
    }
    // Unmapped after the lock is released, so that other threads need not wait for the system.
    for (unsigned char* old : dropped) munmap(old, kHeader + SizeOf(old));
  }

 private:
  // 1 GiB, counted in sample bytes without the headers.
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 30;

  static std::size_t SizeOf(const unsigned char* block) {
    std::size_t bytes;
    // Copied out rather than read through a cast pointer, since the block is raw bytes.
    std::memcpy(&bytes, block, sizeof bytes);
    return bytes;
  }
  // Never destroyed: arrays may die while the process ends.
  static std::mutex& Mutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
  }
  static std::deque<unsigned char*>& Kept() {
    static auto* const kept = new std::deque<unsigned char*>;
    return *kept;
  }
  static std::size_t& KeptBytes() {
    static std::size_t bytes = 0;
    return bytes;
  }
};

}  // namespace

// Names more types than SampleOf accepts, so a name from here does not mean the type can be keyed.
const char* DtypeName(engine::Sample sample) {
  switch (sample) {
    case engine::Sample::kUint8:
      return "uint8";
    case engine::Sample::kUint16:
      return "uint16";
    case engine::Sample::kHalf:
      return "float16";
    case engine::Sample::kFloat:
      return "float32";
    case engine::Sample::kDouble:
      return "float64";
    case engine::Sample::kInt8:
      return "int8";
    case engine::Sample::kInt16:
      return "int16";
    case engine::Sample::kInt32:
      return "int32";
    case engine::Sample::kUint32:
      return "uint32";
  }
  return "float32";
}

Pixels CheckPixels(const py::handle& given) {
  if (!py::isinstance<py::array>(given))
    throw py::type_error("pixels must be a NumPy array (" + std::string(kShapes) + ") of " +
                         kAccepted + ", not " +
                         std::string(py::str(py::type::handle_of(given).attr("__name__"))));
  Pixels p;
  // Holds a reference to the caller's array, so its memory outlives the use of the pointer taken
  // below.
  p.array = py::reinterpret_borrow<py::array>(given);
  const std::optional<engine::Sample> sample = SampleOf(p.array.dtype());
  if (!sample)
    throw py::type_error("pixels of " + std::string(py::str(p.array.dtype())) +
                         " cannot be keyed; give " + kAccepted);
  const py::ssize_t ndim = p.array.ndim();
  if ((ndim != 2 && ndim != 3) || (ndim == 3 && (p.array.shape(2) < 1 || p.array.shape(2) > 4)))
    throw py::value_error("pixels must be " + std::string(kShapes) + ", not of shape " +
                          ShapeText(p.array));
  if (p.array.shape(0) == 0 || p.array.shape(1) == 0)
    throw py::value_error("pixels of shape " + ShapeText(p.array) + " hold no image to key");
  const auto rows = static_cast<std::uint64_t>(p.array.shape(0));
  const auto columns = static_cast<std::uint64_t>(p.array.shape(1));
  // The host's limit on a world bounds each side to an int as well.
  const std::uint64_t limit = engine::HostPixelLimit();
  // Each side is tested before the product, so only sides within the limit are multiplied.
  if (rows > limit || columns > limit || rows * columns > limit)
    throw py::value_error("pixels of shape " + ShapeText(p.array) + " are more than the " +
                          std::to_string(limit) + " a host world holds");
  // Swapped bytes become the machine's own order, in a copy of NumPy's making.
  if (!p.array.dtype().attr("isnative").cast<bool>())
    p.array = p.array.attr("astype")(p.array.dtype().attr("newbyteorder")("="));
  engine::SampleLayout& layout = p.layout;
  layout.sample = *sample;
  layout.height = static_cast<int>(rows);
  layout.width = static_cast<int>(columns);
  layout.channels = ndim == 2 ? 1 : static_cast<int>(p.array.shape(2));
  // Read after any byte-order copy, whose strides may differ from the original's. Strides are in
  // bytes and may be negative, as in a flipped view, where data() still points at the first pixel.
  layout.rowStride = p.array.strides(0);
  layout.pixelStride = p.array.strides(1);
  // A two-dimensional array has no channel axis, so the size of one sample stands in for its
  // stride.
  layout.channelStride = ndim == 2 ? p.array.itemsize() : p.array.strides(2);
  p.data = static_cast<const unsigned char*>(p.array.data());
  return p;
}

engine::SampleLayout ResultLayout(const engine::SampleLayout& from) {
  return engine::SampleLayout::Packed(from.sample, from.width, from.height, ResultChannels(from),
                                      from.premultiplied);
}

py::array ResultFor(const Pixels& p) {
  const engine::SampleLayout layout = ResultLayout(p.layout);
  const auto bytes = static_cast<std::size_t>(layout.rowStride) * engine::Size(layout.height);
  unsigned char* samples = ResultMemory::Take(bytes);
  py::capsule owner;
  try {
    owner = py::capsule(samples, [](void* given) { ResultMemory::Give(given); });
  } catch (...) {
    // Until the capsule exists nothing owns the block, so it is handed back here.
    ResultMemory::Give(samples);
    throw;
  }
  // Given an owner, pybind11 wraps the samples without copying them. The shape has three
  // dimensions even when the source had two.
  return py::array(
      DtypeOf(layout.sample),
      std::vector<py::ssize_t>{layout.height, layout.width, layout.channels},
      std::vector<py::ssize_t>{layout.rowStride, layout.pixelStride, layout.channelStride}, samples,
      owner);
}

}  // namespace bandkey_python
