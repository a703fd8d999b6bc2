#include <sqlite3.h>

#include <limits>
#include <memory>
#include <string>

#include "kelvo/base/lower_case.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/browser_files.h"

namespace kelvo::storage::browser_files {

namespace {

// One statement over a browser's rows, by the handle: the column checks
// need each value's own type, which the project's Statement does not show.
class Rows {
 public:
  static Read<Rows> prepare(Connection& db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), static_cast<int>(sql.size()), &stmt,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return Unexpected(std::string(sqlite3_errmsg(db.handle())));
    }
    return Rows(db.handle(), stmt);
  }

  Read<void> bind(int index, const std::string& text) {
    if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
      return Unexpected(std::string(sqlite3_errmsg(db_)));
    return {};
  }
  // True when a row is ready.
  Read<bool> step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Unexpected(std::string(sqlite3_errmsg(db_)));
  }

  int column_type(int index) const { return sqlite3_column_type(stmt_.get(), index); }
  std::int64_t column_int64(int index) const { return sqlite3_column_int64(stmt_.get(), index); }
  double column_double(int index) const { return sqlite3_column_double(stmt_.get(), index); }
  std::string column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
    const int size = sqlite3_column_bytes(stmt_.get(), index);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  Rows(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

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

Read<std::string> text_at(const Rows& row, int index) {
  const int type = row.column_type(index);
  if (type != SQLITE_TEXT)
    return Unexpected(column_fault(index, "expected text, found " + std::string(type_name(type))));
  std::string text = row.column_text(index);
  if (!utf8::is_valid(text)) return Unexpected(column_fault(index, "text is not valid UTF-8"));
  return text;
}

Read<std::int64_t> integer_at(const Rows& row, int index) {
  const int type = row.column_type(index);
  if (type != SQLITE_INTEGER)
    return Unexpected(
        column_fault(index, "expected an integer, found " + std::string(type_name(type))));
  return row.column_int64(index);
}

Read<std::uint32_t> count_at(const Rows& row, int index) {
  KELVO_TRY(const std::int64_t value, integer_at(row, index));
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    return Unexpected(column_fault(index, std::to_string(value) + " is out of range for u32"));
  return static_cast<std::uint32_t>(value);
}

Read<SafariTime> time_at(const Rows& row, int index) {
  const int type = row.column_type(index);
  if (type == SQLITE_FLOAT) return SafariTime(row.column_double(index));
  if (type == SQLITE_INTEGER) return SafariTime(row.column_int64(index));
  return Unexpected(column_fault(index, "expected a real, found " + std::string(type_name(type))));
}

std::string with_limit(std::string sql, std::optional<std::uint32_t> limit) {
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  return sql;
}

// The pages of `table` that pass `where`, newest by `time` first. With a
// limit the sort carries only each match's time and rowid, and the few rows
// it keeps are read afterwards: sorting whole rows (url and title) was most of
// a limited search's cost.
std::string newest_pages(std::string_view columns, std::string_view table, std::string_view where,
                         std::string_view time, std::optional<std::uint32_t> limit) {
  const std::string order = " ORDER BY " + std::string(time) + " DESC";
  if (!limit)
    return "SELECT " + std::string(columns) + " FROM " + std::string(table) + " WHERE " +
           std::string(where) + order;
  return "SELECT " + std::string(columns) + " FROM " + std::string(table) +
         " WHERE rowid IN (SELECT rowid FROM " + std::string(table) + " WHERE " +
         std::string(where) + order + " LIMIT " + std::to_string(*limit) + ")" + order;
}

// Runs `sql` with the lower-cased query as ?1 and reads every row; the first
// fault drops what was read.
template <class Row, class ReadRow>
Read<std::vector<Row>> read_all(Connection& db, const std::string& sql, std::string_view query,
                                ReadRow&& read_row) {
  KELVO_TRY(auto statement, Rows::prepare(db, sql));
  KELVO_TRY(statement.bind(1, kelvo::lower_case(query)));
  std::vector<Row> rows;
  while (true) {
    KELVO_TRY(const bool more, statement.step());
    if (!more) return rows;
    auto row = read_row(statement);
    if (!row) return Unexpected(std::move(row).error());
    rows.push_back(std::move(*row));
  }
}

template <class Time, class ReadTime>
Read<PageRow<Time>> page_at(const Rows& row, ReadTime&& read_time) {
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
  const std::string sql =
      newest_pages("url, title, visit_count, last_visit_time", "urls",
                   "(kelvo_contains(url, ?1) OR kelvo_contains(title, ?1)) AND hidden = 0",
                   "last_visit_time", limit);
  return read_all<PageRow<std::int64_t>>(
      db, sql, query, [](const Rows& row) { return page_at<std::int64_t>(row, integer_at); });
}

Read<std::vector<PageRow<std::int64_t>>> firefox_pages(Connection& db, std::string_view query,
                                                       std::optional<std::uint32_t> limit) {
  const std::string sql = newest_pages(
      "url, COALESCE(title, ''), visit_count, COALESCE(last_visit_date, 0)", "moz_places",
      "(kelvo_contains(url, ?1) OR kelvo_contains(COALESCE(title, ''), ?1)) AND hidden = 0",
      "last_visit_date", limit);
  return read_all<PageRow<std::int64_t>>(
      db, sql, query, [](const Rows& row) { return page_at<std::int64_t>(row, integer_at); });
}

Read<std::vector<PageRow<SafariTime>>> safari_pages(Connection& db, std::string_view query,
                                                    std::optional<std::uint32_t> limit) {
  const std::string sql = with_limit(
      "SELECT i.url, COALESCE(v.title, ''), i.visit_count, MAX(v.visit_time) "
      "FROM history_items i JOIN history_visits v ON v.history_item = i.id "
      "WHERE (kelvo_contains(i.url, ?1) OR kelvo_contains(COALESCE(v.title, ''), ?1)) "
      "GROUP BY i.id ORDER BY MAX(v.visit_time) DESC",
      limit);
  return read_all<PageRow<SafariTime>>(
      db, sql, query, [](const Rows& row) { return page_at<SafariTime>(row, time_at); });
}

Read<std::unordered_map<std::int64_t, PlacesFolder>> firefox_folders(Connection& db) {
  KELVO_TRY(auto statement,
            Rows::prepare(db,
                          "SELECT id, parent, COALESCE(title, ''), COALESCE(guid, '') "
                          "FROM moz_bookmarks WHERE type = 2"));
  std::unordered_map<std::int64_t, PlacesFolder> folders;
  while (true) {
    KELVO_TRY(const bool more, statement.step());
    if (!more) return folders;
    KELVO_TRY(const std::int64_t id, integer_at(statement, 0));
    PlacesFolder folder;
    if (statement.column_type(1) != SQLITE_NULL) {
      KELVO_TRY(folder.parent, integer_at(statement, 1));
    }
    KELVO_TRY(folder.title, text_at(statement, 2));
    KELVO_TRY(folder.guid, text_at(statement, 3));
    folders.insert_or_assign(id, std::move(folder));
  }
}

Read<std::vector<PlacesBookmark>> firefox_bookmarks(Connection& db) {
  KELVO_TRY(auto statement,
            Rows::prepare(db,
                          "SELECT b.id, b.fk, p.url, COALESCE(b.title, p.title, ''), "
                          "COALESCE(b.dateAdded, 0), b.parent FROM moz_bookmarks b "
                          "JOIN moz_places p ON p.id = b.fk WHERE b.type = 1"));
  std::vector<PlacesBookmark> bookmarks;
  while (true) {
    KELVO_TRY(const bool more, statement.step());
    if (!more) return bookmarks;
    PlacesBookmark bookmark;
    KELVO_TRY(bookmark.id, integer_at(statement, 0));
    KELVO_TRY(bookmark.url, text_at(statement, 2));
    KELVO_TRY(bookmark.title, text_at(statement, 3));
    KELVO_TRY(bookmark.date_added, integer_at(statement, 4));
    KELVO_TRY(bookmark.parent, integer_at(statement, 5));
    bookmarks.push_back(std::move(bookmark));
  }
}

}  // namespace kelvo::storage::browser_files
