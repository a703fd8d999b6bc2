/*
 * Finds an icon for a window by trying ever less direct sources and remembers the outcome of the
 * last and costliest one. icon_of asks the application service first and falls back to own_icon,
 * which keeps hits by class and misses by window id. After each listing keep_misses_of trims the
 * misses. The mutex guards both records, so calls may come from several threads.
 */
#include "window_icons.h"

#include <filesystem>
#include <string_view>

#include "kelvo/applications/applications.h"
#include "kelvo/platform/window_system.h"

namespace kelvo::window_management {

namespace {

// The side icons are kept at in the cache.
constexpr std::uint32_t kIconSide = 128;

// Empty when the link cannot be read, for instance because the process has ended or belongs to
// another user; the error code keeps that from throwing.
std::filesystem::path executable_of(std::int32_t pid) {
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return {};
  // A program replaced on disk while it runs is still that program.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = target.string();
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

}  // namespace

WindowIcons::WindowIcons(std::shared_ptr<applications::ApplicationService> applications)
    : applications_(std::move(applications)) {}

std::optional<std::string> WindowIcons::icon_of(platform::WindowSystem& system,
                                                const platform::ManagedWindow& window,
                                                const std::string& desktop_entry) {
  // own_icon uses applications_ without a check, so this return has to stay ahead of it.
  if (!applications_) return std::nullopt;
  if (!desktop_entry.empty())
    if (auto icon = applications_->icon_for_path(desktop_entry)) return icon;
  if (auto icon = applications_->icon_for_window_class(window.wm_class, window.wm_instance))
    return icon;
  if (const auto executable = executable_of(window.pid); !executable.empty())
    if (auto icon = applications_->icon_for_path(executable)) return icon;
  return own_icon(system, window);
}

std::optional<std::string> WindowIcons::own_icon(platform::WindowSystem& system,
                                                 const platform::ManagedWindow& window) {
  // The line break keeps pairs apart that would otherwise join to the same text, such as "ab" with
  // "c" and "a" with "bc".
  const std::string window_class = window.wm_class + '\n' + window.wm_instance;
  // Windows with neither name would all share one key and so one icon; they are left out of the
  // class record.
  const bool classed = !window.wm_class.empty() || !window.wm_instance.empty();
  // Held while the icon is read and stored, so two listings at once do not both do that work for
  // the same class.
  std::lock_guard lock(mutex_);
  if (classed)
    if (auto known = own_icon_by_class_.find(window_class); known != own_icon_by_class_.end())
      return known->second;
  if (windows_without_own_icon_.contains(window.id)) return std::nullopt;
  std::optional<std::string> url;
  if (auto png = system.window_icon(window.id, kIconSide))
    url = applications_->keep_window_icon(*png);
  if (!url) {
    // Recorded by window and not by class, as another window of the same class may still supply an
    // icon.
    windows_without_own_icon_.insert(window.id);
    return std::nullopt;
  }
  if (classed) own_icon_by_class_.emplace(window_class, *url);
  return url;
}

// With misses 3 and 7 and a listing of 7 and 9, only 7 is kept. This bounds the set and lets a new
// window that reuses the number 3 be asked afresh.
void WindowIcons::keep_misses_of(const std::vector<std::uint32_t>& listed) {
  const std::unordered_set<std::uint32_t> still(listed.begin(), listed.end());
  std::lock_guard lock(mutex_);
  std::erase_if(windows_without_own_icon_, [&](std::uint32_t id) { return !still.contains(id); });
}

}  // namespace kelvo::window_management
