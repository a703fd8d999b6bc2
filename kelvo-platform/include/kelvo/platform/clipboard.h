#pragma once
// The system clipboard: text, rich text, HTML, an image and file lists, the
// types its owner declares, and the primary selection's text. On Linux the
// X11 backend (clipboard_x11.h) serves it when a display answers; otherwise,
// and in tests, the in-memory backend keeps the contents with a change count
// like a pasteboard's.
//
// The clipboard plug-in commands ("plugin:clipboard-x|read_text" and the
// rest of the capability list) are served over this interface; their shapes
// are in src/root/commands/plugin_clipboard.cpp.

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
  std::optional<std::string> rtf{};
  std::optional<std::string> html{};
  std::optional<std::vector<std::uint8_t>> png_image{};
  std::vector<std::filesystem::path> files{};
  // The PNG handed over as a file in image_directory(), when there is an image.
  std::optional<std::filesystem::path> image_file{};
};

// One change as a whole: its count, the types its owner declared (in the
// owner's order) and the contents, all read under that count, so a privacy
// verdict on the types and the content it lets through belong together.
struct ClipboardSnapshot {
  std::uint64_t change_count = 0;
  std::vector<std::string> types;
  ClipboardContents contents;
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

  // The owner's declared types, in its order (X11: the TARGETS atom names).
  virtual kelvo::Expected<std::vector<std::string>, kelvo::AppError> read_pasteboard_types() = 0;
  virtual kelvo::Expected<ClipboardSnapshot, kelvo::AppError> read_snapshot() = 0;
  // The primary selection's text, none when nobody owns it.
  virtual kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_primary_text() = 0;
  // This layer's own per-user directory (mode 0700) of handed-over images;
  // the image cache adopts files from here only.
  virtual std::filesystem::path image_directory() const;
};

// `read()` for callers that want no image file: an image handed over as a
// file is removed again, so reading text leaves no copies behind.
kelvo::Expected<ClipboardContents, kelvo::AppError> read_without_image_file(Clipboard& clipboard);

// "$XDG_RUNTIME_DIR/kelvo-clipboard", else "<temp>/kelvo-clipboard-<uid>";
// created with mode 0700 when missing.
std::filesystem::path default_clipboard_image_directory();

// The declared types of contents, the way an X11 owner would list them.
std::vector<std::string> types_of(const ClipboardContents& contents);

class FakeClipboard final : public Clipboard, public FakeFailure {
 public:
  kelvo::Expected<ClipboardContents, kelvo::AppError> read() override;
  kelvo::Expected<void, kelvo::AppError> write(ClipboardContents contents) override;
  kelvo::Expected<void, kelvo::AppError> clear() override;
  std::uint64_t change_count() override;
  kelvo::Expected<std::vector<std::string>, kelvo::AppError> read_pasteboard_types() override;
  kelvo::Expected<ClipboardSnapshot, kelvo::AppError> read_snapshot() override;
  kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_primary_text() override;

  // Another application copies something; `types` defaults to types_of(contents).
  void copy_for_testing(ClipboardContents contents,
                        std::optional<std::vector<std::string>> types = std::nullopt);
  void select_primary_for_testing(std::optional<std::string> text);

 private:
  std::mutex mutex_;
  ClipboardContents contents_;
  std::vector<std::string> types_;
  std::optional<std::string> primary_;
  std::uint64_t change_count_ = 0;
};

}  // namespace kelvo::platform
