// Which kernel set the pass uses: the fastest this CPU runs, found on first use. The
// answer is a function-local constant, so renders on several threads share it without a race.
#include "render/row_kernel.h"

namespace bandkey {

namespace {

// Asks each vector set for one kernel, fastest set first; a null pointer passes the choice on to
// the next. The 8-bit luminance kernel answers for its whole set, so a set has to offer the other
// channels and the 16-bit kernels as well: FromChosenSet hands on what it gets without a null
// check.
KernelSet FindKernelSet() {
  if (Avx512RowKernel8(ChannelLuminance, false) != nullptr) return KernelSet::Avx512;
  if (Avx2RowKernel8(ChannelLuminance, false) != nullptr) return KernelSet::Avx2;
  return KernelSet::Portable;
}

// The portable function takes no `stream`, so the caller's wish for streaming stores is dropped
// when that set is chosen.
template <class Pixel>
RowKernel<Pixel> FromChosenSet(i32 channel, bool stream, RowKernel<Pixel> (*avx512)(i32, bool),
                               RowKernel<Pixel> (*avx2)(i32, bool),
                               RowKernel<Pixel> (*portable)(i32)) {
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

const char* KernelSetName() {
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
RowKernel<Pixel8> ChooseRowKernel<Pixel8>(i32 channel, bool stream) {
  return FromChosenSet(channel, stream, &Avx512RowKernel8, &Avx2RowKernel8, &PortableRowKernel8);
}

template <>
RowKernel<Pixel16> ChooseRowKernel<Pixel16>(i32 channel, bool stream) {
  return FromChosenSet(channel, stream, &Avx512RowKernel16, &Avx2RowKernel16, &PortableRowKernel16);
}

// Counting picks between two sets only: where the chosen set is Avx2, rows are keyed by its kernel
// but counted on their own by the portable function.
template <>
CountKernel<Pixel8> ChooseCountKernel<Pixel8>(i32 channel) {
  if (ChosenKernelSet() == KernelSet::Avx512) return Avx512CountKernel8(channel);
  return PortableCountKernel8(channel);
}

template <>
CountKernel<Pixel16> ChooseCountKernel<Pixel16>(i32 channel) {
  if (ChosenKernelSet() == KernelSet::Avx512) return Avx512CountKernel16(channel);
  return PortableCountKernel16(channel);
}

}  // namespace bandkey
