// Image files for the bandkey command, through OpenImageIO. A file is read as it stores its
// values and written back alike, so that keying changes only what it must: alpha, and colour
// where the file keeps colour premultiplied by alpha. Errors are CommandErrors naming the file.
// Read in image_read.cpp, the plate in image_plate.cpp, written in image_write.cpp; what each
// format needs is its row of formats.h.
#pragma once

#include <OpenImageIO/half.h>
#include <OpenImageIO/imageio.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "files/compression.h"
#include "files/formats.h"
#include "files/samples.h"
#include "hostsim/image.h"
#include "system/messages.h"
#include "system/run.h"
#include "system/sizes.h"

namespace engine {

// Bytes of samples, zero when made: calloc's memory, which the system gives cleared and which is
// not cleared again, so that a large frame costs no pass of its own and a reader that fills less
// than it says leaves zeros, never an earlier frame's pixels. A vector of them is cleared only
// where it grows into new memory: made anew for each image, never resized within its capacity.
template <class T>
struct ZeroAsMade {
  using value_type = T;
  ZeroAsMade() = default;
  template <class U>
  ZeroAsMade(const ZeroAsMade<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* memory = std::calloc(n, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* at, std::size_t) noexcept { std::free(at); }
  template <class U, class... Arguments>
  void construct(U* at, Arguments&&... arguments) {
    if constexpr (sizeof...(Arguments) == 0)
      ::new (static_cast<void*>(at)) U;
    else
      ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
  }
  template <class U>
  bool operator==(const ZeroAsMade<U>&) const noexcept {
    return true;
  }
};
using SampleBytes = std::vector<unsigned char, ZeroAsMade<unsigned char>>;

// A file's pixels as it stores them, four samples a pixel (R, G, B, A) in its own type: the codes
// of integer files (0 to Full(), negative ones too in signed files), the stored numbers (any
// range, NaN too) of floating-point ones. Grey spreads to R, G and B; alpha is full where the
// file has none. Only the vector of the image's sample type holds anything.
struct FileImage {
  int width = 0;
  int height = 0;
  Sample sample = Sample::kUint8;
  bool premultiplied = false;  // colour stored multiplied by alpha
  // The bits the file stores of each integer sample where fewer than its type's (10-bit DPX in
  // 16-bit samples), widened as its reader widens them; 0 for all of them.
  int storedBits = 0;
  // The samples, Pixels() × 4 of the image's type. Their memory is not cleared when it is
  // made: every sample is written before it is read, and a frame's worth of zeros costs a pass.
  SampleBytes bytes;

  bool Integer() const { return IntegerSample(sample); }
  // The code value of 1.0.
  double Full() const;
  // Doubles hold every sample of every type exactly.
  using Rgba = std::array<double, 4>;
  Rgba Pixel(std::size_t index) const;
  // Integer files take whole numbers in their range.
  void SetPixel(std::size_t index, const Rgba& rgba);
  // Room for the pixels of `width` × `height`, cleared.
  void Allocate();
  std::size_t Pixels() const { return Product(width, height); }
  // The samples, for the codecs.
  const void* Data() const { return bytes.data(); }
  void* Data() { return bytes.data(); }
  // The samples as the type T that they are.
  template <class T>
  std::span<T> Samples() {
    return {reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)};
  }
  template <class T>
  std::span<const T> Samples() const {
    return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
  }
  // Calls `work` with the samples, in the image's type.
  template <class Work>
  decltype(auto) Visit(Work&& work) {
    return VisitOf(*this, work);
  }
  template <class Work>
  decltype(auto) Visit(Work&& work) const {
    return VisitOf(*this, work);
  }

 private:
  template <class Self, class Work>
  static decltype(auto) VisitOf(Self& self, Work& work) {
    return WithSample(self.sample,
                      [&](auto zero) { return work(self.template Samples<decltype(zero)>()); });
  }
};

struct ReadOptions {
  std::uint64_t maxPixels = 0;  // 0: DefaultMaxPixels(1)
  // Overrides what the file says (its metadata, else its format's convention).
  std::optional<bool> premultiplied;
  // The layer keyed (diffuse for diffuse.R, .G, .B); empty: the unprefixed R, G, B (or Y), else
  // the only layer there is.
  std::string layer;
  // The image of a file of several (EXR parts, TIFF pages) keyed, by its number from 0 or its
  // name; empty: the first that holds the layer.
  std::string part;
};

// A file as it stores itself: every image in it (EXR parts, TIFF pages), each with every
// channel in its own type and every attribute the reader gave, and which channels the key reads.
// What the key does not change is written back as it was read.
struct Plate {
  struct Part {
    OIIO::ImageSpec spec;
    SampleBytes pixels;  // pixel after pixel, each channel in its own type
  };
  std::string path;
  std::string format;  // the reader's name for it
  std::vector<Part> parts;
  std::size_t keyed = 0;        // the part keyed
  std::array<int, 3> colour{};  // its channels keyed, a grey image's one thrice
  int alpha = -1;               // its alpha's channel; -1: none, one named `alphaName` is added
  std::string alphaName;
  bool premultiplied = false;    // colour stored multiplied by alpha
  bool conventionGiven = false;  // said by the user: results keep it too
  bool lent = false;             // the keyed part's pixels are a FileImage's until PutBack
};

// The size each header claims is checked against the limit, and against what a file of this size
// can hold, before any pixel is allocated. A file that delivers fewer pixels than its header
// claims, or whose reader reports an error, is refused.
Plate ReadPlate(Run& run, const std::string& path, const ReadOptions& options = {});

// The keyed channels as four samples, in one type that holds each of theirs. Where the part's
// pixels are those four samples already (R, G, B, A of one type, in that order) they are taken,
// not copied, and PutBack gives them back.
FileImage KeyedLayer(Plate& plate);

// Whether the result at `target` stores colour premultiplied: as the input does when they are of
// one format (or the user said), else as the result's format has it (EXR and DPX premultiplied,
// PNG straight, TIFF as the input).
bool WrittenPremultiplied(const Plate& plate, const ResultTarget& target);
bool WrittenPremultiplied(const Plate& plate, const std::string& path);

// The keyed image's alpha (and its colour, when that is stored premultiplied and changed) into
// the plate's channels, in their types and bits; `image` is first brought to `premultiplied`.
// A plate without alpha gets its channel, in the colour's type.
void PutBack(Plate& plate, FileImage& image, bool premultiplied);

// Every part, in the types the result's format holds (the plate's own where it holds them),
// with the plate's windows, attributes, tiles and, for a file of the input's format, its
// compression where that is lossless. A note to say once, when a lossy compression was replaced
// or the format cannot record the turn the input is shown with (PNG).
// Each writer takes its result's target, resolved once (ResultTargetFor); one given a path
// resolves it.
std::optional<AboutFile> WritePlate(Run& run, const ResultTarget& target, const Plate& plate,
                                    const Compression& compression = {});
std::optional<AboutFile> WritePlate(Run& run, const std::string& path, const Plate& plate,
                                    const Compression& compression = {});

// The keyed part's alpha as one channel, in its type where the matte's format holds it, with
// the part's windows and the turn it is shown with. A note to say once, when the format cannot
// record that turn.
std::optional<AboutFile> WriteMatte(Run& run, const ResultTarget& target, const Plate& plate,
                                    const Compression& compression = {});
std::optional<AboutFile> WriteMatte(Run& run, const std::string& path, const Plate& plate,
                                    const Compression& compression = {});

// What fits in half of this machine's memory for `workers` images at once, at most the
// largest image a host world holds.
std::uint64_t DefaultMaxPixels(std::size_t workers);
// The largest image the host's worlds and the module's histogram can count.
std::uint64_t HostPixelLimit();

// Written under a temporary name beside `path`, then renamed, so a failure leaves no partial
// file. Same sample type where the file type holds it, else a wider one that holds every value
// (8-bit into EXR as half, 16-bit as float), else refused naming the type to write instead;
// premultiplied for EXR, straight for formats that are straight, as the image is for TIFF.
// The file type must keep alpha. For the command's own pictures (sample, control); a keyed file
// is written as a plate (WritePlate).
void WriteImage(Run& run, const ResultTarget& target, const FileImage& image,
                const Compression& compression = {});
void WriteImage(Run& run, const std::string& path, const FileImage& image,
                const Compression& compression = {});
// A host image as an 8- or 16-bit straight file.
void WriteImage(Run& run, const std::string& path, const hostsim::Image& image,
                const Compression& compression = {});

// For looking at: the image composited over a grey checkerboard, without alpha.
void WriteOverCheckerboard(Run& run, const ResultTarget& target, const hostsim::Image& image,
                           const Compression& compression = {});
void WriteOverCheckerboard(Run& run, const std::string& path, const hostsim::Image& image,
                           const Compression& compression = {});

}  // namespace engine
