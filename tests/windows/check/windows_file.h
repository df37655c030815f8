// What the Windows module file carries besides the registration resource: the version block's
// names and the manifest's execution level. Elsewhere there is nothing to check.
#pragma once

#include <string>

namespace wincheck {

// Throws CheckFailure when the version block or the manifest is missing or says otherwise.
// Returns what was found, for the user.
std::string VerifyWindowsFile(const std::string& path);

}  // namespace wincheck
