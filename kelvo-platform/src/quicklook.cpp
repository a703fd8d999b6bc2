/*
 * Toggles a preview of one path and turns that path into the file URL a panel shows. QuickLook
 * stores the path in its data source and hands the source to the panel, which takes item 0 from it
 * and keeps the result. Source and in-memory panel each guard their state with a mutex of their
 * own, and path() and shown_item() return copies, so callers hold nothing that a later change
 * could touch.
 */
#include "kelvo/platform/quicklook.h"

#include <vector>

#include "kelvo/base/utf8.h"

namespace kelvo::platform {

namespace {

// Empty and "." parts are dropped, so "/a/./b/" and "/a/b" compare equal; ".." stays, as nothing
// is resolved on disk.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

// A file URL of the path: bytes outside the unreserved set are escaped.
std::string file_url(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (char c : text) {
    // A plain char may be signed, and a negative value shifted right would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') ||
                       std::string_view("/-._~").find(c) != std::string_view::npos;
    if (plain) {
      url.push_back(c);
    } else {
      // A space, byte 0x20, becomes "%20": high half 2, low half 0.
      url.push_back('%');
      url.push_back(kHex[byte >> 4]);
      url.push_back(kHex[byte & 0xF]);
    }
  }
  return url;
}

}  // namespace

bool same_preview_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

std::optional<PreviewItem> PreviewDataSource::item_at(std::size_t) const {
  auto current = path();
  if (!current) return std::nullopt;
  std::error_code error;
  // The error_code overload does not throw: a path that cannot be examined counts as no directory.
  const bool directory = std::filesystem::is_directory(*current, error);
  std::string text = utf8::lossy(current->native());
  if (directory && !text.ends_with('/')) text.push_back('/');
  return PreviewItem{file_url(text), directory};
}

void PreviewDataSource::set_path(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::filesystem::path> PreviewDataSource::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

bool InMemoryPreviewPanel::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool InMemoryPreviewPanel::show(const PreviewDataSource& source) {
  // Fetched before locking, so this panel's mutex is not held while the source takes its own.
  auto item = source.item_count() > 0 ? source.item_at(0) : std::nullopt;
  std::lock_guard lock(mutex_);
  // A refusal leaves visible_ and shown_ as they were.
  if (!available_) return false;
  visible_ = true;
  shown_ = std::move(item);
  return true;
}

bool InMemoryPreviewPanel::hide() {
  std::lock_guard lock(mutex_);
  if (!available_) return false;
  visible_ = false;
  return true;
}

void InMemoryPreviewPanel::close_by_user() {
  std::lock_guard lock(mutex_);
  visible_ = false;
}

void InMemoryPreviewPanel::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::optional<PreviewItem> InMemoryPreviewPanel::shown_item() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

QuickLook::QuickLook(std::shared_ptr<PreviewPanel> panel) : panel_(std::move(panel)) {}

bool QuickLook::toggle(const std::filesystem::path& path) {
  if (!panel_) return false;
  if (panel_->is_visible()) {
    auto current = source_.path();
    if (current && same_preview_path(*current, path)) return panel_->hide();
  }
  // Must come before show(), which reads the path back through the source.
  source_.set_path(path);
  return panel_->show(source_);
}

}  // namespace kelvo::platform
