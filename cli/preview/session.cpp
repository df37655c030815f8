/*
 * Drives one effect instance from pointer events and host-side value changes, and puts off the
 * costly keying and drawing until Update. values_ is the authority: it is written into the effect
 * before each event, and reported changes come back through SetValues. A Keying is stale when it
 * is not current or its keyedWith differs from values_, so a value change needs no invalidation of
 * either image. Update picks the full image or the proxy, keys it if stale, then redraws the
 * control if drawNeeded_ is set.
 */
#include "preview/session.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "keyer/render.h"
#include "preview/view.h"

namespace preview {

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The value of the parameter at `index` taken from `from`.
void TakeParameter(int index, const keyer::KeyValues& from, keyer::KeyValues& to) {
  // The input layer and the control hold no value.
  if (index >= keyer::ParamChannel && index <= keyer::ParamInvert)
    keyer::ValueOf(to, index) = keyer::ValueOf(from, index);
}

}  // namespace

Session::Session(const hostsim::Module& module, hostsim::Image input,
                 const keyer::KeyValues& values, int scale, ProxyUse proxy)
    : effect_(std::make_unique<hostsim::Effect>(module)),
      control_(std::make_unique<hostsim::ControlHost>(*effect_)),
      rasteriser_(scale, kPanelPadding),
      proxyUse_(proxy),
      values_(values) {
  effect_->Open();
  keyer::SetValues(*effect_, values_);
  control_->SetFrame(0, 0);
  // Sized from the input before the next line moves it away.
  full_.output = hostsim::Image(input.Width(), input.Height(), input.Depth());
  full_.input = std::move(input);
}

Session::~Session() {
  effect_->Close();
}

void Session::SetValues(const keyer::KeyValues& values) {
  // Events that change nothing end here and cost no redraw.
  if (values == values_) return;
  values_ = values;
  drawNeeded_ = true;
}

Size Session::ControlSize() const {
  return {control_->Width(), control_->Height()};
}

void Session::SetFrame(int left, int top) {
  control_->SetFrame(left, top);
  drawNeeded_ = true;
}

void Session::SetShownSize(Size size) {
  shown_ = size;
}

void Session::Check(const char* what) const {
  const std::vector<std::string> problems = effect_->Problems();
  if (!problems.empty())
    throw std::runtime_error(std::string("the module misused the host's services in ") + what +
                             ": " + problems.front());
}

void Session::SendEvent(bool click, int h, int v) {
  keyer::SetValues(*effect_, values_);
  if (click)
    control_->Click(h, v);
  else
    control_->Drag(h, v);
  Check(click ? "a click event" : "a drag event");
  const keyer::KeyValues written = keyer::ValuesOf(*effect_);
  // Starts from the host's values, so a parameter written but not reported keeps its old value,
  // and the next event writes that back over it.
  keyer::KeyValues applied = values_;
  for (const int index : control_->ChangedParams()) TakeParameter(index, written, applied);
  SetValues(applied);
}

void Session::Press(int h, int v) {
  // A press begins anew, also when the last gesture's release was never seen.
  dragging_ = false;
  const std::int32_t* frame = control_->Record().Frame;
  // Right and bottom are exclusive: with a frame of {10, 10, 210, 110}, h = 209 is inside and 210
  // is not.
  if (h < frame[0] || h >= frame[2] || v < frame[1] || v >= frame[3]) return;
  SendEvent(true, h, v);
  dragging_ = control_->Record().WantDrag != 0;
}

void Session::Move(int h, int v) {
  if (dragging_) SendEvent(false, h, v);
}

void Session::Release() {
  dragging_ = false;
}

bool Session::ProxyPays() const {
  if (proxyUse_ == ProxyUse::kNever || shown_.width <= 0 || shown_.height <= 0) return false;
  const Size full{full_.input.Width(), full_.input.Height()};
  // Areas are compared in 64 bits, as large images could overflow int. An equal area gains nothing
  // and keeps the full image.
  if (static_cast<std::int64_t>(shown_.width) * shown_.height >=
      static_cast<std::int64_t>(full.width) * full.height)
    return false;
  // fullKeyMs_ starts at 0, so kAuto stays with the full image until that has been keyed once and
  // measured.
  return proxyUse_ == ProxyUse::kAlways || fullKeyMs_ > keyBudgetMs_;
}

double Session::Key(Keying& keying) {
  const auto start = std::chrono::steady_clock::now();
  const keyer::RenderResult result = keyer::Render(*effect_, keying.input, keying.output, values_);
  const double ms = MillisecondsSince(start);
  if (result.code != 0) throw std::runtime_error(keyer::RenderFailure(result, *effect_));
  Check("a render");
  keying.current = true;
  keying.keyedWith = values_;
  // A proxy's short time must not land here, or ProxyPays would turn false in the middle of a
  // drag.
  if (&keying == &full_) fullKeyMs_ = ms;
  // The render refreshed the histogram the control shows.
  if ((result.flags & bandkey::FlagRefreshControl) != 0) drawNeeded_ = true;
  return ms;
}

UpdateTimes Session::Update() {
  UpdateTimes times;
  const bool proxy = WantProxy();
  if (proxy) PrepareProxy();
  Keying& keying = proxy ? proxy_ : full_;
  // After a release this is the full image again, still keyed with the values from before the
  // drag, so changed values get it keyed here.
  if (!keying.current || !(keying.keyedWith == values_)) {
    times.keyMs = Key(keying);
    times.keyed = true;
    times.proxy = proxy;
  }
  showingProxy_ = proxy;
  // Comes after keying, since Key can itself ask for a redraw.
  if (drawNeeded_) {
    const auto start = std::chrono::steady_clock::now();
    control_->Draw(rasteriser_);
    times.drawMs = MillisecondsSince(start);
    Check("a draw event");
    times.drawn = true;
    drawNeeded_ = false;
  }
  return times;
}

void Session::PrepareProxy() {
  if (!ProxyPays() ||
      (proxy_.input.Width() == shown_.width && proxy_.input.Height() == shown_.height))
    return;
  proxy_.input = Shrink(full_.input, shown_);
  proxy_.output = hostsim::Image(shown_.width, shown_.height, full_.input.Depth());
  // The new output is blank, so matching keyedWith values alone must not let it pass as keyed.
  proxy_.current = false;
}

// Follows the last Update, not dragging_, so a release changes nothing here until the next one.
const hostsim::Image& Session::Keyed() const {
  return showingProxy_ ? proxy_.output : full_.output;
}

const hostsim::Image& Session::Input() const {
  return showingProxy_ ? proxy_.input : full_.input;
}

// Leaves showingProxy_ alone, so it can be called during a drag without changing what Keyed
// returns.
const hostsim::Image& Session::KeyedFull() {
  if (!full_.current || !(full_.keyedWith == values_)) Key(full_);
  return full_.output;
}

}  // namespace preview
