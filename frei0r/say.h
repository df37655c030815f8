// A line on the standard error, the only place a frei0r plug-in can tell its user anything.
#pragma once

#include <string>

namespace bandkey_frei0r {

// Written whole in one call, so that lines of several threads do not mix.
void Say(const std::string& text) noexcept;

}  // namespace bandkey_frei0r
