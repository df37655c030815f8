// Files written whole or not at all: made under a temporary name beside the target, then put in
// its place, so that a failure leaves neither a half-written file nor the temporary behind.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace keyer {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `write` makes the file at the temporary path it is given (throwing to give up); then it
// replaces `path`. Throws FileError naming `path` when its folder is missing or the file cannot
// be put in place; what `write` throws passes through. The temporary keeps the extension, for
// writers that go by it.
void WriteWhole(const std::string& path, const std::function<void(const std::string&)>& write);

// The bytes as the file.
void WriteWhole(const std::string& path, const std::string& bytes);

}  // namespace keyer
