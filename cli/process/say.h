// How the command speaks to its user on the standard error.
#pragma once

#include <string_view>

namespace cli {

// One line, "bandkey: " and the text made printable, on the standard error.
void Say(std::string_view text);

}  // namespace cli
