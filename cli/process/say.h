// How the command speaks to its user: a line at a time, each written whole and at once, so that
// a log fed by a pipe sees it when it is said and the two streams together (2>&1) keep the order
// they were said in; and the one bar that may stand on the terminal's last line between them.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// One line, "bandkey: " and the text made printable, on the standard error. Ours never pass
// through the filter of the libraries' lines (QuietLibraries), which would say them later.
void Say(std::string_view text);

// One line of what the command reports (an image's line, a batch's summary), made printable, on
// the standard output, flushed.
void SayOnOutput(std::string_view text);

// The progress bar's line, standing on the standard error's terminal until the next; each line
// said meanwhile clears it first and draws it again after, so that none is mixed with it.
void ShowBar(const std::string& line);
// Clears the bar's line and stands no bar there any more.
void HideBar();

}  // namespace cli
