// The line under the control: the key's five values, the channel, and what the window shows.
#pragma once

#include <string>

#include "keyer/parameters.h"
#include "preview/view.h"

namespace preview {

// `view` names what the image area shows; `note` is said after the rest when not empty.
std::string StatusText(const keyer::KeyValues& values, const std::string& view,
                       const std::string& note);

// The text on the panel's colour, in a monospaced face sized to the line.
void DrawStatus(const std::string& text, std::uint32_t background, Canvas& canvas, Rect at);

}  // namespace preview
