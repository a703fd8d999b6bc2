#include "kelvo/platform/clipboard.h"

namespace kelvo::platform {

kelvo::Expected<ClipboardContents, kelvo::AppError> FakeClipboard::read() {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  return contents_;
}

kelvo::Expected<void, kelvo::AppError> FakeClipboard::write(ClipboardContents contents) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  contents_ = std::move(contents);
  ++change_count_;
  return {};
}

kelvo::Expected<void, kelvo::AppError> FakeClipboard::clear() { return write(ClipboardContents{}); }

std::uint64_t FakeClipboard::change_count() {
  std::lock_guard lock(mutex_);
  return change_count_;
}

void FakeClipboard::copy_for_testing(ClipboardContents contents) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(contents);
  ++change_count_;
}

}  // namespace kelvo::platform
