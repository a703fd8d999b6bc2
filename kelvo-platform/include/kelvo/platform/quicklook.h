#pragma once
// The preview panel: shows a file or folder, and hides again when the path it
// shows is asked for once more. The program's panel is the desktop's
// previewer on the session bus (preview_panel_nautilus.h); tests drive an
// in-memory one. The toggle logic and the data source are the same for any
// panel behind the interface.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo::platform {

// What the panel shows for an item: a file URL, marked as a folder or not.
struct PreviewItem {
  std::string url;
  bool is_directory = false;
  bool operator==(const PreviewItem&) const = default;
};

// Hands the panel its one item: the path last asked for.
class PreviewDataSource {
 public:
  std::size_t item_count() const { return 1; }
  // None while no path was set. The index is ignored.
  std::optional<PreviewItem> item_at(std::size_t index) const;
  void set_path(std::filesystem::path path);
  std::optional<std::filesystem::path> path() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

class PreviewPanel {
 public:
  virtual ~PreviewPanel() = default;
  virtual bool is_visible() const = 0;
  // Reloads from the source and comes to the front. False when no previewer
  // took the request.
  virtual bool show(const PreviewDataSource& source) = 0;
  // False when no previewer took the request.
  virtual bool hide() = 0;
};

class InMemoryPreviewPanel final : public PreviewPanel {
 public:
  bool is_visible() const override;
  bool show(const PreviewDataSource& source) override;
  bool hide() override;
  // The item the panel loaded at its last show; the user closing the panel.
  std::optional<PreviewItem> shown_item() const;
  void close_by_user();
  // While unavailable, as with no previewer on the desktop, show and hide
  // refuse and change nothing.
  void set_available(bool available);

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  bool visible_ = false;
  std::optional<PreviewItem> shown_;
};

// Equal component by component: repeated separators, a trailing one and "."
// components do not count; letter case and ".." do.
bool same_preview_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Shows `path`, switches to it, or hides the panel when it shows that path
// already. False when there is no panel or its previewer refused.
class QuickLook {
 public:
  explicit QuickLook(std::shared_ptr<PreviewPanel> panel);
  bool toggle(const std::filesystem::path& path);
  const PreviewDataSource& data_source() const { return source_; }

 private:
  std::shared_ptr<PreviewPanel> panel_;
  PreviewDataSource source_;
};

}  // namespace kelvo::platform
