#include <variant>

#include "database_copy.h"
#include "kelvo/browser_readers/readers.h"

namespace kelvo::browser_readers::safari {

ReadResult<HistoryEntry> read_history_file(SnapshotCache& cache, const std::filesystem::path& file,
                                           const BrowserId& browser, std::string_view query,
                                           std::optional<std::uint32_t> limit) {
  if (!file_exists(file)) return std::vector<HistoryEntry>();
  KELVO_TRY(auto copy, open_database_copy(cache, file));
  KELVO_TRY(auto pages, storage::browser_files::safari_pages(copy.db, query, limit));
  std::vector<HistoryEntry> entries;
  entries.reserve(pages.size());
  for (auto& page : pages) {
    // A whole number is that many seconds.
    const double seconds =
        std::visit([](auto value) { return static_cast<double>(value); }, page.last_visit);
    entries.push_back(HistoryEntry{std::move(page.url), std::move(page.title), browser,
                                   safari_seconds_to_unix_ms(seconds), page.visit_count});
  }
  return entries;
}

}  // namespace kelvo::browser_readers::safari
