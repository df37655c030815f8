/*
 * Reads an image file into a NumPy array plus a Plate that keeps everything else, and writes such
 * an array back into a copy of what the Plate keeps. Reading moves the keyed layer's samples out
 * of the engine's image into the array, so the Plate is left with the layer's shape and sample
 * type only; writing checks the new array against these. Python arguments are read and checked
 * with the GIL held, the engine then works without it, and its exceptions are turned into Failure
 * before they leave that stretch. Arrays, tuples and warnings are made once the GIL is back.
 */
#include "files.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "files/image_io.h"
#include "files/key_input.h"
#include "key_arguments.h"
#include "names.h"
#include "pixels.h"
#include "system/messages.h"
#include "system/run.h"

namespace py = pybind11;

namespace bandkey_python {

namespace {

// A file read: its plate, whose keyed part lends its pixels to the layer until a write puts a
// layer back (the pixels read went to NumPy), and what that layer is.
struct Read {
  // Shared as const once read, so one Plate can serve several writes.
  engine::Plate plate;
  engine::FileImage layer;  // all but its samples
};

// The engine's failures as bandkey.Error, in the command's `FILE: reason` form, the file in
// `failed`; called in a catch block.
[[noreturn]] void FailAsCommand() {
  // Rethrows the exception being handled to sort it by type; with none in flight, `throw;` would
  // end the process. Failure is a std::runtime_error, so its handler has to stand before the one
  // for std::exception, which would otherwise reword it. What a handler throws goes to the caller,
  // not to the handlers beside it.
  try {
    throw;
  } catch (const engine::CommandError& error) {
    std::vector<std::string> lines{error.Line()};
    lines.insert(lines.end(), error.more.begin(), error.more.end());
    Failure failure(std::move(lines));
    // Only an error that names a file gets an entry in `failed`; the others have just their lines.
    if (!error.path.empty()) failure.failed.emplace_back(error.path, error.message);
    throw failure;
  } catch (const engine::Interrupted&) {
    throw Failure("interrupted");
  } catch (const Failure&) {
    // Already in the form Python is to get, so it passes with its lines and lists unchanged.
    throw;
  } catch (const std::exception& error) {
    const engine::AboutFile about = engine::Plainly(error);
    Failure failure(about.Line());
    if (!about.path.empty()) failure.failed.emplace_back(about.path, about.text);
    throw failure;
  }
}

// One attribute's value as Python has it: a number or text alone, else a tuple of them (a
// matrix, a rational, a list); what holds neither (a pointer) as the reader's text of it.
py::object ValueOf(const OIIO::ParamValue& value) {
  const OIIO::TypeDesc type = value.type();
  // Counts single numbers, not values: one 4 x 4 float matrix is 1 value of 16 base values, so
  // count is 16 and Python gets a flat tuple of 16 floats.
  const std::size_t count = static_cast<std::size_t>(value.nvalues()) * type.basevalues();
  // Takes a reader from index to Python object, so each case below states only how one element is
  // converted. A count of 0 gives an empty tuple.
  const auto each = [&](auto read) -> py::object {
    if (count == 1) return read(0);
    py::tuple values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = read(i);
    return values;
  };
  const auto* data = static_cast<const unsigned char*>(value.data());
  // The argument `zero` serves only to name the type. The bytes are copied out with memcpy because
  // the attribute's storage is raw bytes, and reading it through a cast pointer would rely on its
  // alignment and type.
  const auto as = [&](auto zero, std::size_t i) {
    decltype(zero) v;
    std::memcpy(&v, data + i * sizeof v, sizeof v);
    return v;
  };
  switch (type.basetype) {
    // Strings are not stored as characters in the data but as handles, so they are fetched through
    // the value's own accessor and not with `as`.
    case OIIO::TypeDesc::STRING:
      return each([&](std::size_t i) -> py::object {
        return py::str(std::string(value.get_ustring(static_cast<int>(i)).string()));
      });
    case OIIO::TypeDesc::UINT8:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::uint8_t{}, i)); });
    case OIIO::TypeDesc::INT8:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::int8_t{}, i)); });
    case OIIO::TypeDesc::UINT16:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::uint16_t{}, i)); });
    case OIIO::TypeDesc::INT16:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::int16_t{}, i)); });
    case OIIO::TypeDesc::UINT32:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::uint32_t{}, i)); });
    case OIIO::TypeDesc::INT32:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::int32_t{}, i)); });
    case OIIO::TypeDesc::UINT64:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::uint64_t{}, i)); });
    case OIIO::TypeDesc::INT64:
      return each([&](std::size_t i) -> py::object { return py::int_(as(std::int64_t{}, i)); });
    case OIIO::TypeDesc::HALF:
      return each([&](std::size_t i) -> py::object {
        // Python has no half type, so the value is widened to float, which holds every half
        // exactly.
        return py::float_(static_cast<float>(as(Imath::half{}, i)));
      });
    case OIIO::TypeDesc::FLOAT:
      return each([&](std::size_t i) -> py::object { return py::float_(as(float{}, i)); });
    case OIIO::TypeDesc::DOUBLE:
      return each([&](std::size_t i) -> py::object { return py::float_(as(double{}, i)); });
    default:
      return py::str(value.get_string());
  }
}

// Builds a new dict at each call, so a caller who wants many attributes does better to keep the
// result. If two attributes share a name, the later one stands.
py::object Attributes(const OIIO::ImageSpec& header) {
  py::dict attributes;
  for (const OIIO::ParamValue& value : header.extra_attribs)
    attributes[py::str(value.name().string())] = ValueOf(value);
  // Read-only: changing them here would change nothing written.
  return py::module_::import("types").attr("MappingProxyType")(attributes);
}

// The layer's name: what its colour's names share before the last dot ("diffuse" of diffuse.R).
std::string LayerName(const OIIO::ImageSpec& header, int colour) {
  const std::string& name = header.channelnames[static_cast<std::size_t>(colour)];
  // Searching from the end keeps nested layers whole: "a.b.R" gives "a.b", while a plain "R" gives
  // the empty name.
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(0, dot);
}

// What a user sees of a read file, from its plate.
class Plate {
 public:
  // Copies of a Plate share the one Read, so passing a Plate by value does not copy the file's
  // other channels and parts.
  explicit Plate(std::shared_ptr<const Read> read) : read_(std::move(read)) {}

  const Read& Held() const { return *read_; }
  const engine::Plate& plate() const { return read_->plate; }
  // The indices in colour and alpha count this part's channels, so they must be looked up in this
  // header and not in another part's.
  const OIIO::ImageSpec& Keyed() const { return plate().parts[plate().keyed].spec; }

  std::string Path() const { return plate().path; }
  std::string Format() const { return plate().format; }
  // Width, height and sample type come from the layer and not from the header, so they agree with
  // the array read returned and with what LayerOf demands.
  int Width() const { return read_->layer.width; }
  int Height() const { return read_->layer.height; }
  py::dtype Dtype() const { return py::dtype(DtypeName(read_->layer.sample)); }
  bool Premultiplied() const { return plate().premultiplied; }
  std::size_t Part() const { return plate().keyed; }
  // Only the first colour channel's name is consulted.
  std::string Layer() const { return LayerName(Keyed(), plate().colour[0]); }
  // A negative index stands for no alpha channel; Channels makes the same test before it uses the
  // index.
  bool HasAlpha() const { return plate().alpha >= 0; }
  int StoredBits() const { return read_->layer.storedBits; }

  py::tuple Channels() const {
    const OIIO::ImageSpec& header = Keyed();
    py::tuple names(4);
    // Slots are looked up one by one, so a channel index used for all three colours gives its name
    // three times.
    for (std::size_t slot = 0; slot < 3; ++slot)
      names[slot] = header.channelnames[static_cast<std::size_t>(plate().colour[slot])];
    // Without an alpha channel there is no index to look up, so the name kept for a new one fills
    // the fourth slot.
    names[3] = plate().alpha >= 0 ? header.channelnames[static_cast<std::size_t>(plate().alpha)]
                                  : plate().alphaName;
    return names;
  }

  py::tuple Parts() const {
    py::tuple parts(plate().parts.size());
    for (std::size_t s = 0; s < plate().parts.size(); ++s) {
      const OIIO::ImageSpec& header = plate().parts[s].spec;
      py::dict part;
      part["name"] = std::string(header.get_string_attribute("oiio:subimagename"));
      part["width"] = header.width;
      part["height"] = header.height;
      py::tuple channels(static_cast<std::size_t>(header.nchannels));
      py::tuple types(static_cast<std::size_t>(header.nchannels));
      for (int c = 0; c < header.nchannels; ++c) {
        const auto at = static_cast<std::size_t>(c);
        channels[at] = header.channelnames[at];
        // Asked channel by channel, since the channels of one part may differ in type. A type with
        // no matching sample type gives None, so the list still lines up with `channels`.
        const std::optional<engine::Sample> sample = engine::SampleOf(header.channelformat(c));
        types[at] = sample ? py::object(py::dtype(DtypeName(*sample))) : py::object(py::none());
      }
      part["channels"] = channels;
      part["dtypes"] = types;
      part["attributes"] = Attributes(header);
      parts[s] = std::move(part);
    }
    return parts;
  }

  py::object FileAttributes() const { return Attributes(Keyed()); }

  std::string Repr() const {
    // Path and layer go through Python's repr, which quotes and escapes them, so an empty layer
    // name still shows: <bandkey.Plate 'a.png': png, 640 x 480 uint8, straight, layer '' of part
    // 0>.
    return "<bandkey.Plate " + std::string(py::repr(py::str(Path()))) + ": " + Format() + ", " +
           std::to_string(Width()) + " x " + std::to_string(Height()) + " " +
           DtypeName(read_->layer.sample) + (Premultiplied() ? ", premultiplied" : ", straight") +
           ", layer " + std::string(py::repr(py::str(Layer()))) + " of part " +
           std::to_string(Part()) + ">";
  }

 private:
  std::shared_ptr<const Read> read_;
};

py::tuple ReadFile(const py::handle& path, const py::object& layer, const py::object& part,
                   const py::object& premultiplied, const py::object& maxPixels) {
  // All the arguments are turned into C++ values here, while the GIL is held; the block below must
  // not touch a Python object.
  engine::ReadOptions options;
  const std::string file = PathOf(path, "path");
  options.layer = TextOf(layer, "layer");
  options.part = TextOf(part, "part");
  // None leaves the option at its default, which is not the same as passing False: False states
  // that the colour is straight.
  if (!premultiplied.is_none()) options.premultiplied = Switch(premultiplied, "premultiplied");
  // The upper bound is the largest signed 64-bit number, so the cast to unsigned cannot change the
  // value.
  if (!maxPixels.is_none())
    options.maxPixels = static_cast<std::uint64_t>(
        WholeNumber(maxPixels, "max_pixels", 1, 9'223'372'036'854'775'807));
  auto read = std::make_shared<Read>();
  std::unique_ptr<engine::SampleBytes> samples;
  {
    const py::gil_scoped_release released;
    try {
      engine::Run run;
      read->plate = engine::ReadPlate(run, file, options);
      read->layer = engine::KeyedLayer(read->plate);
      // The samples move to the heap so that a capsule can own them later. Clearing the layer's
      // bytes afterwards leaves them plainly empty, not merely moved from, since the Read lives on
      // in the Plate.
      samples = std::make_unique<engine::SampleBytes>(std::move(read->layer.bytes));
      read->layer.bytes = {};
    } catch (...) {
      FailAsCommand();
    }
  }
  // The layer's samples become the array's own, not copied again.
  const engine::FileImage& shape = read->layer;
  // Taken before release() below, which leaves `samples` null.
  void* data = samples->data();
  // Hands the samples to Python: the capsule deletes them when the last array or view that refers
  // to it dies. The Plate does not own them, so either may outlive the other.
  const py::capsule owner(samples.release(),
                          [](void* held) { delete static_cast<engine::SampleBytes*>(held); });
  const py::dtype type(DtypeName(shape.sample));
  const auto sample = static_cast<py::ssize_t>(type.itemsize());
  // Strides are in bytes, for rows packed without padding: uint16 at width 100 has a sample of 2,
  // so they are 800, 8 and 2. Passing `owner` as the base is what makes the array use this memory
  // in place of copying it.
  const py::array pixels(type, std::vector<py::ssize_t>{shape.height, shape.width, 4},
                         std::vector<py::ssize_t>{4 * sample * shape.width, 4 * sample, sample},
                         data, owner);
  return py::make_tuple(pixels, Plate(std::move(read)));
}

// The layer given to write: the shape and sample type read gave, any strides.
engine::FileImage LayerOf(const py::handle& given, const engine::FileImage& read, py::array& kept) {
  // Has no opening bracket because the messages add it themselves: height 1080, width 1920 and
  // uint8 give "1080, 1920, 4) uint8".
  const std::string wanted = std::to_string(read.height) + ", " + std::to_string(read.width) +
                             ", 4) " + DtypeName(read.sample);
  if (!py::isinstance<py::array>(given))
    throw py::type_error("pixels must be a NumPy array (" + wanted + ", as read gave), not " +
                         TypeName(given));
  // `kept` belongs to the caller, so the array, or the copy made below, stays alive while CopyIn
  // reads it without the GIL.
  kept = py::reinterpret_borrow<py::array>(given);
  const py::dtype type(DtypeName(read.sample));
  const py::dtype dtype = kept.dtype();
  // Kind and size are compared instead of whole dtypes, so that an array of the right type in the
  // other byte order gets through; it is converted below.
  if (dtype.kind() != type.kind() || dtype.itemsize() != type.itemsize())
    throw py::type_error("pixels of " + std::string(py::str(kept.dtype())) +
                         " do not match the file's layer, which is " + DtypeName(read.sample) +
                         "; give (" + wanted + ", as read gave");
  if (kept.ndim() != 3 || kept.shape(0) != read.height || kept.shape(1) != read.width ||
      kept.shape(2) != 4) {
    std::string shape;
    for (py::ssize_t d = 0; d < kept.ndim(); ++d)
      shape += (d ? ", " : "") + std::to_string(kept.shape(d));
    // Follows Python's way of writing tuples, where one dimension needs a trailing comma: (5,) but
    // (5, 4).
    throw py::value_error("pixels of shape (" + shape + (kept.ndim() == 1 ? ",)" : ")") +
                          " do not match the file's layer; give (" + wanted + ", as read gave");
  }
  // CopyIn moves raw bytes, so swapped samples would arrive as wrong numbers. astype makes a
  // native copy, which replaces the caller's array in `kept`; this calls Python and so has to
  // happen before the GIL is released.
  if (!dtype.attr("isnative").cast<bool>())
    kept = kept.attr("astype")(dtype.attr("newbyteorder")("="));
  // Takes over the shape, sample type and the rest of the description, with no samples; CopyIn
  // allocates and fills them.
  engine::FileImage layer = read;
  layer.bytes = {};
  return layer;
}

// The array's samples into the layer, four a pixel row after row, whatever its strides.
void CopyIn(const py::array& pixels, engine::FileImage& layer) {
  layer.Allocate();
  const auto size = static_cast<py::ssize_t>(engine::TypeOf(layer.sample).size());
  const auto* in = static_cast<const unsigned char*>(pixels.data());
  auto* out = static_cast<unsigned char*>(layer.Data());
  // Strides may be negative or wider than the data they step over, so they are kept signed and in
  // bytes.
  const py::ssize_t strides[3] = {pixels.strides(0), pixels.strides(1), pixels.strides(2)};
  // A packed array, such as one read returned, goes over in one copy. For uint16 at width 100 that
  // means strides of 2, 8 and 800.
  if (strides[2] == size && strides[1] == 4 * size && strides[0] == 4 * size * layer.width) {
    std::memcpy(out, in, layer.bytes.size());
    return;
  }
  // Output advances sample by sample while the input position is worked out afresh from the
  // indices. An array flipped top to bottom has a row stride of -800 in that example, and its data
  // pointer is at its first row, so row 1 is read 800 bytes before it.
  for (py::ssize_t y = 0; y < layer.height; ++y)
    for (py::ssize_t x = 0; x < layer.width; ++x)
      for (py::ssize_t c = 0; c < 4; ++c, out += size)
        std::memcpy(out, in + y * strides[0] + x * strides[1] + c * strides[2],
                    static_cast<std::size_t>(size));
}

void WriteFile(const py::handle& path, const py::handle& pixels, const Plate& like,
               const py::object& compression) {
  // The path, compression and pixels are all checked before the engine starts, so a bad argument
  // raises without the output being touched.
  const std::string file = PathOf(path, "path");
  const engine::Compression chosen = CompressionOf(compression);
  // Declared outside the block below so that its reference is dropped with the GIL held.
  py::array kept;
  engine::FileImage layer = LayerOf(pixels, like.Held().layer, kept);
  std::optional<engine::AboutFile> note;
  {
    const py::gil_scoped_release released;
    try {
      engine::Run run;
      CopyIn(kept, layer);
      // The layer is put back into a copy, since `like` must still hold the file as it was read
      // for later writes. The copy covers every part, so it costs memory in the size of the file's
      // pixels.
      engine::Plate plate = like.plate();
      // The convention depends on the output path, so the same pixels may be stored differently
      // under another format.
      engine::PutBackLayer(plate, layer, engine::WrittenPremultiplied(plate, file));
      note = engine::WritePlate(run, file, plate, chosen);
    } catch (...) {
      FailAsCommand();
    }
  }
  // Needs the GIL, so it waits until the block has ended. The file is already written by then:
  // where warnings are set to be errors, the call raises although the result exists.
  if (note) Warn({note->Line()});
}

}  // namespace

void AddFiles(py::module_& m) {
  // Registered before the functions that return and take a Plate. No constructor is bound, so
  // Python code gets one from read.
  py::class_<Plate>(
      m, "Plate", R"(A file as bandkey.read read it: every image in it (EXR parts, TIFF pages) with
every channel and attribute, kept for bandkey.write, and which layer is keyed.

    path, format: the file and its reader's name for its format ("png", "tiff", "openexr").
    width, height, dtype: the keyed layer's size and sample type, as read's pixels have them.
    premultiplied: whether the layer's colour is stored multiplied by its alpha (as the file
        says, or as read was told); give it to bandkey.key.
    part, layer, channels: the image keyed (its number), its layer's name ("" for the plain
        R, G, B) and the four channels read as R, G, B and A (a grey file's one thrice; an alpha
        the file lacks by the name it is written with).
    has_alpha: whether the file has that alpha; without it the pixels' alpha is full.
    stored_bits: the bits the file stores of each integer sample where fewer than the dtype's
        (10-bit DPX), else 0.
    parts: for each image, a dict of its name, width, height, channels, dtypes and attributes.
    attributes: the keyed image's attributes (read-only).)")
      .def_property_readonly("path", &Plate::Path)
      .def_property_readonly("format", &Plate::Format)
      .def_property_readonly("width", &Plate::Width)
      .def_property_readonly("height", &Plate::Height)
      .def_property_readonly("dtype", &Plate::Dtype)
      .def_property_readonly("premultiplied", &Plate::Premultiplied)
      .def_property_readonly("part", &Plate::Part)
      .def_property_readonly("layer", &Plate::Layer)
      .def_property_readonly("channels", &Plate::Channels)
      .def_property_readonly("has_alpha", &Plate::HasAlpha)
      .def_property_readonly("stored_bits", &Plate::StoredBits)
      .def_property_readonly("parts", &Plate::Parts)
      .def_property_readonly("attributes", &Plate::FileAttributes)
      .def("__repr__", &Plate::Repr);

  // max_pixels is keyword only, while layer, part and premultiplied may also be given by position,
  // so their order is part of the interface.
  m.def(
      "read", &ReadFile, py::arg("path"), py::arg("layer") = py::none(),
      py::arg("part") = py::none(), py::arg("premultiplied") = py::none(), py::kw_only(),
      py::arg("max_pixels") = py::none(),
      R"(read(path, layer=None, part=None, premultiplied=None, *, max_pixels=None) -> (pixels, plate)
--

Read an image file as `bandkey render` reads it for the key. pixels is the keyed layer, a new
H x W x 4 array (R, G, B, A) in the file's own sample type (uint8, uint16, uint32, float16,
float32, float64, or a signed one), its samples as the file stores them: a grey file's grey in
R, G and B, full alpha where the file has none. plate (a bandkey.Plate) keeps the rest of the
file for bandkey.write and says what was read.

    layer, part: --layer and --part, the layer and the image of a file of several keyed.
    premultiplied: --premultiplied (True) or --straight (False); None: as the file says.
    max_pixels: --max-pixels, the largest image taken.

Raises bandkey.Error ("FILE: reason") when the file cannot be read or keyed. The GIL is
released while it reads.)");

  // `like` has no default and must be named, which keeps it from being mistaken for another
  // positional argument.
  m.def("write", &WriteFile, py::arg("path"), py::arg("pixels"), py::kw_only(), py::arg("like"),
        py::arg("compression") = py::none(),
        R"(write(path, pixels, *, like, compression=None)
--

Write pixels (a layer of the shape and dtype bandkey.read gave for `like`, in like.premultiplied's
convention, any strides) as `bandkey render` writes its result: into a copy of the file `like`
holds, every other channel, part and attribute as it was (a grey file's grey taken from R), colour
brought to the convention of path's format, in the types it holds. So read, bandkey.key(pixels,
premultiplied=plate.premultiplied, ...), then write gives the file bandkey render writes.

    compression: --compression, "fast", "small", "none" or a zlib level 0-9; None: the input's
        own lossless compression for its format, else bandkey render's default.

Raises TypeError or ValueError for pixels that are not such a layer, bandkey.Error ("FILE:
reason") when the file cannot be written; warnings (a lossy compression replaced) are
RuntimeWarnings. The GIL is released while it writes.)");
}

}  // namespace bandkey_python
