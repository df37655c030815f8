// Owners of the drawing service's objects for the length of one drawing function, scope guards
// for temporary surface and supplier state, and the exception that carries a service code.
#pragma once

#include <atomic>
#include <exception>
#include <utility>

#include "bandkey/abi/drawing_service.h"

namespace bandkey {

class PENRIG_Exception : public std::exception {
 public:
  explicit PENRIG_Exception(i32 code) : Code(code) {}

  i32 Code;
};

// Holds one reference to a pen or a path. Releasing can fail, so the destructor may throw; it
// never does while another exception is passing, which goes on to the draw event instead.
template <class T>
class SharedRefImpl {
 public:
  SharedRefImpl(const corvui::penrig::SupplierSuite* suite, T reference, bool retain)
      : reference_(reference), suite_(suite) {
    if (retain && reference_ != nullptr) Retain();
  }
  virtual ~SharedRefImpl() noexcept(false) {
    if (std::uncaught_exceptions() > unwinding_)
      Abandon();
    else
      Release();
  }
  SharedRefImpl(const SharedRefImpl&) = delete;
  SharedRefImpl& operator=(const SharedRefImpl&) = delete;

  T Get() const { return reference_; }

  void Retain() {
    if (reference_ == nullptr) return;
    if (i32 code = suite_->RetainRef(reference_)) throw PENRIG_Exception(code);
  }

  // A failed release keeps the reference.
  void Release() {
    if (reference_ == nullptr) return;
    if (i32 code = suite_->ReleaseRef(reference_)) throw PENRIG_Exception(code);
    reference_ = nullptr;
  }

  // Ends the holding at the end of a drawing step whose result is `code`, and gives `code` back.
  // After a failure the release is still made, but its own failure is dropped: the first one is
  // the one reported, as when an exception passes.
  i32 EndWith(i32 code) {
    if (code == 0)
      Release();
    else
      Abandon();
    return code;
  }

  // The new reference is held only once retained: after a failed retain the wrapper holds
  // nothing, so that its end does not give back a reference it never had.
  void Reset(T reference, bool retain) {
    if (reference == reference_) return;
    Release();
    if (retain && reference != nullptr) {
      if (i32 code = suite_->RetainRef(reference)) throw PENRIG_Exception(code);
    }
    reference_ = reference;
  }

 protected:
  explicit SharedRefImpl(const corvui::penrig::SupplierSuite* suite) : suite_(suite) {}

  T reference_ = nullptr;
  const corvui::penrig::SupplierSuite* suite_;

 private:
  // Gives the reference back on an end that already carries a failure, dropping the release's.
  void Abandon() {
    if (reference_ != nullptr) suite_->ReleaseRef(reference_);
    reference_ = nullptr;
  }

  int unwinding_ = std::uncaught_exceptions();
};

class PENRIG_PenP : public SharedRefImpl<corvui::penrig::PenInterface*> {
 public:
  PENRIG_PenP(const corvui::penrig::SupplierSuite* suite,
              corvui::penrig::SupplierInterface* supplier, const corvui::penrig::ColorRGBA& colour,
              float width)
      : SharedRefImpl(suite) {
    corvui::penrig::PenInterface* pen = nullptr;
    if (i32 code = suite->NewPen(supplier, &colour, width, &pen)) throw PENRIG_Exception(code);
    reference_ = pen;
  }
  ~PENRIG_PenP() noexcept(false) override = default;
};

class PENRIG_PathP : public SharedRefImpl<corvui::penrig::PathInterface*> {
 public:
  PENRIG_PathP(const corvui::penrig::SupplierSuite* suite,
               corvui::penrig::SupplierInterface* supplier)
      : SharedRefImpl(suite) {
    corvui::penrig::PathInterface* path = nullptr;
    if (i32 code = suite->NewPath(supplier, &path)) throw PENRIG_Exception(code);
    reference_ = path;
  }
  ~PENRIG_PathP() noexcept(false) override = default;
};

// One counted reference to a shader. The count is shared with the host, so it changes
// atomically; the last reference destroys the shader unless the host has marked it.
template <class T>
class SharedPImpl {
 public:
  explicit SharedPImpl(T* object = nullptr) : object_(object) { Take(object_); }
  virtual ~SharedPImpl() { Drop(object_); }
  SharedPImpl(const SharedPImpl&) = delete;
  SharedPImpl& operator=(const SharedPImpl&) = delete;

  T* Get() const { return object_; }

  void Reset(T* object) {
    if (object == object_) return;
    Take(object);
    T* old = std::exchange(object_, object);
    Drop(old);
  }

  static void Take(T* object) {
    if (object != nullptr) std::atomic_ref<i32>(object->RefCount).fetch_add(1);
  }

  static void Drop(T* object) {
    if (object == nullptr) return;
    if (std::atomic_ref<i32>(object->RefCount).fetch_sub(1) != 1) return;
    if (object->Destroying != 0 || object->Persistent != 0) return;
    object->Destroying = 1;
    object->Destroy(1);
  }

 protected:
  T* object_;
};

class LinearShaderP : public SharedPImpl<corvui::penrig::LinearShaderInterface> {
 public:
  LinearShaderP() = default;
  ~LinearShaderP() override = default;

  // A null supplier leaves the wrapper as it is; a null shader from the supplier empties it.
  void Create(const corvui::penrig::SupplierInterface* supplier,
              const corvcore::geom::PointT<float>& start, const corvcore::geom::PointT<float>& end,
              const corvui::penrig::ColorRGBA& startColour,
              const corvui::penrig::ColorRGBA& endColour) {
    if (supplier == nullptr) return;
    Reset(supplier->NewLinearShader(start, end, startColour, endColour));
  }
};

// Saves the surface's state for the length of a scope.
class SurfaceStateScope {
 public:
  SurfaceStateScope(const corvui::penrig::SurfaceSuite* suite,
                    corvui::penrig::SurfaceInterface* surface)
      : surface_(surface), suite_(suite) {
    if (i32 code = suite_->SaveState(surface_)) throw PENRIG_Exception(code);
  }
  ~SurfaceStateScope() { suite_->RestoreState(surface_); }
  SurfaceStateScope(const SurfaceStateScope&) = delete;
  SurfaceStateScope& operator=(const SurfaceStateScope&) = delete;

 private:
  corvui::penrig::SurfaceInterface* surface_;
  const corvui::penrig::SurfaceSuite* suite_;
};

// Sets the supplier's flag for the length of a scope.
class SupplierFlagScope {
 public:
  explicit SupplierFlagScope(corvui::penrig::SupplierInterface* supplier)
      : supplier_(supplier), saved_(supplier->SupplierFlag) {
    supplier_->SupplierFlag = 1;
  }
  ~SupplierFlagScope() { supplier_->SupplierFlag = saved_; }
  SupplierFlagScope(const SupplierFlagScope&) = delete;
  SupplierFlagScope& operator=(const SupplierFlagScope&) = delete;

 private:
  corvui::penrig::SupplierInterface* supplier_;
  u8 saved_;
};

}  // namespace bandkey
