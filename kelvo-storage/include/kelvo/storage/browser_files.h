#pragma once
// The rows of the browsers' own databases (Chromium's History, Firefox's
// places.sqlite, Safari's History.db), read from private copies of them.
// These files come from outside: a connection is read-only and hardened, a
// column that does not hold what its field needs fails the whole read, and
// the query is matched literally ("%", "_" and "\" are no wildcards) against
// url and title lower-cased by full Unicode lower-casing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::browser_files {

template <class T>
using Read = Expected<T, std::string>;

// The copy opened read-only alone: defensive, no trusted schema, no
// extensions, extended result codes, a busy time-out of 5000 ms, and the
// matching function the page queries use.
Read<Connection> open_copy(const std::filesystem::path& file);

// One page of a history, its time as the browser stores it.
template <class Time>
struct PageRow {
  std::string url;
  std::string title;
  std::uint32_t visit_count = 0;
  Time last_visit{};
};

// Chromium's urls: not hidden, newest first; microseconds since 1601.
Read<std::vector<PageRow<std::int64_t>>> chromium_pages(Connection& db, std::string_view query,
                                                        std::optional<std::uint32_t> limit);
// Firefox's moz_places: not hidden, newest first, never visited last;
// microseconds since 1970, 0 when never visited.
Read<std::vector<PageRow<std::int64_t>>> firefox_pages(Connection& db, std::string_view query,
                                                       std::optional<std::uint32_t> limit);
// Safari's pages with a matching visit, by their latest such visit, newest
// first: seconds since 2001 as the file holds them, a whole or a real number.
using SafariTime = std::variant<std::int64_t, double>;
Read<std::vector<PageRow<SafariTime>>> safari_pages(Connection& db, std::string_view query,
                                                    std::optional<std::uint32_t> limit);

struct PlacesFolder {
  std::optional<std::int64_t> parent;
  std::string title;
  std::string guid;
};
// Every folder of moz_bookmarks by its id.
Read<std::unordered_map<std::int64_t, PlacesFolder>> firefox_folders(Connection& db);

struct PlacesBookmark {
  std::int64_t id = 0;
  std::string url;
  std::string title;            // its own, else its page's, else empty
  std::int64_t date_added = 0;  // microseconds since 1970, 0 when unset
  std::int64_t parent = 0;
};
// The bookmarks of moz_bookmarks whose page exists, in the database's order.
Read<std::vector<PlacesBookmark>> firefox_bookmarks(Connection& db);

}  // namespace kelvo::storage::browser_files
