/*
 * Simulates the drawing suites a host offers an effect: it records calls, passes valid ones to a
 * back end and notes misuse on the effect. Register publishes tables of static functions, which
 * find their service through a thread-local pointer, so a DrawingBinding must be alive while the
 * effect runs. A call that can fail is traced first, may then fail by the fault plan, and only
 * after that is checked and carried out. BeginEvent sets the back end and the baselines; EndEvent
 * lists what is still held and empties the service.
 */
#include "hostsim/drawing.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "hostsim/effect.h"
#include "hostsim/faults.h"
#include "platform/steering.h"

namespace hostsim {

using namespace corvui::penrig;
using bandkey::i32;
using bandkey::u8;
using corvcore::geom::PointT;

namespace {

// The service bound to this thread, or null outside a binding. The suite functions carry no
// context argument, so this is how they reach their state.
thread_local DrawingService::Impl* tImpl = nullptr;

std::string Number(float value) {
  char text[32];
  // Six significant digits at most and no trailing zeros: 1.0 gives "1" and 0.25 gives "0.25".
  // Recorded lines are built from this text, so a change of format changes them all.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string Colour(const ColorRGBA& c) {
  return Number(c.red) + " " + Number(c.green) + " " + Number(c.blue) + " " + Number(c.alpha);
}

std::string Point(const PointT<float>& p) {
  return Number(p.x) + " " + Number(p.y);
}

// "(a, b)": a call's arguments as its line gives them.
std::string Arguments(std::initializer_list<std::string_view> arguments) {
  std::string text = "(";
  // Empty before the first argument only, so two arguments give "(a, b)" and none give "()".
  const char* separator = "";
  for (std::string_view argument : arguments) {
    text += separator;
    text += argument;
    separator = ", ";
  }
  return text + ")";
}

}  // namespace

// The supplier object handed to the effect. Only ShadersAvailable answers; a call to a reserved
// slot ends in Unused, which turns it into a note instead of a crash.
struct HostSupplier final : SupplierInterface {
  DrawingService::Impl* impl = nullptr;
  void Reserved0() override { Unused(); }
  void Reserved1() override { Unused(); }
  void Reserved2() override { Unused(); }
  void Reserved3() override { Unused(); }
  void Reserved4() override { Unused(); }
  void Reserved5() override { Unused(); }
  void Reserved6() override { Unused(); }
  bool ShadersAvailable() const override;
  void Unused();
};

// The surface object handed to the effect. Filling with a shader arrives here as a virtual call,
// while the other surface operations arrive through the function table kSurface.
struct HostSurface final : SurfaceInterface {
  DrawingService::Impl* impl = nullptr;
  void Reserved0() override { Unused(); }
  void Reserved1() override { Unused(); }
  void Reserved2() override { Unused(); }
  void Reserved3() override { Unused(); }
  void Reserved4() override { Unused(); }
  void Reserved5() override { Unused(); }
  void Reserved6() override { Unused(); }
  void Reserved7() override { Unused(); }
  i32 FillPathWithShader(LinearShaderInterface* shader, PathInterface* path, i32 option) override;
  void Unused();
};

// A gradient shader whose count the effect manages itself. Destroy only marks it: the memory
// belongs to Impl::shaders until EndEvent, so the checks can still read a destroyed shader.
struct HostShader final : LinearShaderInterface {
  DrawingService::Impl* impl = nullptr;
  std::string name;
  GradientData gradient{};
  bool destroyed = false;
  void Destroy(i32 freeMemory) override;
  HostShader() {
    RefCount = 0;
    Destroying = 0;
    Persistent = 0;
  }
};

// A pen or a path, with its reference count. Objects stay allocated after their last release,
// so that a later use is reported rather than undefined.
struct HostObject {
  enum Kind { Pen, Path } kind;
  std::string name;
  // A new object already carries the reference its creator has to release.
  int references = 1;
  // Releases of it the host failed in this event: each keeps one reference.
  int failedReleases = 0;
  // Which of the two is meaningful depends on the kind; the other stays empty.
  PenData pen{};
  PathData path;
};

// The state behind one DrawingService: the objects handed out, the balance of saved states, and
// the suite functions themselves. Those are static, as the tables need plain function pointers,
// and begin by fetching the bound instance or the one passed as context.
struct DrawingService::Impl {
  DrawingService& service;
  HostSupplier supplier;
  HostSurface surface;
  // Only its address matters: that is the drawing reference handed out, and CheckDrawRef compares
  // against it. Each service therefore has a reference of its own.
  char drawRefToken = 0;
  platform::Steering steering;
  // Set for the length of a draw event and null otherwise. A click or a drag can still call the
  // suites; the calls are then traced and checked, but nothing is drawn.
  DrawingBackEnd* backEnd = nullptr;
  bandkey::EventContext** context = nullptr;
  std::vector<std::unique_ptr<HostObject>> objects;
  std::vector<std::unique_ptr<HostShader>> shaders;
  int pens = 0;
  int paths = 0;
  int savedStates = 0;
  // Restores the host failed in this event: each keeps one saved state.
  int failedRestores = 0;
  u8 flagAtStart = 0;

  // The supplier, the surface and the steering record all point back to this object, so it must
  // never be copied or moved. DrawingService keeps it behind a unique_ptr for its whole life.
  explicit Impl(DrawingService& s) : service(s) {
    supplier.impl = this;
    supplier.SupplierFlag = 0;
    surface.impl = this;
    steering.context = this;
    steering.translate = &Translate;
    steering.newLinearShader = &NewLinearShader;
  }

  Effect& effect() { return service.effect_; }
  DrawingSettings& settings() { return service.settings_; }

  static Impl& Current() {
    if (tImpl == nullptr) throw std::logic_error("drawing call outside a bound entry-point call");
    return *tImpl;
  }

  // Records a call that can fail, its line being its name and then `rest`, and gives the code it
  // must fail with (0: none).
  i32 Enter(HostCall fault, const std::string& rest) {
    const std::string line = std::string(CallName(fault)) + rest;
    // The trace takes the bare name, the back end the whole line with its arguments. Both are
    // written for failing calls too, and the back end's line then ends in, for example, " failed
    // 4".
    effect().Trace().emplace_back(CallName(fault));
    const std::optional<i32> code = effect().FaultPlan().Next(fault);
    if (backEnd != nullptr) backEnd->Call(code ? line + " failed " + std::to_string(*code) : line);
    return code.value_or(0);
  }
  // Records a call that returns no code.
  void Record(const std::string& name, const std::string& line) {
    effect().Trace().push_back(name);
    if (backEnd != nullptr) backEnd->Call(line);
  }

  // Misuse is noted on the effect and does not throw, so the event runs on and later problems are
  // found as well.
  void Problem(const std::string& what) { effect().Note("drawing service: " + what); }

  // Compares addresses and never reads through the reference it is given, so an unknown pointer
  // leads to a note. An object whose count has reached 0 is still in the list and is reported by
  // name.
  HostObject* Find(const void* reference, std::string_view call) {
    for (auto& object : objects) {
      if (object.get() != reference) continue;
      if (object->references <= 0) {
        Problem(std::string(call) + " of " + object->name + ", which is already released");
        return nullptr;
      }
      return object.get();
    }
    Problem(std::string(call) + " of an unknown reference");
    return nullptr;
  }
  HostObject* FindPath(const PathInterface* path, std::string_view call) {
    HostObject* object = Find(path, call);
    // Pens and paths share one list, so a pen passed as a path is found by Find and has to be
    // turned down here.
    if (object != nullptr && object->kind != HostObject::Path) {
      Problem(std::string(call) + " of " + object->name + ", which is not a path");
      return nullptr;
    }
    return object;
  }
  // Serves the recorded lines only, so unlike Find it also names released objects and reports no
  // problem. The calls that use it do their checking after the line is written.
  std::string NameOf(const void* reference) {
    for (auto& object : objects)
      if (object.get() == reference) return object->name;
    for (auto& shader : shaders)
      if (shader.get() == reference) return shader->name;
    return reference == nullptr ? "null" : "unknown";
  }
  HostShader* FindShader(const LinearShaderInterface* shader) {
    for (auto& s : shaders)
      if (s.get() == shader) return s.get();
    return nullptr;
  }

  bool CheckSupplier(const SupplierInterface* s, const char* call) {
    if (s == &supplier) return true;
    Problem(std::string(call) + " with an unknown supplier");
    return false;
  }
  bool CheckSurface(const SurfaceInterface* s, const char* call) {
    if (s == &surface) return true;
    Problem(std::string(call) + " with an unknown surface");
    return false;
  }

  // --- Draw suite ---
  static i32 GetSupplier(DrawRef drawRef, SupplierInterface** out) {
    // The pattern of the suite functions: Enter records the call and may fail it, the arguments
    // are checked next, and the effect comes last. A planned failure therefore wins over a bad
    // argument and leaves the state as it was, apart from the counts of failed releases and
    // restores.
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::DrawGetSupplier, "")) return code;
    if (!self.CheckDrawRef(drawRef, "GetSupplier")) return 1;
    *out = &self.supplier;
    return 0;
  }
  static i32 GetSurface(DrawRef drawRef, SurfaceInterface** out) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::DrawGetSurface, "")) return code;
    if (!self.CheckDrawRef(drawRef, "GetSurface")) return 1;
    *out = &self.surface;
    return 0;
  }
  bool CheckDrawRef(DrawRef drawRef, const char* call) {
    if (reinterpret_cast<char*>(drawRef) == &drawRefToken) return true;
    Problem(std::string(call) + " with an unknown drawing reference");
    return false;
  }

  // --- Supplier suite ---
  HostObject& Make(HostObject::Kind kind) {
    // Each object has its own allocation, because its address is the handle the effect holds.
    // Growth of the vector moves the pointers but not the objects.
    auto object = std::make_unique<HostObject>();
    object->kind = kind;
    object->name =
        kind == HostObject::Pen ? "pen" + std::to_string(++pens) : "path" + std::to_string(++paths);
    objects.push_back(std::move(object));
    return *objects.back();
  }
  static i32 NewPen(SupplierInterface* s, const ColorRGBA* colour, float width,
                    PenInterface** pen) {
    Impl& self = Current();
    const std::string args = colour != nullptr ? Colour(*colour) : "null";
    // The number is worked out before Enter because the line names the pen to be made. With two
    // pens made this is "pen3"; if the call fails the counter stays at 2, and the next attempt is
    // "pen3" again.
    const std::string next = "pen" + std::to_string(self.pens + 1);
    if (i32 code =
            self.Enter(HostCall::SupplierNewPen, "(" + args + ", " + Number(width) + ") " + next)) {
      *pen = nullptr;
      return code;
    }
    if (!self.CheckSupplier(s, "NewPen") || colour == nullptr) return 1;
    // The handle is this object's address cast to the interface type. It is an identity to be
    // compared in Find, not an object to call through.
    HostObject& object = self.Make(HostObject::Pen);
    object.pen = {*colour, width};
    *pen = reinterpret_cast<PenInterface*>(&object);
    return 0;
  }
  static i32 NewPath(SupplierInterface* s, PathInterface** path) {
    Impl& self = Current();
    // As in NewPen, a failed call does not use up the number.
    const std::string next = "path" + std::to_string(self.paths + 1);
    if (i32 code = self.Enter(HostCall::SupplierNewPath, " " + next)) {
      *path = nullptr;
      return code;
    }
    if (!self.CheckSupplier(s, "NewPath")) return 1;
    *path = reinterpret_cast<PathInterface*>(&self.Make(HostObject::Path));
    return 0;
  }
  static i32 RetainRef(void* reference) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::SupplierRetainRef, Arguments({self.NameOf(reference)})))
      return code;
    // A released object cannot be revived: Find refuses it at a count of 0, so the increment below
    // starts from at least 1.
    HostObject* object = self.Find(reference, "RetainRef");
    if (object == nullptr) return 1;
    ++object->references;
    return 0;
  }
  static i32 ReleaseRef(void* reference) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::SupplierReleaseRef, Arguments({self.NameOf(reference)}))) {
      // The effect did try to release, so the failure is counted on the object and the reference
      // stays. EndEvent uses this count to tell a reference the host kept from one the effect
      // forgot.
      for (auto& object : self.objects)
        if (object.get() == reference) ++object->failedReleases;
      return code;
    }
    HostObject* object = self.Find(reference, "ReleaseRef");
    if (object == nullptr) return 1;
    // The object stays in the list even at 0. Find has made sure the count was at least 1, so it
    // cannot go negative.
    --object->references;
    return 0;
  }

  // --- Surface suite ---
  static i32 SaveState(SurfaceInterface* s) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::SurfaceSaveState, "")) return code;
    if (!self.CheckSurface(s, "SaveState")) return 1;
    // Counts the depth of nested saves; what is left of it at EndEvent is reported as not
    // restored.
    ++self.savedStates;
    if (self.backEnd != nullptr) self.backEnd->SaveState();
    return 0;
  }
  static i32 RestoreState(SurfaceInterface* s) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::SurfaceRestoreState, "")) {
      // The saved state stays open because of the host, so it is counted for the excuse in
      // EndEvent.
      ++self.failedRestores;
      return code;
    }
    if (!self.CheckSurface(s, "RestoreState")) return 1;
    // Checked before the decrement, so the count stays at 0 or above and the back end gets no
    // restore without a matching save.
    if (self.savedStates == 0) {
      self.Problem("RestoreState without a saved state");
      return 1;
    }
    --self.savedStates;
    if (self.backEnd != nullptr) self.backEnd->RestoreState();
    return 0;
  }
  static i32 StrokePath(SurfaceInterface* s, PenInterface* pen, PathInterface* path) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::SurfaceStrokePath,
                              Arguments({self.NameOf(pen), self.NameOf(path)})))
      return code;
    if (!self.CheckSurface(s, "StrokePath")) return 1;
    // Both are looked up before either result is tested, so a call with two bad references gives
    // two notes.
    HostObject* p = self.Find(pen, "StrokePath");
    HostObject* q = self.FindPath(path, "StrokePath");
    if (p == nullptr || q == nullptr || p->kind != HostObject::Pen) return 1;
    if (self.backEnd != nullptr) self.backEnd->StrokePath(p->pen, q->path);
    return 0;
  }
  static i32 ClipToRect(SurfaceInterface* s, SupplierInterface* supplier, const IntRect* rect) {
    Impl& self = Current();
    const std::string args =
        rect != nullptr ? std::to_string(rect->x) + " " + std::to_string(rect->y) + " " +
                              std::to_string(rect->width) + " " + std::to_string(rect->height)
                        : "null";
    if (i32 code = self.Enter(HostCall::SurfaceClipToRect, "(" + args + ")")) return code;
    if (!self.CheckSurface(s, "ClipToRect") || !self.CheckSupplier(supplier, "ClipToRect") ||
        rect == nullptr)
      return 1;
    // Noted but not refused: the clip still reaches the back end and the call returns 0.
    if (self.savedStates == 0) self.Problem("ClipToRect outside a saved state");
    if (self.backEnd != nullptr) self.backEnd->ClipToRect(*rect);
    return 0;
  }
  i32 Fill(LinearShaderInterface* shader, PathInterface* path, i32 option) {
    if (i32 code = Enter(HostCall::SurfaceFillPathWithShader,
                         Arguments({NameOf(shader), NameOf(path), std::to_string(option)})))
      return code;
    // The shader may be null, unknown or already destroyed. A new shader starts with a count of 0,
    // so the effect has to take a reference before it can fill with it.
    HostShader* s = FindShader(shader);
    HostObject* p = FindPath(path, "FillPathWithShader");
    if (s == nullptr || s->destroyed || s->RefCount <= 0) {
      Problem("FillPathWithShader with a shader that is not held");
      return 1;
    }
    if (p == nullptr) return 1;
    // The option appears in the recorded line but is not passed on to the back end.
    if (backEnd != nullptr) backEnd->FillPath(s->gradient, p->path);
    return 0;
  }

  // --- Path suite ---
  i32 AddSegment(HostCall fault, PathInterface* path, const std::string& args,
                 const PathSegment& segment) {
    // The extra arguments bring their own leading comma, so that ClosePath can pass none: MoveTo
    // gives "(path1, 3 4)" and ClosePath gives "(path1)".
    if (i32 code = Enter(fault, Arguments({NameOf(path) + args}))) return code;
    HostObject* object = FindPath(path, CallName(fault));
    if (object == nullptr) return 1;
    // Nothing is drawn yet. Segments pile up in call order and reach the back end when the path is
    // stroked, filled or drawn with the theme.
    object->path.push_back(segment);
    return 0;
  }
  static i32 MoveTo(PathInterface* path, float x, float y) {
    return Current().AddSegment(HostCall::PathMoveTo, path, ", " + Number(x) + " " + Number(y),
                                {PathSegment::MoveTo, x, y});
  }
  static i32 LineTo(PathInterface* path, float x, float y) {
    return Current().AddSegment(HostCall::PathLineTo, path, ", " + Number(x) + " " + Number(y),
                                {PathSegment::LineTo, x, y});
  }
  static i32 AddRectangle(PathInterface* path, const FloatRect* r) {
    if (r == nullptr) return Current().AddSegment(HostCall::PathAddRectangle, path, ", null", {});
    return Current().AddSegment(
        HostCall::PathAddRectangle, path,
        ", " + Number(r->x) + " " + Number(r->y) + " " + Number(r->width) + " " + Number(r->height),
        {PathSegment::Rectangle, r->x, r->y, r->width, r->height});
  }
  static i32 ClosePath(PathInterface* path) {
    return Current().AddSegment(HostCall::PathClosePath, path, "", {PathSegment::Close});
  }

  // --- Custom UI, theme and application suites ---
  static i32 GetDrawingReference(bandkey::EventContext** context, DrawRef* drawRef) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::CustomUIGetDrawingReference, "")) return code;
    // A different context is noted, yet the caller still gets a usable reference.
    if (context != self.context) self.Problem("GetDrawingReference for another context");
    if (drawRef == nullptr) return 1;
    *drawRef = reinterpret_cast<DrawRef>(&self.drawRefToken);
    return 0;
  }
  static i32 GetForegroundColour(ColorRGBA* colour) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::ThemeGetForegroundColour, "")) return code;
    *colour = self.settings().foreground;
    return 0;
  }
  static i32 GetSecondColour(ColorRGBA* colour) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::ThemeGetSecondColour, "")) return code;
    *colour = self.settings().secondColour;
    return 0;
  }
  static i32 DrawThemed(DrawRef drawRef, PathInterface* path, u8 option) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::ThemeDrawThemedPath,
                              Arguments({self.NameOf(path), std::to_string(option)})))
      return code;
    if (!self.CheckDrawRef(drawRef, "DrawThemedPath")) return 1;
    HostObject* object = self.FindPath(path, "DrawThemedPath");
    if (object == nullptr) return 1;
    if (self.backEnd != nullptr) self.backEnd->DrawThemedPath(object->path, option);
    return 0;
  }
  static i32 GetApplicationColour(bandkey::AppColour16* colour) {
    Impl& self = Current();
    if (i32 code = self.Enter(HostCall::AppGetApplicationColour, "")) return code;
    *colour = self.settings().applicationColour;
    return 0;
  }

  // --- the host-library stand-ins ---
  static long Translate(void* context, std::exception& exception) {
    // The steering functions receive their Impl as context, as set in the constructor, and so do
    // not depend on the thread's binding.
    Impl& self = *static_cast<Impl*>(context);
    // Recorded without Enter, because this call has no place in the fault plan. The exception is
    // not examined; the result comes from the settings alone.
    self.Record("Zed_TranslateAndReportException", "Zed_TranslateAndReportException");
    (void)exception;
    return self.settings().translatorResult;
  }
  static LinearShaderInterface* NewLinearShader(void* context, const SupplierInterface* s,
                                                const PointT<float>& start,
                                                const PointT<float>& end,
                                                const ColorRGBA& startColour,
                                                const ColorRGBA& endColour) {
    Impl& self = *static_cast<Impl*>(context);
    const bool made = self.settings().shaderComesBack;
    // Numbered by the shaders kept so far. When none is made the list does not grow, so the number
    // is used again for the next one.
    const std::string name = "shader" + std::to_string(self.shaders.size() + 1);
    self.Record("NewLinearShader", "NewLinearShader(" + Point(start) + ", " + Point(end) + ", " +
                                       Colour(startColour) + ", " + Colour(endColour) + ") " +
                                       (made ? name : "null"));
    // The line above is written even when nothing is made, so the record shows the attempt ending
    // in "null". The effect has to cope with a null shader here.
    if (!self.CheckSupplier(s, "NewLinearShader") || !made) return nullptr;
    auto shader = std::make_unique<HostShader>();
    shader->impl = &self;
    shader->name = name;
    shader->gradient = {start, end, startColour, endColour};
    // The list owns the shader; the caller gets a plain pointer that stays valid until EndEvent
    // clears the list.
    self.shaders.push_back(std::move(shader));
    return self.shaders.back().get();
  }

  // The entries are positional and must follow the order of the suite structs. An empty or null
  // entry holds the place of a function this host does not provide. The tables have no state and
  // are shared by all services.
  static constexpr DrawSuite kDraw{&GetSupplier, &GetSurface};
  static constexpr SupplierSuite kSupplier{&NewPen, {}, &NewPath, {}, &RetainRef, &ReleaseRef};
  static constexpr SurfaceSuite kSurface{&SaveState, &RestoreState, {}, &StrokePath, &ClipToRect};
  static constexpr PathSuite kPath{&MoveTo, &LineTo, nullptr, &AddRectangle, nullptr, &ClosePath};
  static constexpr bandkey::CustomUISuite kCustomUI{&GetDrawingReference};
  static constexpr bandkey::ThemeSuite kTheme{
      &GetForegroundColour, &GetSecondColour, {}, &DrawThemed};
  static constexpr bandkey::AppSuite kApp{&GetApplicationColour};
};

bool HostSupplier::ShadersAvailable() const {
  impl->Record("Supplier.ShadersAvailable", std::string("Supplier.ShadersAvailable ") +
                                                (impl->settings().shadersAvailable ? "yes" : "no"));
  return impl->settings().shadersAvailable;
}
void HostSupplier::Unused() {
  impl->Problem("a supplier slot the control never uses was called");
}

i32 HostSurface::FillPathWithShader(LinearShaderInterface* shader, PathInterface* path,
                                    i32 option) {
  return impl->Fill(shader, path, option);
}
void HostSurface::Unused() {
  impl->Problem("a surface slot the control never uses was called");
}

void HostShader::Destroy(i32 freeMemory) {
  impl->Record("Shader.Destroy",
               "Shader.Destroy(" + name + ", " + std::to_string(freeMemory) + ")");
  // A second Destroy is noted and not undefined, since the first one freed nothing.
  if (destroyed) impl->Problem(name + " destroyed twice");
  // Marked first, so that nothing reached from the destruction drops the last reference again.
  if (Destroying != 1) impl->Problem(name + " destroyed without being marked as destroying");
  // The count must have dropped to 0 before destruction; any other value, even a negative one, is
  // noted.
  if (RefCount != 0)
    impl->Problem(name + " destroyed while its count is " + std::to_string(RefCount));
  // Set last, so that the test for a second destruction sees the earlier state. From here on Fill
  // refuses the shader and EndEvent no longer lists it.
  destroyed = true;
}

DrawingService::DrawingService(Effect& effect)
    : effect_(effect), impl_(std::make_unique<Impl>(*this)) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
DrawingService::~DrawingService() = default;

void DrawingService::Register() {
  SuiteRegistry& suites = effect_.Suites();
  suites.Register(DrawSuiteName, DrawingSuiteVersion, &Impl::kDraw);
  suites.Register(SupplierSuiteName, DrawingSuiteVersion, &Impl::kSupplier);
  suites.Register(SurfaceSuiteName, DrawingSuiteVersion, &Impl::kSurface);
  suites.Register(PathSuiteName, DrawingSuiteVersion, &Impl::kPath);
  suites.Register(bandkey::CustomUISuiteName, bandkey::CustomUISuiteVersion, &Impl::kCustomUI);
  suites.Register(bandkey::ThemeSuiteName, bandkey::ThemeSuiteVersion, &Impl::kTheme);
  suites.Register(bandkey::AppSuiteName, bandkey::AppSuiteVersion, &Impl::kApp);
}

void DrawingService::Unregister() {
  // The names and versions must match those in Register, or a suite would stay behind in the
  // registry.
  SuiteRegistry& suites = effect_.Suites();
  for (const char* name : {DrawSuiteName, SupplierSuiteName, SurfaceSuiteName, PathSuiteName})
    suites.Unregister(name, DrawingSuiteVersion);
  suites.Unregister(bandkey::CustomUISuiteName, bandkey::CustomUISuiteVersion);
  suites.Unregister(bandkey::ThemeSuiteName, bandkey::ThemeSuiteVersion);
  suites.Unregister(bandkey::AppSuiteName, bandkey::AppSuiteVersion);
}

void DrawingService::BeginEvent(DrawingBackEnd* backEnd, bandkey::EventContext** context,
                                const std::int32_t (&frame)[4]) {
  impl_->backEnd = backEnd;
  impl_->context = context;
  // The value at the start is the baseline: EndEvent reports a difference from it, not merely a
  // flag that is set.
  impl_->flagAtStart = impl_->supplier.SupplierFlag;
  // What the host failed before the event is not what it keeps in it.
  for (auto& object : impl_->objects) object->failedReleases = 0;
  impl_->failedRestores = 0;
  if (backEnd != nullptr) backEnd->BeginEvent(frame);
}

std::vector<Unbalanced> DrawingService::EndEvent() {
  using Kind = Unbalanced::Kind;
  // The list is built before anything is cleared, since it copies names and counts out of the
  // objects. A reference counts as kept by the host only if failed releases cover all that remain:
  // with 2 left and 1 failed release, the effect still owes one.
  std::vector<Unbalanced> unbalanced;
  for (const auto& object : impl_->objects)
    if (object->references > 0)
      unbalanced.push_back({Kind::Reference, object->name, object->references,
                            object->failedReleases >= object->references});
  // A shader is never excused, because its destruction cannot be made to fail by the fault plan.
  for (const auto& shader : impl_->shaders)
    if (!shader->destroyed)
      unbalanced.push_back({Kind::Shader, shader->name, shader->RefCount, false});
  if (impl_->savedStates != 0)
    unbalanced.push_back(
        {Kind::SavedState, "", impl_->savedStates, impl_->failedRestores >= impl_->savedStates});
  if (impl_->supplier.SupplierFlag != impl_->flagAtStart)
    unbalanced.push_back({Kind::SupplierFlag, "", impl_->supplier.SupplierFlag, false});
  // Told before the pointer is dropped; after that, calls outside a draw event reach no back end.
  if (impl_->backEnd != nullptr) impl_->backEnd->EndEvent();
  impl_->backEnd = nullptr;
  // Objects are named afresh in every event; the module keeps none from one to the next.
  impl_->objects.clear();
  impl_->shaders.clear();
  impl_->pens = 0;
  impl_->paths = 0;
  impl_->savedStates = 0;
  // Put back after the comparison, so that one event's change is not carried into the next.
  impl_->supplier.SupplierFlag = impl_->flagAtStart;
  return unbalanced;
}

std::uint8_t DrawingService::SupplierFlag() const {
  return impl_->supplier.SupplierFlag;
}

// The new value is the baseline of the next BeginEvent. Set within an event, it would show up in
// EndEvent as a change.
void DrawingService::SetSupplierFlag(std::uint8_t flag) {
  impl_->supplier.SupplierFlag = flag;
}

// Saves what was bound before, so bindings can be nested. A null service unbinds the thread for
// the scope, and suite calls then throw.
DrawingBinding::DrawingBinding(DrawingService* service)
    : previous_(tImpl), previousSteering_(nullptr) {
  DrawingService::Impl* impl = service != nullptr ? service->impl_.get() : nullptr;
  tImpl = impl;
  // The steering is switched together with the pointer, so that shader creation and exception
  // translation go to the same service as the suite calls.
  previousSteering_ = platform::SteerThisThread(impl != nullptr ? &impl->steering : nullptr);
}

// Restores both saved values, which is right only if nested bindings end in reverse order and on
// the thread that made them.
DrawingBinding::~DrawingBinding() {
  tImpl = previous_;
  platform::SteerThisThread(previousSteering_);
}

std::string Describe(const Unbalanced& left) {
  const std::string count = std::to_string(left.count);
  switch (left.kind) {
    case Unbalanced::Kind::Reference:
      return left.object + " not released (" + count + " reference(s))";
    case Unbalanced::Kind::Shader:
      return left.object + " not destroyed (count " + count + ")";
    case Unbalanced::Kind::SavedState:
      return count + " saved state(s) not restored";
    case Unbalanced::Kind::SupplierFlag:
      return "supplier flag left at " + count;
  }
  // Reached only for a value outside the enumeration; it gives every path a result.
  return "unbalanced " + left.object + " (" + count + ")";
}

std::ostream& operator<<(std::ostream& os, const Unbalanced& left) {
  return os << Describe(left) << (left.keptByHost ? ", kept by the host" : "");
}

std::vector<std::string> Recorder::Matching(const std::string& prefix) const {
  std::vector<std::string> matching;
  // A search limited to position 0 tests for a prefix. An empty prefix matches every call, and the
  // order of the calls is kept.
  for (const auto& call : calls_)
    if (call.rfind(prefix, 0) == 0) matching.push_back(call);
  return matching;
}

}  // namespace hostsim
