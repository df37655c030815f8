#include "render/row_kernel.h"

namespace bandkey {

KeyRowFunction<Pixel8> Avx512KeyRow8(i32, bool) {
  return nullptr;
}
KeyRowFunction<Pixel16> Avx512KeyRow16(i32, bool) {
  return nullptr;
}
CountRowFunction<Pixel8> Avx512CountRow8(i32) {
  return nullptr;
}
CountRowFunction<Pixel16> Avx512CountRow16(i32) {
  return nullptr;
}

}  // namespace bandkey
