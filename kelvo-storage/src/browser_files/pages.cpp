#include <sqlite3.h>

#include <limits>
#include <string>

#include "kelvo/base/utf8.h"
#include "kelvo/storage/browser_files.h"

namespace kelvo::storage::browser_files {

namespace {

std::string column_fault(int index, std::string_view what) {
  return "invalid value in column " + std::to_string(index) + ": " + std::string(what);
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

Read<std::string> text_at(const Statement& row, int index) {
  const int type = row.column_type(index);
  if (type != SQLITE_TEXT)
    return Unexpected(column_fault(index, "expected text, found " + std::string(type_name(type))));
  std::string text = row.column_text(index);
  if (!utf8::is_valid(text)) return Unexpected(column_fault(index, "text is not valid UTF-8"));
  return text;
}

Read<std::int64_t> integer_at(const Statement& row, int index) {
  const int type = row.column_type(index);
  if (type != SQLITE_INTEGER)
    return Unexpected(
        column_fault(index, "expected an integer, found " + std::string(type_name(type))));
  return row.column_int64(index);
}

Read<std::uint32_t> count_at(const Statement& row, int index) {
  KELVO_TRY(const std::int64_t value, integer_at(row, index));
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    return Unexpected(column_fault(index, std::to_string(value) + " is out of range for u32"));
  return static_cast<std::uint32_t>(value);
}

Read<SafariTime> time_at(const Statement& row, int index) {
  const int type = row.column_type(index);
  if (type == SQLITE_FLOAT) return SafariTime(row.column_double(index));
  if (type == SQLITE_INTEGER) return SafariTime(row.column_int64(index));
  return Unexpected(column_fault(index, "expected a real, found " + std::string(type_name(type))));
}

std::string with_limit(std::string sql, std::optional<std::uint32_t> limit) {
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  return sql;
}

// Runs `sql` with the query's pattern as ?1 and reads every row; the first
// fault drops what was read.
template <class Row, class ReadRow>
Read<std::vector<Row>> read_all(Connection& db, const std::string& sql, std::string_view query,
                                ReadRow&& read_row) {
  auto statement = db.prepare(sql);
  if (!statement) return Unexpected(statement.error().message);
  if (auto bound = statement->bind(1, std::string_view(like_pattern(query))); !bound)
    return Unexpected(bound.error().message);
  std::vector<Row> rows;
  while (true) {
    auto more = statement->step();
    if (!more) return Unexpected(more.error().message);
    if (!*more) return rows;
    auto row = read_row(*statement);
    if (!row) return Unexpected(std::move(row).error());
    rows.push_back(std::move(*row));
  }
}

template <class Time, class ReadTime>
Read<PageRow<Time>> page_at(const Statement& row, ReadTime&& read_time) {
  PageRow<Time> page;
  KELVO_TRY(page.url, text_at(row, 0));
  if (row.column_type(1) != SQLITE_NULL) {
    KELVO_TRY(page.title, text_at(row, 1));
  }
  KELVO_TRY(page.visit_count, count_at(row, 2));
  KELVO_TRY(page.last_visit, read_time(row, 3));
  return page;
}

}  // namespace

Read<std::vector<PageRow<std::int64_t>>> chromium_pages(Connection& db, std::string_view query,
                                                       std::optional<std::uint32_t> limit) {
  const std::string sql = with_limit(
      "SELECT url, title, visit_count, last_visit_time FROM urls "
      "WHERE (kelvo_lower(url) LIKE ?1 ESCAPE '\\' OR kelvo_lower(title) LIKE ?1 ESCAPE '\\') "
      "AND hidden = 0 ORDER BY last_visit_time DESC",
      limit);
  return read_all<PageRow<std::int64_t>>(db, sql, query, [](const Statement& row) {
    return page_at<std::int64_t>(row, integer_at);
  });
}

Read<std::vector<PageRow<std::int64_t>>> firefox_pages(Connection& db, std::string_view query,
                                                      std::optional<std::uint32_t> limit) {
  const std::string sql = with_limit(
      "SELECT url, COALESCE(title, ''), visit_count, COALESCE(last_visit_date, 0) FROM moz_places "
      "WHERE (kelvo_lower(url) LIKE ?1 ESCAPE '\\' "
      "OR kelvo_lower(COALESCE(title, '')) LIKE ?1 ESCAPE '\\') "
      "AND hidden = 0 ORDER BY last_visit_date DESC",
      limit);
  return read_all<PageRow<std::int64_t>>(db, sql, query, [](const Statement& row) {
    return page_at<std::int64_t>(row, integer_at);
  });
}

Read<std::vector<PageRow<SafariTime>>> safari_pages(Connection& db, std::string_view query,
                                                   std::optional<std::uint32_t> limit) {
  const std::string sql = with_limit(
      "SELECT i.url, COALESCE(v.title, ''), i.visit_count, MAX(v.visit_time) "
      "FROM history_items i JOIN history_visits v ON v.history_item = i.id "
      "WHERE (kelvo_lower(i.url) LIKE ?1 ESCAPE '\\' "
      "OR kelvo_lower(COALESCE(v.title, '')) LIKE ?1 ESCAPE '\\') "
      "GROUP BY i.id ORDER BY MAX(v.visit_time) DESC",
      limit);
  return read_all<PageRow<SafariTime>>(db, sql, query, [](const Statement& row) {
    return page_at<SafariTime>(row, time_at);
  });
}

Read<std::unordered_map<std::int64_t, PlacesFolder>> firefox_folders(Connection& db) {
  auto statement =
      db.prepare("SELECT id, parent, COALESCE(title, ''), COALESCE(guid, '') FROM moz_bookmarks "
                 "WHERE type = 2");
  if (!statement) return Unexpected(statement.error().message);
  std::unordered_map<std::int64_t, PlacesFolder> folders;
  while (true) {
    auto more = statement->step();
    if (!more) return Unexpected(more.error().message);
    if (!*more) return folders;
    KELVO_TRY(const std::int64_t id, integer_at(*statement, 0));
    PlacesFolder folder;
    if (statement->column_type(1) != SQLITE_NULL) {
      KELVO_TRY(folder.parent, integer_at(*statement, 1));
    }
    KELVO_TRY(folder.title, text_at(*statement, 2));
    KELVO_TRY(folder.guid, text_at(*statement, 3));
    folders.insert_or_assign(id, std::move(folder));
  }
}

Read<std::vector<PlacesBookmark>> firefox_bookmarks(Connection& db) {
  auto statement = db.prepare(
      "SELECT b.id, b.fk, p.url, COALESCE(b.title, p.title, ''), COALESCE(b.dateAdded, 0), "
      "b.parent FROM moz_bookmarks b JOIN moz_places p ON p.id = b.fk WHERE b.type = 1");
  if (!statement) return Unexpected(statement.error().message);
  std::vector<PlacesBookmark> bookmarks;
  while (true) {
    auto more = statement->step();
    if (!more) return Unexpected(more.error().message);
    if (!*more) return bookmarks;
    PlacesBookmark bookmark;
    KELVO_TRY(bookmark.id, integer_at(*statement, 0));
    KELVO_TRY(bookmark.url, text_at(*statement, 2));
    KELVO_TRY(bookmark.title, text_at(*statement, 3));
    KELVO_TRY(bookmark.date_added, integer_at(*statement, 4));
    KELVO_TRY(bookmark.parent, integer_at(*statement, 5));
    bookmarks.push_back(std::move(bookmark));
  }
}

}  // namespace kelvo::storage::browser_files
