#pragma once
// The system clipboard: text, rich text, HTML, an image and file lists.
// This machine has no display server to own a clipboard, so the one backend
// keeps the contents in memory, with a change count like a pasteboard's.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

struct ClipboardContents {
  std::optional<std::string> text;
  std::optional<std::string> rtf;
  std::optional<std::string> html;
  std::optional<std::vector<std::uint8_t>> png_image;
  std::vector<std::filesystem::path> files;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual kelvo::Expected<ClipboardContents, kelvo::AppError> read() = 0;
  // Replaces every format at once.
  virtual kelvo::Expected<void, kelvo::AppError> write(ClipboardContents contents) = 0;
  virtual kelvo::Expected<void, kelvo::AppError> clear() = 0;
  // Grows with every change, whoever made it.
  virtual std::uint64_t change_count() = 0;
};

class FakeClipboard final : public Clipboard, public FakeFailure {
 public:
  kelvo::Expected<ClipboardContents, kelvo::AppError> read() override;
  kelvo::Expected<void, kelvo::AppError> write(ClipboardContents contents) override;
  kelvo::Expected<void, kelvo::AppError> clear() override;
  std::uint64_t change_count() override;

  // Another application copies something.
  void copy_for_testing(ClipboardContents contents);

 private:
  std::mutex mutex_;
  ClipboardContents contents_;
  std::uint64_t change_count_ = 0;
};

}  // namespace kelvo::platform
