#pragma once
// The history and bookmark side of the browser service: every discovered
// profile's files, read one profile after another. A profile that cannot be
// read is skipped (a debug line names it); the call fails only when every
// profile it tried failed. Built for one call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/browser/paths.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_readers {
class SnapshotCache;
}

namespace kelvo::browser {

using browser_types::Bookmark;
using browser_types::BrowserId;
using browser_types::HistoryEntry;

struct ListBookmarksFilter {
  std::optional<BrowserId> browser;  // only this profile
  std::optional<std::string> query;  // in the title, else in the URL, regardless of case
};

class BrowserService {
 public:
  BrowserService(BrowserHome home, browser_readers::SnapshotCache& snapshots)
      : home_(std::move(home)), snapshots_(snapshots) {}

  std::vector<BrowserId> list_available_browsers() const;
  // Newest first across profiles (a stable sort: equal times keep discovery
  // order), none older than `since_ms`, at most `limit`.
  Expected<std::vector<HistoryEntry>, std::string> search_history(
      std::string_view query, std::optional<std::int64_t> since_ms,
      std::optional<std::uint32_t> limit) const;
  Expected<std::vector<Bookmark>, std::string> list_bookmarks(
      const ListBookmarksFilter& filter) const;

 private:
  BrowserHome home_;
  browser_readers::SnapshotCache& snapshots_;
};

}  // namespace kelvo::browser
