// The host's drawing service as the control calls it: four suites of functions, the object
// types they hand out, and the shader maker imported from the host's UI library.
#pragma once

#include "bandkey/abi/host_functions.h"
#include "bandkey/abi/records.h"

namespace corvcore::geom {

// The namespace, template name and argument are encoded in the linker name of NewLinearShader,
// which takes points by reference. Renaming or moving this type would make the module ask the
// host's library for a symbol under another name.
template <class T>
struct PointT {
  T x;
  T y;
};

}  // namespace corvcore::geom

namespace corvui::penrig {

using bandkey::i32;
using bandkey::u8;

// Pens take a colour by pointer and gradients by reference, so the four floats must stay
// contiguous, in this order, with alpha last.
struct ColorRGBA {
  float red;
  float green;
  float blue;
  float alpha;
};
static_assert(sizeof(ColorRGBA) == 16);

// The last two fields are a size, unlike ControlEvent::Frame, which holds right and bottom edges.
// A frame of 10, 20, 110, 70 becomes x 10, y 20, width 100, height 50 here.
struct IntRect {
  i32 x;
  i32 y;
  i32 width;
  i32 height;
};
static_assert(sizeof(IntRect) == 16);

// AddRectangle takes this type and ClipToRect takes IntRect. Both are 16 bytes, so casting one
// pointer to the other would pass every size check yet reinterpret integer bits as floats; convert
// field by field.
struct FloatRect {
  float x;
  float y;
  float width;
  float height;
};
static_assert(sizeof(FloatRect) == 16);

// One per draw event; its contents are the host's.
struct DrawRefRecord;
using DrawRef = DrawRefRecord*;

// Pens and paths are the host's objects, reached only through references.
class PenInterface;
class PathInterface;

class LinearShaderInterface {
 public:
  // Slot 0: destroys the shader; called with 1 when the last reference is dropped.
  virtual void Destroy(i32 freeMemory) = 0;

  // A plain integer, so the declaration gives no atomicity by itself: code that changes it has to
  // use an atomic operation on this address.
  i32 RefCount;  // changed atomically
  u8 Destroying;
  u8 Persistent;

 protected:
  // Protected, so the module cannot delete the host's object through this type and has to go
  // through Destroy; non-virtual, so it adds no entry to the function table.
  ~LinearShaderInterface() = default;
};

class PenInterface;
class SurfaceInterface;

// Declaration order decides which function a virtual call reaches. The seven placeholders fill
// slots 0 to 6; removing or reordering one would send ShadersAvailable to a different host
// function.
class SupplierInterface {
 public:
  virtual void Reserved0() = 0;
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual bool ShadersAvailable() const = 0;  // slot 7

  // Imported from the host's UI library: a linear gradient, or null.
  BANDKEY_PLATFORM_API LinearShaderInterface* NewLinearShader(
      const corvcore::geom::PointT<float>& start, const corvcore::geom::PointT<float>& end,
      const ColorRGBA& startColour, const ColorRGBA& endColour) const;

  // With the 8-byte table pointer in front, these 8 bytes bring SupplierFlag to offset 16.
  unsigned char reserved0[8];
  u8 SupplierFlag;  // offset 16

 protected:
  ~SupplierInterface() = default;
};

class SurfaceInterface {
 public:
  virtual void Reserved0() = 0;
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  // Called through the object's own function table, at byte 8 * 8 = 64, whereas StrokePath is
  // reached through SurfaceSuite.
  virtual i32 FillPathWithShader(LinearShaderInterface* shader, PathInterface* path,
                                 i32 option) = 0;  // slot 8

 protected:
  ~SurfaceInterface() = default;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// These classes have virtual functions, so they are not standard-layout and offsetof on them draws
// the warning silenced above. The count follows the 8-byte table pointer, and the two byte flags
// follow the 4-byte count.
static_assert(offsetof(LinearShaderInterface, RefCount) == 8);
static_assert(offsetof(LinearShaderInterface, Destroying) == 12);
static_assert(offsetof(LinearShaderInterface, Persistent) == 13);
static_assert(offsetof(SupplierInterface, SupplierFlag) == 16);
#pragma GCC diagnostic pop

inline constexpr const char* DrawSuiteName = "PENRIG Draw Suite";
inline constexpr const char* SupplierSuiteName = "PENRIG Supplier Suite";
inline constexpr const char* SurfaceSuiteName = "PENRIG Surface Suite";
inline constexpr const char* PathSuiteName = "PENRIG Path Suite";
inline constexpr i32 DrawingSuiteVersion = 1;

// Drawing starts here: one DrawRef yields the supplier, which makes pens and paths, and the
// surface, on which they are used. Results come back through the second argument, as the return
// value is a code.
struct DrawSuite {
  i32 (*GetSupplier)(DrawRef drawRef, SupplierInterface** supplier);
  i32 (*GetSurface)(DrawRef drawRef, SurfaceInterface** surface);
};
static_assert(offsetof(DrawSuite, GetSupplier) == 0 * 8);
static_assert(offsetof(DrawSuite, GetSurface) == 1 * 8);

// RetainRef and ReleaseRef take a pen or a path.
struct SupplierSuite {
  i32 (*NewPen)(SupplierInterface* supplier, const ColorRGBA* colour, float width,
                PenInterface** pen);
  // Stands for slots 1 to 5, so NewPath lands at 6 * 8 = 48 bytes.
  void* reserved1[5];
  i32 (*NewPath)(SupplierInterface* supplier, PathInterface** path);
  void* reserved7[4];
  // The untyped parameter accepts any pointer, so the compiler will not catch a shader passed
  // here, although shaders carry their own RefCount and Destroy.
  i32 (*RetainRef)(void* reference);
  i32 (*ReleaseRef)(void* reference);
};
static_assert(offsetof(SupplierSuite, NewPen) == 0 * 8);
static_assert(offsetof(SupplierSuite, NewPath) == 6 * 8);
static_assert(offsetof(SupplierSuite, RetainRef) == 11 * 8);
static_assert(offsetof(SupplierSuite, ReleaseRef) == 12 * 8);

struct SurfaceSuite {
  i32 (*SaveState)(SurfaceInterface* surface);
  i32 (*RestoreState)(SurfaceInterface* surface);
  void* reserved2[2];
  i32 (*StrokePath)(SurfaceInterface* surface, PenInterface* pen, PathInterface* path);
  i32 (*ClipToRect)(SurfaceInterface* surface, SupplierInterface* supplier, const IntRect* rect);
};
static_assert(offsetof(SurfaceSuite, SaveState) == 0 * 8);
static_assert(offsetof(SurfaceSuite, RestoreState) == 1 * 8);
static_assert(offsetof(SurfaceSuite, StrokePath) == 4 * 8);
static_assert(offsetof(SurfaceSuite, ClipToRect) == 5 * 8);

struct PathSuite {
  i32 (*MoveTo)(PathInterface* path, float x, float y);
  i32 (*LineTo)(PathInterface* path, float x, float y);
  void* reserved2;
  i32 (*AddRectangle)(PathInterface* path, const FloatRect* rect);
  void* reserved4;
  i32 (*ClosePath)(PathInterface* path);
};
static_assert(offsetof(PathSuite, MoveTo) == 0 * 8);
static_assert(offsetof(PathSuite, LineTo) == 1 * 8);
static_assert(offsetof(PathSuite, AddRectangle) == 3 * 8);
static_assert(offsetof(PathSuite, ClosePath) == 5 * 8);

}  // namespace corvui::penrig
