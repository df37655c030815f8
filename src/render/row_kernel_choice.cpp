// Which row-function set the pass uses: the fastest this CPU runs, found on first use. The
// answer is a function-local constant, so renders on several threads share it without a race.
#include "render/row_kernel.h"

namespace bandkey {

namespace {

KernelSet FindKernelSet() {
  if (Avx512KeyRow8(ChannelLuminance, false) != nullptr) return KernelSet::Avx512;
  if (Avx2KeyRow8(ChannelLuminance, false) != nullptr) return KernelSet::Avx2;
  return KernelSet::Portable;
}

template <class Pixel>
KeyRowFunction<Pixel> FromChosenSet(i32 channel, bool stream,
                                    KeyRowFunction<Pixel> (*avx512)(i32, bool),
                                    KeyRowFunction<Pixel> (*avx2)(i32, bool),
                                    KeyRowFunction<Pixel> (*portable)(i32)) {
  switch (ChosenKernelSet()) {
    case KernelSet::Avx512:
      return avx512(channel, stream);
    case KernelSet::Avx2:
      return avx2(channel, stream);
    case KernelSet::Portable:
      break;
  }
  return portable(channel);
}

}  // namespace

KernelSet ChosenKernelSet() {
  static const KernelSet set = FindKernelSet();
  return set;
}

const char* KeyRowSetName() {
  switch (ChosenKernelSet()) {
    case KernelSet::Avx512:
      return "AVX-512";
    case KernelSet::Avx2:
      return "AVX2";
    case KernelSet::Portable:
      break;
  }
  return "portable";
}

template <>
KeyRowFunction<Pixel8> ChooseKeyRow<Pixel8>(i32 channel, bool stream) {
  return FromChosenSet(channel, stream, &Avx512KeyRow8, &Avx2KeyRow8, &PortableKeyRow8);
}

template <>
KeyRowFunction<Pixel16> ChooseKeyRow<Pixel16>(i32 channel, bool stream) {
  return FromChosenSet(channel, stream, &Avx512KeyRow16, &Avx2KeyRow16, &PortableKeyRow16);
}

template <>
CountRowFunction<Pixel8> ChooseCountRow<Pixel8>(i32 channel) {
  if (ChosenKernelSet() == KernelSet::Avx512) return Avx512CountRow8(channel);
  return PortableCountRow8(channel);
}

template <>
CountRowFunction<Pixel16> ChooseCountRow<Pixel16>(i32 channel) {
  if (ChosenKernelSet() == KernelSet::Avx512) return Avx512CountRow16(channel);
  return PortableCountRow16(channel);
}

}  // namespace bandkey
