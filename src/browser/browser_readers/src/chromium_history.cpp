#include "database_copy.h"
#include "kelvo/browser_readers/readers.h"

namespace kelvo::browser_readers::chromium {

ReadResult<HistoryEntry> read_history_file(SnapshotCache& cache, const std::filesystem::path& file,
                                           const BrowserId& browser, std::string_view query,
                                           std::optional<std::uint32_t> limit) {
  if (!file_exists(file)) return std::vector<HistoryEntry>();
  KELVO_TRY(auto copy, open_database_copy(cache, file));
  KELVO_TRY(auto pages, storage::browser_files::chromium_pages(copy.db, query, limit));
  std::vector<HistoryEntry> entries;
  entries.reserve(pages.size());
  for (auto& page : pages) {
    entries.push_back(HistoryEntry{std::move(page.url), std::move(page.title), browser,
                                   chromium_micros_to_unix_ms(page.last_visit), page.visit_count});
  }
  return entries;
}

}  // namespace kelvo::browser_readers::chromium
