#include "files/formats.h"

#include <array>
#include <cctype>

namespace engine {

namespace {

WrittenType Refused(std::string problem) {
  return {Sample::kUint8, std::move(problem)};
}

WrittenType InPng(Sample sample) {
  switch (sample) {
    case Sample::kUint8:
    case Sample::kUint16:
      return {sample, ""};
    case Sample::kHalf:
    case Sample::kFloat:
    case Sample::kDouble:
      return Refused("PNG holds no floating-point samples; write EXR or TIFF");
    case Sample::kInt8:
    case Sample::kInt16:
      return Refused("PNG holds no signed samples; write TIFF or EXR");
    case Sample::kInt32:
      return Refused("PNG holds no signed samples; write TIFF");
    case Sample::kUint32:
      break;
  }
  return Refused("PNG holds no 32-bit samples; write TIFF or EXR");
}

WrittenType InExr(Sample sample) {
  switch (sample) {
    case Sample::kUint8:
    case Sample::kInt8:
      return {Sample::kHalf, ""};
    case Sample::kUint16:
    case Sample::kInt16:
      return {Sample::kFloat, ""};
    case Sample::kInt32:
      return Refused("EXR holds no signed 32-bit samples; write TIFF");
    case Sample::kDouble:
      return Refused("EXR holds no 64-bit samples; write TIFF");
    default:
      return {sample, ""};
  }
}

WrittenType InDpx(Sample sample) {
  switch (sample) {
    case Sample::kHalf:
    case Sample::kInt8:
    case Sample::kInt16:
      return {Sample::kFloat, ""};
    case Sample::kInt32:
    case Sample::kUint32:
      return {Sample::kDouble, ""};
    default:
      return {sample, ""};
  }
}

// TIFF holds every type; OpenImageIO 2.4 writes its half samples as float.
WrittenType InTiff(Sample sample) {
  return {sample == Sample::kHalf ? Sample::kFloat : sample, ""};
}

// EXR and DPX premultiplied (DPX says nothing of it, and is read so), PNG straight, TIFF as its
// alpha's tag says.
constexpr std::array<ResultFormat, 4> kResultFormats = {{
    {"png", Convention::kStraight, false, false, 4, InPng},
    {"tiff", Convention::kAsTagged, true, false, 0, InTiff},
    {"openexr", Convention::kPremultiplied, true, true, 0, InExr},
    {"dpx", Convention::kPremultiplied, false, false, 4, InDpx},
}};

}  // namespace

const ResultFormat* ResultFormatNamed(std::string_view name) {
  for (const ResultFormat& format : kResultFormats)
    if (format.name == name) return &format;
  return nullptr;
}

std::string FormatTitle(std::string_view name) {
  if (name == "openexr") return "EXR";
  if (name == "targa") return "TGA";
  if (name == "jpeg2000") return "JPEG 2000";
  if (name == "webp") return "WebP";
  std::string title(name);
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return title;
}

}  // namespace engine
