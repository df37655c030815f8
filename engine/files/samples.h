// The sample types a file may store, each once: its C type, OpenImageIO's type for it, the code
// of 1.0, and the one rounding of a fraction of full to a code.
#pragma once

#include <OpenImageIO/half.h>
#include <OpenImageIO/typedesc.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace engine {

// How a file stores its channels, each read in its own type.
enum class Sample { kUint8, kUint16, kHalf, kFloat, kDouble, kInt8, kInt16, kInt32, kUint32 };

template <class T>
struct SampleTraits;

// The C type `T` of a sample type, OpenImageIO's base type of it, and the code of 1.0: the
// largest of an integer type (of a signed one too), 1 of a floating-point one.
template <class T, Sample kSampleOf, OIIO::TypeDesc::BASETYPE kBaseOf>
struct SampleFacts {
  using Type = T;
  static constexpr Sample kSample = kSampleOf;
  static constexpr OIIO::TypeDesc::BASETYPE kBase = kBaseOf;
  static constexpr bool kInteger = std::is_integral_v<T>;
  static constexpr double kFull =
      kInteger ? static_cast<double>(std::numeric_limits<T>::max()) : 1.0;
};

template <>
struct SampleTraits<std::uint8_t>
    : SampleFacts<std::uint8_t, Sample::kUint8, OIIO::TypeDesc::UINT8> {};
template <>
struct SampleTraits<std::uint16_t>
    : SampleFacts<std::uint16_t, Sample::kUint16, OIIO::TypeDesc::UINT16> {};
template <>
struct SampleTraits<Imath::half> : SampleFacts<Imath::half, Sample::kHalf, OIIO::TypeDesc::HALF> {};
template <>
struct SampleTraits<float> : SampleFacts<float, Sample::kFloat, OIIO::TypeDesc::FLOAT> {};
template <>
struct SampleTraits<double> : SampleFacts<double, Sample::kDouble, OIIO::TypeDesc::DOUBLE> {};
template <>
struct SampleTraits<std::int8_t> : SampleFacts<std::int8_t, Sample::kInt8, OIIO::TypeDesc::INT8> {};
template <>
struct SampleTraits<std::int16_t>
    : SampleFacts<std::int16_t, Sample::kInt16, OIIO::TypeDesc::INT16> {};
template <>
struct SampleTraits<std::int32_t>
    : SampleFacts<std::int32_t, Sample::kInt32, OIIO::TypeDesc::INT32> {};
template <>
struct SampleTraits<std::uint32_t>
    : SampleFacts<std::uint32_t, Sample::kUint32, OIIO::TypeDesc::UINT32> {};

// Calls `work` with a zero of the C type of `sample`.
template <class Work>
decltype(auto) WithSample(Sample sample, Work&& work) {
  switch (sample) {
    case Sample::kUint8:
      return work(std::uint8_t{});
    case Sample::kUint16:
      return work(std::uint16_t{});
    case Sample::kHalf:
      return work(Imath::half{});
    case Sample::kDouble:
      return work(double{});
    case Sample::kInt8:
      return work(std::int8_t{});
    case Sample::kInt16:
      return work(std::int16_t{});
    case Sample::kInt32:
      return work(std::int32_t{});
    case Sample::kUint32:
      return work(std::uint32_t{});
    case Sample::kFloat:
      break;
  }
  return work(float{});
}

inline OIIO::TypeDesc TypeOf(Sample sample) {
  return WithSample(sample,
                    [](auto zero) { return OIIO::TypeDesc(SampleTraits<decltype(zero)>::kBase); });
}

inline double FullOf(Sample sample) {
  return WithSample(sample, [](auto zero) { return SampleTraits<decltype(zero)>::kFull; });
}

inline bool IntegerSample(Sample sample) {
  return WithSample(sample, [](auto zero) { return SampleTraits<decltype(zero)>::kInteger; });
}

// Nothing for a type no file image has room for.
inline std::optional<Sample> SampleOf(OIIO::TypeDesc type) {
  for (const Sample s :
       {Sample::kUint8, Sample::kUint16, Sample::kHalf, Sample::kFloat, Sample::kDouble,
        Sample::kInt8, Sample::kInt16, Sample::kInt32, Sample::kUint32})
    if (TypeOf(s).basetype == type.basetype) return s;
  return std::nullopt;
}

// `normalised` × `full` as the nearest code of T, halves away from zero as std::lround rounds
// them but without its call (the fraction of a float is exact; adding a half instead would round
// the float just below one half up); clamped to 0–1 (−1–1 for a signed T), not a number as 0.
template <class T, class Real>
T Quantised(Real normalised, Real full) {
  static_assert(std::is_integral_v<T> && std::is_floating_point_v<Real>);
  if (!(normalised == normalised)) return T{0};
  constexpr Real kLow = std::is_signed_v<T> ? Real(-1) : Real(0);
  const Real scaled = std::clamp(normalised, kLow, Real(1)) * full;
  const auto whole = static_cast<std::int64_t>(scaled);
  const Real fraction = scaled - static_cast<Real>(whole);
  return static_cast<T>(whole + (fraction >= Real(0.5) ? 1 : fraction <= Real(-0.5) ? -1 : 0));
}

// A code of `typeBits` brought to the nearest of `bits` and widened back as readers widen them
// (its bits repeated), so that it is what a file of `bits` holds.
constexpr std::uint32_t ToStoredBits(std::uint32_t code, int bits, int typeBits) {
  const std::uint32_t full = (1u << typeBits) - 1, few = (1u << bits) - 1;
  const std::uint32_t stored = (code * few + full / 2) / full;
  std::uint32_t wide = 0;
  int shift = typeBits - bits;
  for (; shift > 0; shift -= bits) wide |= stored << shift;
  return wide | stored >> -shift;
}

}  // namespace engine
