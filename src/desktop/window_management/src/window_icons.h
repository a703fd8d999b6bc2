#pragma once
// The icon of a listed window: its application's, from the applications'
// icon cache (the desktop entry its process was started from, else the
// entry its WM_CLASS names, else the one that runs its executable), else
// the window's own _NET_WM_ICON kept in that cache; none when neither can be
// had. A window's own icon is read and encoded once per WM_CLASS for the
// run, and a window that has none usable is not asked again while it is
// listed, so a listing repeats no decoding.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvo::applications {
class ApplicationService;
}
namespace kelvo::platform {
class WindowSystem;
struct ManagedWindow;
}  // namespace kelvo::platform

namespace kelvo::window_management {

class WindowIcons {
 public:
  // Without applications there is no icon cache: every icon is none.
  explicit WindowIcons(std::shared_ptr<applications::ApplicationService> applications);

  // `desktop_entry`: the entry the workspace knows the window's process by, empty when none.
  std::optional<std::string> icon_of(platform::WindowSystem& system,
                                     const platform::ManagedWindow& window,
                                     const std::string& desktop_entry);
  // Forgets the windows without an icon of their own that `listed` no longer holds.
  void keep_misses_of(const std::vector<std::uint32_t>& listed);

 private:
  std::optional<std::string> own_icon(platform::WindowSystem& system,
                                      const platform::ManagedWindow& window);

  std::shared_ptr<applications::ApplicationService> applications_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> own_icon_by_class_;  // guarded by mutex_
  std::unordered_set<std::uint32_t> windows_without_own_icon_;      // guarded by mutex_
};

}  // namespace kelvo::window_management
