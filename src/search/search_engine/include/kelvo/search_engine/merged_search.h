#pragma once
// The launcher panel's per-keystroke search: the merged rows with aliases,
// the exact row of a typed path, file-index rows and running marks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/search/result.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/search_engine/typed_path_lookups.h"

namespace kelvo::aliases {
class AliasState;
}
namespace kelvo::host {
class TaskExecutor;
}
namespace kelvo::platform {
class AppPresenceQuery;
}

namespace kelvo::search_engine {

class DisabledApplications;
class FileIndexSource;
class RunningApplications;

inline constexpr std::uint32_t kDefaultMinResults = 20;

struct MergedSearchRequest {
  std::string query;
  std::vector<search::ExternalSearchResult> external_results;
  std::optional<std::uint32_t> min_results;  // none: 20
  std::optional<bool> include_files;         // none: false
};

// What one call reads; the optional services may be null.
struct MergedSearchServices {
  const SearchState& search;
  std::vector<std::string> disabled_extensions;  // ids of the extensions the user disabled
  const aliases::AliasState* aliases = nullptr;
  DisabledApplications* disabled_applications = nullptr;
  FileIndexSource* files = nullptr;
  std::shared_ptr<platform::AppPresenceQuery> presence;
};

// The clock, the home folder, the typed-path lookups and the running
// applications that every launcher search shares.
class LauncherSearch {
 public:
  struct Options {
    std::shared_ptr<const Clock> clock;
    host::TaskExecutor* blocking = nullptr;  // where presence snapshots are taken
    std::optional<std::filesystem::path> home;
    // Default: exact_path_row with the home folder.
    TypedPathLookups::Lookup lookup;
    std::size_t lookup_threads = 2;
    std::chrono::milliseconds lookup_wait{150};
  };
  explicit LauncherSearch(Options options);

  Expected<search::MergedSearchResponse, SearchError> merged_search(
      MergedSearchRequest request, const MergedSearchServices& services);

  search::WallSeconds now() const;
  const std::optional<std::filesystem::path>& home() const { return options_.home; }
  TypedPathLookups& lookups() { return lookups_; }

 private:
  Options options_;
  TypedPathLookups lookups_;
  std::shared_ptr<RunningApplications> running_;
};

}  // namespace kelvo::search_engine
