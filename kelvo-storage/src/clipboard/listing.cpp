// The read side: pages, search over the index, one item, source
// applications, counts and merged text.

#include <unordered_map>

#include "kelvo/base/utf8.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/clipboard_markup.h"
#include "rows.h"

namespace kelvo::storage::clipboard {

namespace {

// Error prefixes for list_rows: prepare also covers a failed case-fold registration, query covers
// a failed bind.
struct Texts {
  std::string_view prepare, query;
};

// Shared by the list queries here. It registers the case fold, prepares, binds in order and turns
// each row into an item. A row that list_row_to_item can't turn into an item is left out of the
// list without failing the call.
Result<std::vector<ClipboardListItem>> list_rows(Connection& connection, const std::string& sql,
                                                 const std::vector<detail::Param>& params,
                                                 DataKeyView key, Texts texts) {
  // Must come before prepare: SQLite resolves function names while it prepares a statement, so a
  // filter clause that uses a registered function would not compile otherwise.
  if (auto folding = detail::register_case_fold(connection); !folding)
    return Unexpected(database_error(texts.prepare, folding.error()));
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(texts.prepare, statement.error()));
  if (auto b = detail::bind_all(*statement, params); !b)
    return Unexpected(database_error(texts.query, b.error()));
  std::vector<ClipboardListItem> items;
  while (true) {
    auto row = statement->step();
    // The end of the rows and a failed step both end the loop, and the caller gets the items read
    // so far.
    if (!row || !*row) break;
    if (auto item = detail::list_row_to_item(*statement, key)) items.push_back(std::move(*item));
  }
  return items;
}

// Expects a query that may return more than limit rows: any surplus proves that another page
// exists. The surplus is cut off and the cursor names the last item kept, so list_older resumes
// right after it. With limit 2 and 3 rows, the second row becomes the cursor; with exactly 2 rows
// there is none.
std::optional<Cursor> cut_page(std::vector<ClipboardListItem>& items, std::uint32_t limit) {
  if (items.size() <= limit) return std::nullopt;
  items.resize(limit);
  // With a limit of zero the list is now empty, and back() on an empty vector is undefined.
  if (limit == 0) return std::nullopt;
  return Cursor{items.back().created_at, items.back().id};
}

// Folds each run of white space into one space and drops it at both ends: a space is only noted
// when seen and is written just before the next visible character. "  a \n b " gives "a b".
std::string one_line(std::string_view text) {
  std::string out;
  bool pending_space = false;
  std::size_t at = 0;
  while (at < text.size()) {
    auto cp = utf8::decode(text, at);
    // A byte that doesn't decode counts as one visible character and is copied as it is, so the
    // loop moves forward on invalid UTF-8 too.
    const std::size_t length = cp ? cp->length : 1;
    if (cp && utf8::is_white_space(cp->value)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

// The SQL number of the parameter added last. Call it right after adding the limit: if params
// holds two cursor values and then the limit, the clause reads "LIMIT ?3".
std::string limit_param(std::vector<detail::Param>& params) {
  return std::to_string(params.size());
}

}  // namespace

// Two separate statements. The total includes the favorites, so the other items number total minus
// favorites.
Result<ClipboardCount> count(Connection& connection) {
  auto total = connection.query_int64("SELECT COUNT(*) FROM clipboard_items");
  if (!total) return Unexpected(database_error("Failed to count clipboard items: ", total.error()));
  auto favorites =
      connection.query_int64("SELECT COUNT(*) FROM clipboard_items WHERE favorite = 1");
  if (!favorites)
    return Unexpected(database_error("Failed to count favorites: ", favorites.error()));
  return ClipboardCount{std::uint32_t(*total), std::uint32_t(*favorites)};
}

// The first page: all matching favorites without a limit, then the newest other items up to limit.
// Only the second list is paged, so the cursor comes from it alone, and list_older leaves
// favorites out to match. The same filter applies to both lists.
Result<InitialPage> list_initial(Connection& connection, std::uint32_t limit, DataKeyView key,
                                 const std::optional<ClipboardFilter>& filter) {
  InitialPage page;
  {
    std::string sql(detail::kListColumns);
    sql += " FROM clipboard_items WHERE favorite = 1";
    std::vector<detail::Param> params;
    detail::append_filter_clauses(sql, params, filter);
    sql += " ORDER BY created_at DESC, id DESC";
    auto rows = list_rows(connection, sql, params, key,
                          {"Failed to prepare favorites query: ", "Failed to query favorites: "});
    if (!rows) return Unexpected(std::move(rows).error());
    page.favorites = std::move(*rows);
  }
  std::string sql(detail::kListColumns);
  sql += " FROM clipboard_items WHERE favorite = 0";
  std::vector<detail::Param> params;
  detail::append_filter_clauses(sql, params, filter);
  // Added after the filter's values so that the limit is the last parameter, which limit_param
  // relies on. The count bound here is what lets cut_page detect a further page.
  params.emplace_back(detail::probe_count(limit));
  sql += " ORDER BY created_at DESC, id DESC LIMIT ?" + limit_param(params);
  auto rows = list_rows(connection, sql, params, key,
                        {"Failed to prepare recent query: ", "Failed to query recent: "});
  if (!rows) return Unexpected(std::move(rows).error());
  page.recent = std::move(*rows);
  page.next_cursor = cut_page(page.recent, limit);
  return page;
}

// Continues from a cursor by position in the sort order instead of by offset, so items added at
// the top meanwhile don't shift the page. The condition mirrors the ORDER BY: older times, or the
// same time with a smaller id. After cursor (100, "m"), rows (100, "k") and (99, "z") qualify, but
// (100, "m") and (100, "p") don't.
Result<OlderPage> list_older(Connection& connection, const Cursor& cursor, std::uint32_t limit,
                             DataKeyView key, const std::optional<ClipboardFilter>& filter) {
  std::string sql(detail::kListColumns);
  sql +=
      " FROM clipboard_items WHERE favorite = 0 AND (created_at < ?1 OR (created_at = ?1 AND id < "
      "?2))";
  // The two values must come first, as the SQL above names them ?1 and ?2. The time appears twice
  // in the condition but is bound once.
  std::vector<detail::Param> params{cursor.created_at, cursor.id};
  detail::append_filter_clauses(sql, params, filter);
  params.emplace_back(detail::probe_count(limit));
  sql += " ORDER BY created_at DESC, id DESC LIMIT ?" + limit_param(params);
  auto rows = list_rows(connection, sql, params, key,
                        {"Failed to prepare list_older query: ", "Failed to query list_older: "});
  if (!rows) return Unexpected(std::move(rows).error());
  OlderPage page{std::move(*rows), std::nullopt};
  page.next_cursor = cut_page(page.items, limit);
  return page;
}

// Three ways through: a blank query with an active filter is a plain filtered listing, a blank
// query without one finds nothing, and the rest goes to the index. The flag in the result tells
// whether the index could answer; it is false only while the index isn't ready and was needed or
// merely reported on.
Result<SearchResult> search(Connection& connection, ClipboardFts& fts, std::string_view query,
                            std::uint32_t limit, DataKeyView key,
                            const std::optional<ClipboardFilter>& filter) {
  const std::string_view trimmed = utf8::trim_white_space(query);
  const bool active = filter && filter->is_active();
  if (trimmed.empty()) {
    // Nothing to search for and nothing to filter by: no items, and the flag reports the state of
    // the index.
    if (!active) return SearchResult{{}, fts.is_ready()};
    std::string sql(detail::kListColumns);
    sql += " FROM clipboard_items WHERE 1=1";
    std::vector<detail::Param> params;
    detail::append_filter_clauses(sql, params, filter);
    // The limit is bound as it is, with no probe for a further row, because a search result
    // carries no cursor.
    params.emplace_back(std::int64_t(limit));
    sql += " ORDER BY favorite DESC, created_at DESC, id DESC LIMIT ?" + limit_param(params);
    auto rows = list_rows(connection, sql, params, key,
                          {"filtered search prepare: ", "filtered search query: "});
    if (!rows) return Unexpected(std::move(rows).error());
    // This listing doesn't touch the index, so it counts as ready whatever the index's state.
    return SearchResult{std::move(*rows), true};
  }
  if (!fts.is_ready()) return SearchResult{{}, false};
  if (limit == 0) return SearchResult{{}, true};

  std::string sql(detail::kListColumns);
  sql += " FROM clipboard_items WHERE id = ?1";
  // An empty placeholder for ?1, the id, which load overwrites for each hit. It has to be in place
  // before the filter's values are added, or their positions would not match.
  std::vector<detail::Param> params{std::string()};
  detail::append_filter_clauses(sql, params, filter);
  if (auto folding = detail::register_case_fold(connection); !folding)
    return Unexpected(database_error("search lookup prepare: ", folding.error()));
  auto lookup = connection.prepare(sql);
  if (!lookup) return Unexpected(database_error("search lookup prepare: ", lookup.error()));

  // Fetches one hit through the statement prepared above, which is used again for each id. An
  // empty result can mean that the row is gone, that the filter rejects it, that binding or
  // stepping failed, or that the row couldn't be turned into an item; the search treats these
  // alike and passes over the hit.
  auto load = [&](std::string_view id) -> std::optional<ClipboardListItem> {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    lookup->reset();
    params[0] = std::string(id);
    if (!detail::bind_all(*lookup, params)) return std::nullopt;
    auto row = lookup->step();
    if (!row || !*row) return std::nullopt;
    return detail::list_row_to_item(*lookup, key);
  };
  // With a filter, the index asks for each ranked hit in turn until the page
  // is full; the item loaded to answer is kept for the page.
  std::unordered_map<std::string, ClipboardListItem> loaded;
  // The callback is passed only for an active filter. Without one, the index picks the page alone
  // and the rows are loaded afterwards.
  auto hits = active ? fts.search_page(trimmed, limit, 0,
                                       [&](std::string_view id) {
                                         auto item = load(id);
                                         if (!item) return false;
                                         loaded.emplace(std::string(id), std::move(*item));
                                         return true;
                                       })
                     : fts.search_page(trimmed, limit, 0);
  if (!hits) return Unexpected(std::move(hits).error());
  SearchResult result{{}, true};
  // Items are added in the order of the hits, which keeps the index's ranking.
  for (const auto& hit : *hits) {
    std::optional<ClipboardListItem> item;
    if (auto it = loaded.find(hit.clip_id); it != loaded.end())
      item = std::move(it->second);
    else if (!active)
      item = load(hit.clip_id);
    // A hit without a usable row is dropped, so the result can hold fewer items than the index
    // returned.
    if (!item) continue;
    // The index's snippet replaces the item's own only if something visible is left once it is on
    // one line.
    if (auto line = one_line(hit.snippet); !line.empty()) item->snippet = std::move(line);
    result.items.push_back(std::move(*item));
  }
  return result;
}

// Keeps "not found" apart from failure: an unknown id is a success holding an empty optional,
// while a failed prepare, bind or step is an error that names the id.
Result<std::optional<ClipboardItem>> get_item(Connection& connection, std::string_view id,
                                              DataKeyView key) {
  auto fail = [&](const SqliteError& e) {
    return Unexpected(
        StorageError::database("Failed to get item " + std::string(id) + ": " + e.display()));
  };
  std::string sql(detail::kFullColumns);
  sql += " FROM clipboard_items WHERE id = ?1";
  auto statement = connection.prepare(sql);
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind(1, id); !b) return fail(b.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ClipboardItem>();
  auto item = detail::row_to_item(*statement, key);
  // The row exists but could not be read as an item, so this is reported as an error and not as a
  // missing id.
  if (!item) return fail(SqliteError{0, "Invalid column type Null"});
  return item;
}

// Groups items by the name in their source_app JSON and returns at most 50 groups, the largest
// first and ties by name. Items with no source, invalid JSON or a blank name are left out.
Result<std::vector<SourceAppSummary>> list_source_apps(Connection& connection) {
  // json_valid is tested because json_extract raises an error on malformed JSON. Each MAX picks
  // one non-null value per group on its own, so the bundle id and the icon may come from different
  // rows.
  auto statement = connection.prepare(
      "SELECT json_extract(source_app, '$.name') AS name, MAX(json_extract(source_app, "
      "'$.bundleId')), MAX(json_extract(source_app, '$.iconUrl')), COUNT(*) AS n FROM "
      "clipboard_items WHERE source_app IS NOT NULL AND json_valid(source_app) AND "
      "json_extract(source_app, '$.name') IS NOT NULL AND TRIM(json_extract(source_app, "
      "'$.name')) != '' GROUP BY name ORDER BY n DESC, name ASC LIMIT 50");
  if (!statement)
    return Unexpected(database_error("Failed to prepare list_source_apps: ", statement.error()));
  std::vector<SourceAppSummary> apps;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    // Column numbers follow the SELECT list: name, bundle id, icon, count.
    apps.push_back({statement->column_text(0), detail::optional_text(*statement, 1),
                    detail::optional_text(*statement, 2),
                    std::uint32_t(statement->column_int64(3))});
  }
  return apps;
}

// Joins the items' plain text with line breaks in the order of ids; an id given twice is merged
// twice. A failing lookup ends the whole call, so no partly merged text is returned.
Result<MergedText> get_merged_text(Connection& connection, const std::vector<std::string>& ids,
                                   DataKeyView key) {
  MergedText merged;
  bool first = true;
  for (const auto& id : ids) {
    auto item = get_item(connection, id, key);
    if (!item) return Unexpected(std::move(item).error());
    // An unknown id or an item without content is passed over and does not add to skipped_count,
    // which counts only items of other types.
    if (!*item || !(*item)->content) continue;
    const auto& found = **item;
    std::string piece;
    if (found.type == "text") {
      piece = *found.content;
    } else if (found.type == "html") {
      piece = strip_html(*found.content);
    } else if (found.type == "rtf") {
      piece = strip_rtf(*found.content);
    } else {
      ++merged.skipped_count;
      continue;
    }
    // Tracks whether a piece was added, not whether the text is empty, so an empty piece keeps its
    // line: "a", "" and "b" give "a\n\nb".
    if (!first) merged.text += '\n';
    merged.text += piece;
    first = false;
  }
  return merged;
}

}  // namespace kelvo::storage::clipboard
