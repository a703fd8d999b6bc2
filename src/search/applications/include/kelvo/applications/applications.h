#pragma once
// Front door of the installed applications: the scan (scan.h), the sync of
// the search index's application items, and the install point.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/applications/scan.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::search_engine {
class SearchState;
}
namespace kelvo::aliases {
class AliasState;
}

namespace kelvo::applications {

struct ListedApplication;

struct SyncResult {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t total = 0;  // items whose id begins "app_" afterwards
};
void to_json(kelvo::Json& out, const SyncResult& result);

class ApplicationService {
 public:
  explicit ApplicationService(ScanEnvironment env);
  ~ApplicationService();

  const ScanEnvironment& environment() const { return env_; }
  std::vector<search::Application> list(const std::vector<std::filesystem::path>& extra) const {
    return list_applications(env_, extra);
  }
  // Rescans and reconciles the index's application items, then saves the
  // store. Whole syncs run one at a time, so no id is appended twice.
  Expected<SyncResult, AppError> sync(search_engine::SearchState& search,
                                      aliases::AliasState* aliases,
                                      const std::vector<std::filesystem::path>& extra);

  // The icon URL of the application at `path`: the shown desktop entry
  // there, or the program exactly one shown entry runs (by lower-case base
  // name). Answered from the latest sync's listing, so a capture costs no
  // scan; before the first sync it lists once.
  std::optional<std::string> icon_for_path(const std::filesystem::path& path);
  // The icon URL of the application whose windows carry this WM_CLASS: the
  // shown entry whose StartupWMClass is the class or the instance, else
  // whose desktop-file id less ".desktop" is, ASCII case aside. From the
  // same listing as icon_for_path.
  std::optional<std::string> icon_for_window_class(std::string_view wm_class,
                                                   std::string_view wm_instance);
  // A window's own icon (PNG bytes) kept in the icon cache: its URL.
  std::optional<std::string> keep_window_icon(std::string_view png) const;

 private:
  struct KnownIcons {
    std::unordered_map<std::string, std::optional<std::string>> by_entry;
    std::unordered_map<std::string, std::optional<std::string>> by_program;       // none: ambiguous
    std::unordered_map<std::string, std::optional<std::string>> by_window_class;  // lower case
  };
  void remember_icons(const std::vector<ListedApplication>& listed);
  void know_icons();

  ScanEnvironment env_;
  std::mutex sync_mutex_;
  std::unique_ptr<DesktopEntryCache> entries_;  // guarded by sync_mutex_
  std::mutex icons_mutex_;
  std::optional<KnownIcons> known_icons_;  // guarded by icons_mutex_
};

// Registers the ApplicationService; the icon cache is "icon_cache" in the
// data folder.
void install(host::ManagedState& registry, const host::InstallEnv& env);

// On a thread of its own that it does not wait for: starts the folder
// watcher and registers it as managed state; a failed start is logged and
// leaves the application without one.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::applications
