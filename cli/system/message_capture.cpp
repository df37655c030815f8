/*
 * Captures nest per thread as a linked stack, so they must be destroyed in reverse order, on the
 * thread that made them.
 */
#include "system/message_capture.h"

namespace cli {

namespace {
thread_local MessageCapture* tCapture = nullptr;
}  // namespace

MessageCapture::MessageCapture() : previous_(tCapture) {
  tCapture = this;
}

MessageCapture::~MessageCapture() {
  tCapture = previous_;
}

bool Captured(std::string_view text) {
  if (tCapture == nullptr) return false;
  tCapture->lines_.emplace_back(text);
  return true;
}

}  // namespace cli
