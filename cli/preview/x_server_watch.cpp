// Kept apart from the window: Xlib's header defines macros (Status, None, True...) and a type
// named Display that the window's code would meet.
#include "preview/x_server_watch.h"

#include <X11/Xlib.h>
#include <unistd.h>

namespace cli {

namespace {

XServerWatch::Lost lostCall = nullptr;
XIOErrorHandler before = nullptr;

int OnLostConnection(::Display* display) {
  if (lostCall != nullptr) lostCall(XDisplayString(display));
  // Returning would have Xlib end the process with exit(), running the static destructors under
  // a window whose code is still on the stack.
  _exit(1);
}

}  // namespace

XServerWatch::XServerWatch(Lost lost) {
  lostCall = lost;
  before = XSetIOErrorHandler(OnLostConnection);
}

XServerWatch::~XServerWatch() {
  XSetIOErrorHandler(before);
  lostCall = nullptr;
}

}  // namespace cli
