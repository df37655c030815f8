// Lines that Say would write on the standard error, kept instead, for a caller that shows them
// its own way (the Python extension raises them as its exception's text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// While one exists, lines said on the thread that made it are kept in it rather than written;
// the latest made on a thread takes them. Lines said on other threads are written as always.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // As said, without the command's name before them.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  friend bool Captured(std::string_view text);
  std::vector<std::string> lines_;
  MessageCapture* previous_;
};

// Keeps the line in this thread's capture, if it has one; false when it has none.
bool Captured(std::string_view text);

}  // namespace cli
