// The host's side of the preview, without a window: one effect instance keying one image, and
// the module's control driven as the host drives it. A click in the control's frame is a click
// event; while the module asks for drags, each move is a drag event carrying the continuation
// slots on; the parameters the module reports changed are applied, and nothing else it wrote.
// Then the image is keyed again through the Render command, and the control drawn again
// through a draw event.
#pragma once

#include <memory>

#include "hostsim/control.h"
#include "hostsim/effect.h"
#include "hostsim/image.h"
#include "hostsim/module.h"
#include "hostsim/rasteriser.h"
#include "keyer/parameters.h"
#include "preview/layout.h"

namespace preview {

// When a drag keys a proxy, an image the size it is shown at, instead of the full image.
enum class ProxyUse {
  kAuto,    // when keying the full image takes longer than a share of a refresh
  kAlways,  // whenever the image is shown smaller than it is
  kNever,
};

// What an update did, in milliseconds.
struct UpdateTimes {
  bool keyed = false;
  bool proxy = false;  // what was keyed
  bool drawn = false;
  double keyMs = 0;
  double drawMs = 0;
};

// Keying the full image longer than this leaves too little of a 60 Hz refresh for drawing and
// showing a drag step: a drag then keys the proxy.
inline constexpr double kKeyBudgetMs = 8.0;

class Session {
 public:
  // Opens the effect with the values; the first update keys the full image and draws.
  // Throws std::runtime_error when the module cannot be set up.
  Session(const hostsim::Module& module, hostsim::Image input, const keyer::KeyValues& values,
          int scale, ProxyUse proxy);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const keyer::KeyValues& Values() const { return values_; }
  // A change the host makes itself, as from its own popup or checkbox.
  void SetValues(const keyer::KeyValues& values);

  Size ControlSize() const;
  // Where the control's frame lies, in control coordinates.
  void SetFrame(int left, int top);
  // The size the image is shown at, which a proxy has; empty for none.
  void SetShownSize(Size size);
  // With ProxyUse::kAuto, a drag keys the proxy once keying the full image took longer than
  // this many milliseconds.
  void SetKeyBudget(double milliseconds) { keyBudgetMs_ = milliseconds; }

  // The mouse, in control coordinates: a press in the frame is a click event; moves while the
  // module asked for drags are drag events; the release ends the gesture.
  void Press(int h, int v);
  void Move(int h, int v);
  void Release();
  bool Dragging() const { return dragging_; }

  // Keys and draws again what changed since the last update. Throws std::runtime_error when the
  // module fails to render or misuses the host's services.
  UpdateTimes Update();
  // Makes the proxy for the shown size ahead of a drag that would key one, so that the press
  // does not wait for it. For when nothing else is waiting.
  void PrepareProxy();

  // What was keyed last and the input it was keyed from: the proxy's while one is shown.
  const hostsim::Image& Keyed() const;
  const hostsim::Image& Input() const;
  bool ShowingProxy() const { return showingProxy_; }
  // The control as the last draw event drew it.
  const hostsim::Rasteriser& Control() const { return rasteriser_; }

  // The full image keyed with the current values, keyed now if it is not.
  const hostsim::Image& KeyedFull();
  const hostsim::Image& FullInput() const { return full_.input; }

 private:
  struct Keying {
    hostsim::Image input;
    hostsim::Image output;
    bool current = false;  // keyed with values_
    keyer::KeyValues keyedWith;
  };
  // Before every event the host's values are in the records; after it, what it reported changed
  // is taken.
  void SendEvent(bool click, int h, int v);
  // Whether a drag keys the proxy; WantProxy: whether this step does.
  bool ProxyPays() const;
  bool WantProxy() const { return dragging_ && ProxyPays(); }
  double Key(Keying& keying);
  void Check(const char* what) const;

  std::unique_ptr<hostsim::Effect> effect_;
  std::unique_ptr<hostsim::ControlHost> control_;
  hostsim::Rasteriser rasteriser_;
  ProxyUse proxyUse_;
  keyer::KeyValues values_;
  Keying full_;
  Keying proxy_;
  Size shown_;
  double fullKeyMs_ = 0;  // the last time the full image was keyed
  double keyBudgetMs_ = kKeyBudgetMs;
  bool dragging_ = false;
  bool showingProxy_ = false;
  bool drawNeeded_ = true;
};

}  // namespace preview
