// The host's drawing service as the control sees it: the four drawing suites, the custom-UI,
// theme and application suites, and the shader maker of the UI library. Pens, paths, shaders,
// saved states and the supplier's flag are accounted for, in entries that say what each event left
// undone and whether the host's own failures kept it; any call that returns a code can be made
// to fail through the effect's fault plan (hostsim/faults.h). What is drawn goes to a back end.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bandkey/abi/control_event.h"
#include "bandkey/abi/drawing_service.h"
#include "bandkey/abi/ui_suites.h"

namespace platform {
struct Steering;
}

namespace hostsim {

class Effect;

struct PathSegment {
  enum Kind { MoveTo, LineTo, Close, Rectangle } kind;
  float x = 0;
  float y = 0;
  float width = 0;  // rectangles
  float height = 0;
};
using PathData = std::vector<PathSegment>;

struct PenData {
  corvui::penrig::ColorRGBA colour;
  float width;
};

struct GradientData {
  corvcore::geom::PointT<float> start;
  corvcore::geom::PointT<float> end;
  corvui::penrig::ColorRGBA startColour;
  corvui::penrig::ColorRGBA endColour;
};

// Where a draw event's drawing goes. Every call the module makes arrives first as a line of
// text (its name, arguments, objects and, when it fails, " failed CODE"); then what it draws.
class DrawingBackEnd {
 public:
  virtual ~DrawingBackEnd() = default;
  // The control's frame: left, top, right, bottom.
  virtual void BeginEvent(const std::int32_t (&)[4]) {}
  virtual void EndEvent() {}
  virtual void Call(const std::string&) {}
  virtual void SaveState() {}
  virtual void RestoreState() {}
  virtual void ClipToRect(const corvui::penrig::IntRect&) {}
  virtual void StrokePath(const PenData&, const PathData&) {}
  virtual void FillPath(const GradientData&, const PathData&) {}
  // The theme's own style for the path (the control's handle squares).
  virtual void DrawThemedPath(const PathData&, std::uint8_t /*option*/) {}
};

// Keeps every call, for exact tests.
class Recorder : public DrawingBackEnd {
 public:
  void Call(const std::string& line) override { calls_.push_back(line); }
  const std::vector<std::string>& Calls() const { return calls_; }
  // The calls whose line begins with `prefix`.
  std::vector<std::string> Matching(const std::string& prefix) const;
  void Clear() { calls_.clear(); }

 private:
  std::vector<std::string> calls_;
};

// One thing a draw event did not give back or undo.
struct Unbalanced {
  enum class Kind {
    Reference,     // a pen or path with references left
    Shader,        // a shader not destroyed
    SavedState,    // surface states saved and not restored
    SupplierFlag,  // the supplier's flag not given back
  } kind;
  std::string object;  // the pen, path or shader; empty for the others
  // The references left, the shader's count, the saved states left or the flag's value.
  int count = 0;
  // The host's own failed calls in the event account for it: it is short by no more than the
  // releases of the object, or the restores, that the host failed.
  bool keptByHost = false;
  bool operator==(const Unbalanced&) const = default;
};

// As people read it, e.g. "pen2 not released (1 reference(s))".
std::string Describe(const Unbalanced& left);
std::ostream& operator<<(std::ostream& os, const Unbalanced& left);

struct DrawingSettings {
  bool shadersAvailable = true;  // what the supplier answers
  bool shaderComesBack = true;   // whether the UI library makes one when asked
  std::int32_t translatorResult = 1;
  corvui::penrig::ColorRGBA foreground{0.78f, 0.78f, 0.78f, 1.0f};
  corvui::penrig::ColorRGBA secondColour{0.35f, 0.35f, 0.35f, 1.0f};
  bandkey::AppColour16 applicationColour{0x2b2b, 0x2b2b, 0x2b2b};
};

class DrawingService {
 public:
  explicit DrawingService(Effect& effect);
  ~DrawingService();
  DrawingService(const DrawingService&) = delete;
  DrawingService& operator=(const DrawingService&) = delete;

  DrawingSettings& Settings() { return settings_; }
  // Registers the seven suites with the effect's suite service.
  void Register();
  void Unregister();

  // For the length of a draw event: where the drawing goes, and the context it is for.
  void BeginEvent(DrawingBackEnd* backEnd, bandkey::EventContext** context,
                  const std::int32_t (&frame)[4]);
  // Ends the event; gives everything not given back or not undone.
  std::vector<Unbalanced> EndEvent();

  std::uint8_t SupplierFlag() const;
  // The flag as the host left it before the module draws; the module must give it back.
  void SetSupplierFlag(std::uint8_t flag);

  struct Impl;

 private:
  friend struct Impl;
  friend class DrawingBinding;
  Effect& effect_;
  DrawingSettings settings_;
  std::unique_ptr<Impl> impl_;
};

// Binds a service to the calling thread for the length of an entry-point call: its suites and
// the host-library stand-ins find it there.
class DrawingBinding {
 public:
  explicit DrawingBinding(DrawingService* service);
  ~DrawingBinding();
  DrawingBinding(const DrawingBinding&) = delete;
  DrawingBinding& operator=(const DrawingBinding&) = delete;

 private:
  DrawingService::Impl* previous_;
  const platform::Steering* previousSteering_;
};

}  // namespace hostsim
