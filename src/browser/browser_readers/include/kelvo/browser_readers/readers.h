#pragma once
// The history and bookmark readers of the three browser families. Each gives
// an empty list when its file is not there, else the whole list or one error
// text, never part of a list. History readers match the query literally and
// regardless of case in url and title, newest first, at most `limit` rows;
// live databases are read from the cache's copies.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/browser_readers/snapshot_cache.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_readers {

using browser_types::Bookmark;
using browser_types::BrowserId;
using browser_types::HistoryEntry;

template <class T>
using ReadResult = Expected<std::vector<T>, std::string>;

// The three epochs' conversions to Unix milliseconds.
// Decimal microseconds since 1601-01-01 as text; 0 and unreadable text give 0.
std::int64_t chromium_micros_to_unix_ms(std::string_view text);
std::int64_t chromium_micros_to_unix_ms(std::int64_t micros);
// Microseconds since 1970, the fraction dropped toward zero.
std::int64_t firefox_micros_to_unix_ms(std::int64_t micros);
// Seconds since 2001-01-01 (with a fraction); NaN counts as 0, the result saturates.
std::int64_t safari_seconds_to_unix_ms(double seconds);

// A Safari bookmark tree deeper than this is refused.
inline constexpr int kSafariMaxDepth = 128;

namespace chromium {
ReadResult<HistoryEntry> read_history_file(SnapshotCache& cache, const std::filesystem::path& file,
                                           const BrowserId& browser, std::string_view query,
                                           std::optional<std::uint32_t> limit);
ReadResult<Bookmark> read_bookmarks_file(const std::filesystem::path& file,
                                         const BrowserId& browser);
}  // namespace chromium

namespace firefox {
ReadResult<HistoryEntry> read_history_file(SnapshotCache& cache, const std::filesystem::path& file,
                                           const BrowserId& browser, std::string_view query,
                                           std::optional<std::uint32_t> limit);
// Bookmarks under the tags root are the tags' own entries, not bookmarks.
ReadResult<Bookmark> read_bookmarks_file(SnapshotCache& cache, const std::filesystem::path& file,
                                         const BrowserId& browser);
}  // namespace firefox

namespace safari {
ReadResult<HistoryEntry> read_history_file(SnapshotCache& cache, const std::filesystem::path& file,
                                           const BrowserId& browser, std::string_view query,
                                           std::optional<std::uint32_t> limit);
// Bookmarks.plist in binary or XML form, read in place.
ReadResult<Bookmark> read_bookmarks_file(const std::filesystem::path& file,
                                         const BrowserId& browser);
}  // namespace safari

}  // namespace kelvo::browser_readers
