// The preview's window, on SDL2: the session's picture, the mouse on the control handed to the
// session in control coordinates, the keys, and the frame shown again after what changed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "preview/session.h"

namespace cli {

struct WindowOptions {
  std::string title;
  int scale = 2;
  bool printLayout = false;  // "control X Y SCALE" on the standard output once it is shown
  bool timings = false;      // a line per shown step on the standard error
  // What must not be lost when the X server goes away under the window (the values to print):
  // it runs from the moment the window is made until it is gone, and the process then ends.
  std::function<void()> atLoss;
};

class XServerWatch;

// The video system for the length of the preview. Throws CommandError, in one line, when there
// is no display to open: none named, an X server that is not there or does not answer, or one
// SDL cannot open (only the named displays' drivers are tried, never a window nobody sees).
// While it lives, an X server lost under it ends the process: the window's `atLoss` runs first
// if a window is open, then the loss is said in one line and the exit code is 1.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

 private:
  std::unique_ptr<XServerWatch> watch_;
};

// Shows the session until the user quits. `save` writes the keyed file and gives what to say on
// the status line.
void RunWindow(preview::Session& session, const WindowOptions& options,
               const std::function<std::string()>& save);

}  // namespace cli
