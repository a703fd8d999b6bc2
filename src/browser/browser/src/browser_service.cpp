#include "kelvo/browser/browser_service.h"

#include <algorithm>
#include <iterator>

#include "discovery.h"
#include "kelvo/base/log.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/browser_readers/readers.h"

namespace kelvo::browser {

namespace {

constexpr std::string_view kLogSource = "kelvo::browser";

using browser_types::BrowserFamily;
namespace readers = browser_readers;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : "; ") + text;
  return out;
}

// Reads every profile `read` accepts, skipping those that fail.
template <class Record, class Read>
Expected<std::vector<Record>, std::string> gather(const std::vector<BrowserId>& profiles,
                                                  std::string_view what, Read&& read) {
  std::vector<Record> gathered;
  std::vector<std::string> failures;
  std::size_t tried = 0;
  for (const auto& profile : profiles) {
    std::optional<readers::ReadResult<Record>> result = read(profile);
    if (!result) continue;
    ++tried;
    if (!*result) {
      log_debug(kLogSource, "Skipping unreadable " + std::string(what) + " for " + profile.variant +
                                "/" + profile.profile_id + ": " + result->error());
      failures.push_back(std::move(*result).error());
      continue;
    }
    if (gathered.empty()) {
      gathered = std::move(**result);
    } else {
      gathered.insert(gathered.end(), std::make_move_iterator((*result)->begin()),
                      std::make_move_iterator((*result)->end()));
    }
  }
  if (tried > 0 && failures.size() == tried)
    return Unexpected("failed to read " + std::string(what) +
                      " from all discovered browsers: " + joined(failures));
  return gathered;
}

}  // namespace

std::vector<BrowserId> BrowserService::list_available_browsers() const {
  return BrowserScanner(home_).scan();
}

Expected<std::vector<HistoryEntry>, std::string> BrowserService::search_history(
    std::string_view query, std::optional<std::int64_t> since_ms,
    std::optional<std::uint32_t> limit) const {
  const auto read =
      [&](const BrowserId& profile) -> std::optional<readers::ReadResult<HistoryEntry>> {
    switch (profile.family) {
      case BrowserFamily::Chromium:
        return readers::chromium::read_history_file(
            snapshots_,
            chromium_user_data_root(home_, profile.variant) / profile.profile_id / "History",
            profile, query, limit);
      case BrowserFamily::Firefox:
        return readers::firefox::read_history_file(
            snapshots_,
            firefox_profiles_dir(home_, profile.variant) / profile.profile_id / "places.sqlite",
            profile, query, limit);
      case BrowserFamily::Safari:
        return readers::safari::read_history_file(snapshots_, safari_dir(home_) / "History.db",
                                                  profile, query, limit);
    }
    return std::nullopt;
  };
  KELVO_TRY(auto entries, gather<HistoryEntry>(list_available_browsers(), "history", read));
  if (since_ms) {
    std::erase_if(entries,
                  [&](const HistoryEntry& entry) { return entry.last_visit_at < *since_ms; });
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.last_visit_at > b.last_visit_at; });
  if (limit && entries.size() > *limit) entries.resize(*limit);
  return entries;
}

Expected<std::vector<Bookmark>, std::string> BrowserService::list_bookmarks(
    const ListBookmarksFilter& filter) const {
  const auto read = [&](const BrowserId& profile) -> std::optional<readers::ReadResult<Bookmark>> {
    if (filter.browser && *filter.browser != profile) return std::nullopt;
    switch (profile.family) {
      case BrowserFamily::Chromium:
        return readers::chromium::read_bookmarks_file(
            chromium_user_data_root(home_, profile.variant) / profile.profile_id / "Bookmarks",
            profile);
      case BrowserFamily::Firefox:
        return readers::firefox::read_bookmarks_file(
            snapshots_,
            firefox_profiles_dir(home_, profile.variant) / profile.profile_id / "places.sqlite",
            profile);
      case BrowserFamily::Safari:
        return readers::safari::read_bookmarks_file(safari_dir(home_) / "Bookmarks.plist", profile);
    }
    return std::nullopt;
  };
  KELVO_TRY(auto bookmarks, gather<Bookmark>(list_available_browsers(), "bookmarks", read));
  if (filter.query) {
    const std::string needle = lower_case(*filter.query);
    std::erase_if(bookmarks, [&](const Bookmark& bookmark) {
      return lower_case(bookmark.title).find(needle) == std::string::npos &&
             lower_case(bookmark.url).find(needle) == std::string::npos;
    });
  }
  return bookmarks;
}

}  // namespace kelvo::browser
