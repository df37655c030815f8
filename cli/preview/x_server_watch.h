// An X server lost under the preview: Xlib's own handler prints its lines and ends the process
// with exit(), and what the window held (the tuned values) is lost with it.
#pragma once

namespace cli {

// While it lives, the loss of any of this process's X connections (the server gone, the link
// cut) calls `lost` with the display's name in place of Xlib's handler. `lost` ends the process
// itself: Xlib has no way back to its caller, whose connection is dead.
class XServerWatch {
 public:
  using Lost = void (*)(const char* display);
  explicit XServerWatch(Lost lost);
  ~XServerWatch();
  XServerWatch(const XServerWatch&) = delete;
  XServerWatch& operator=(const XServerWatch&) = delete;
};

}  // namespace cli
