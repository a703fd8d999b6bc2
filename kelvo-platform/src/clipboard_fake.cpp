/*
 * Provides a clipboard held in memory, together with helpers that do not depend on a display: the
 * default image directory, the type names that go with given contents, and a read that leaves no
 * image file behind. In the in-memory clipboard one mutex guards contents, types, primary text and
 * change count. Its interface calls, apart from change_count, first ask failure() for an error to
 * return in place of a result.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "kelvo/platform/clipboard.h"

namespace kelvo::platform {

std::filesystem::path Clipboard::image_directory() const {
  return default_clipboard_image_directory();
}

kelvo::Expected<ClipboardContents, kelvo::AppError> read_without_image_file(Clipboard& clipboard) {
  auto contents = clipboard.read();
  // Only a file lying directly in the clipboard's own image directory is deleted; any other path
  // belongs to someone else and stays in the contents. A failed removal is ignored, and the path
  // is dropped all the same.
  if (contents && contents->image_file &&
      contents->image_file->parent_path() == clipboard.image_directory()) {
    std::error_code ignored;
    std::filesystem::remove(*contents->image_file, ignored);
    contents->image_file.reset();
  }
  return contents;
}

std::filesystem::path default_clipboard_image_directory() {
  std::filesystem::path dir;
  // An empty variable counts as unset. The fallback carries the user id, as in
  // kelvo-clipboard-1000, so that users sharing the temporary directory get separate ones.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    dir = std::filesystem::path(runtime) / "kelvo-clipboard";
  else
    dir =
        std::filesystem::temp_directory_path() / ("kelvo-clipboard-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);  // an existing directory is fine; its owner is checked on use
  return dir;
}

std::vector<std::string> types_of(const ClipboardContents& contents) {
  std::vector<std::string> types;
  // The two bookkeeping names appear only beside real data, so empty contents give an empty list.
  if (contents.text || contents.html || contents.rtf || contents.png_image ||
      !contents.files.empty())
    types = {"TARGETS", "TIMESTAMP"};
  if (contents.text)
    types.insert(types.end(), {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"});
  if (contents.html) types.emplace_back("text/html");
  if (contents.rtf) types.emplace_back("text/rtf");
  if (contents.png_image) types.emplace_back("image/png");
  if (!contents.files.empty()) types.emplace_back("text/uri-list");
  return types;
}

kelvo::Expected<ClipboardContents, kelvo::AppError> FakeClipboard::read() {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  return contents_;
}

kelvo::Expected<void, kelvo::AppError> FakeClipboard::write(ClipboardContents contents) {
  std::lock_guard lock(mutex_);
  // A failure returns before anything is touched, so the old contents, types and count stay.
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  // Must come before the move below, which empties the argument.
  types_ = types_of(contents);
  contents_ = std::move(contents);
  ++change_count_;
  return {};
}

// Clearing is a write of nothing: it raises the change count and fails in the same way.
kelvo::Expected<void, kelvo::AppError> FakeClipboard::clear() { return write(ClipboardContents{}); }

std::uint64_t FakeClipboard::change_count() {
  std::lock_guard lock(mutex_);
  return change_count_;
}

kelvo::Expected<std::vector<std::string>, kelvo::AppError> FakeClipboard::read_pasteboard_types() {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  return types_;
}

kelvo::Expected<ClipboardSnapshot, kelvo::AppError> FakeClipboard::read_snapshot() {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  // Taken under one lock, so count, types and contents belong to the same change.
  return ClipboardSnapshot{change_count_, types_, contents_};
}

kelvo::Expected<std::optional<std::string>, kelvo::AppError> FakeClipboard::read_primary_text() {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  return primary_;
}

// Bypasses failure(), so contents can be placed while calls are failing. Explicit types may differ
// from what the contents would give.
void FakeClipboard::copy_for_testing(ClipboardContents contents,
                                     std::optional<std::vector<std::string>> types) {
  std::lock_guard lock(mutex_);
  types_ = types ? std::move(*types) : types_of(contents);
  contents_ = std::move(contents);
  ++change_count_;
}

// Leaves the change count alone, which covers the clipboard and not the primary selection.
void FakeClipboard::select_primary_for_testing(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  primary_ = std::move(text);
}

}  // namespace kelvo::platform
