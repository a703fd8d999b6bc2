#include <algorithm>
#include <unordered_set>

#include "database_copy.h"
#include "kelvo/browser_readers/readers.h"

namespace kelvo::browser_readers::firefox {

namespace {

constexpr std::string_view kTagsRootGuid = "tags________";

using storage::browser_files::PlacesFolder;
using Folders = std::unordered_map<std::int64_t, PlacesFolder>;

// The names from the outermost folder below the root down to `parent`;
// nothing when the bookmark sits under the tags root. A damaged database
// whose parents loop ends the path at the first folder met twice.
std::optional<std::vector<std::string>> folder_path(const Folders& folders, std::int64_t parent) {
  std::vector<std::string> path;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id = parent;;) {
    const auto folder = folders.find(id);
    if (folder == folders.end() || !seen.insert(id).second) break;
    if (folder->second.guid == kTagsRootGuid) return std::nullopt;
    if (!folder->second.parent || *folder->second.parent == 0) break;
    path.push_back(folder->second.title);
    id = *folder->second.parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

ReadResult<HistoryEntry> read_history_file(SnapshotCache& cache, const std::filesystem::path& file,
                                           const BrowserId& browser, std::string_view query,
                                           std::optional<std::uint32_t> limit) {
  if (!file_exists(file)) return std::vector<HistoryEntry>();
  KELVO_TRY(auto copy, open_database_copy(cache, file));
  KELVO_TRY(auto pages, storage::browser_files::firefox_pages(copy.db, query, limit));
  std::vector<HistoryEntry> entries;
  entries.reserve(pages.size());
  for (auto& page : pages) {
    entries.push_back(HistoryEntry{std::move(page.url), std::move(page.title), browser,
                                   firefox_micros_to_unix_ms(page.last_visit), page.visit_count});
  }
  return entries;
}

ReadResult<Bookmark> read_bookmarks_file(SnapshotCache& cache, const std::filesystem::path& file,
                                         const BrowserId& browser) {
  if (!file_exists(file)) return std::vector<Bookmark>();
  KELVO_TRY(auto copy, open_database_copy(cache, file));
  KELVO_TRY(const auto folders, storage::browser_files::firefox_folders(copy.db));
  KELVO_TRY(auto rows, storage::browser_files::firefox_bookmarks(copy.db));
  const std::string id_prefix = browser.variant + ":" + browser.profile_id + ":";
  std::vector<Bookmark> bookmarks;
  for (auto& row : rows) {
    auto path = folder_path(folders, row.parent);
    if (!path) continue;
    bookmarks.push_back(Bookmark{id_prefix + std::to_string(row.id), browser, std::move(row.title),
                                 std::move(row.url), std::move(*path),
                                 firefox_micros_to_unix_ms(row.date_added)});
  }
  return bookmarks;
}

}  // namespace kelvo::browser_readers::firefox
