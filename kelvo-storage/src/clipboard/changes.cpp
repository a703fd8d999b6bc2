// Changes the user asks for (delete, favourite, title, clear) and the two
// sides of the exchange with cloud sync.

#include "kelvo/base/utf8.h"
#include "kelvo/storage/clipboard_fts.h"
#include "rows.h"

namespace kelvo::storage::clipboard {

namespace {

// Passes on the same four texts as record_capture_with_fts, so an entry reads alike whichever path
// wrote it. The item must hold decrypted text.
Result<void> index_item(ClipboardFts& fts, const ClipboardItem& item) {
  return fts.upsert_full(item.id, item.preview, item.content,
                         extract_source_app_text(item.source_app), item.custom_title);
}

}  // namespace

// The row goes before its index entry, so a failed deletion leaves the entry in place. The
// returned path names an image file that is not removed here.
Result<std::optional<std::string>> delete_item_with_fts(Connection& connection, std::string_view id,
                                                        DataKeyView key, ClipboardFts& fts) {
  auto path = delete_item(connection, id, key);
  if (!path) return path;
  if (auto removed = fts.remove(id); !removed) return Unexpected(std::move(removed).error());
  return path;
}

// 1 - favorite turns 0 into 1 and 1 into 0 in a single statement, and the new value is then read
// back. For an unknown id the update succeeds on no rows; it is the read that fails, with "Query
// returned no rows".
Result<bool> toggle_favorite(Connection& connection, std::string_view id) {
  {
    constexpr std::string_view kPrefix = "Failed to toggle favorite: ";
    auto update =
        connection.prepare("UPDATE clipboard_items SET favorite = 1 - favorite WHERE id = ?1");
    if (!update) return Unexpected(database_error(kPrefix, update.error()));
    if (auto b = update->bind(1, id); !b) return Unexpected(database_error(kPrefix, b.error()));
    if (auto done = update->step(); !done) return Unexpected(database_error(kPrefix, done.error()));
  }
  constexpr std::string_view kPrefix = "Failed to read favorite: ";
  auto read = connection.prepare("SELECT favorite FROM clipboard_items WHERE id = ?1");
  if (!read) return Unexpected(database_error(kPrefix, read.error()));
  if (auto b = read->bind(1, id); !b) return Unexpected(database_error(kPrefix, b.error()));
  auto row = read->step();
  if (!row) return Unexpected(database_error(kPrefix, row.error()));
  if (!*row) return Unexpected(database_error(kPrefix, SqliteError{0, "Query returned no rows"}));
  return read->column_int64(0) != 0;
}

// White space is trimmed first: "  Notes " is stored as "Notes", while "   " counts as no title,
// just as nullopt does. add_item_with_hash, by contrast, keeps the stored title when it gets an
// empty one, so taking a title away has to go through here.
Result<void> set_custom_title(Connection& connection, std::string_view id,
                              const std::optional<std::string>& title, DataKeyView key) {
  std::optional<std::string> trimmed;
  if (title) {
    const auto t = utf8::trim_white_space(*title);
    if (!t.empty()) trimmed.emplace(t);
  }
  auto stored = detail::encrypt_opt(trimmed, key);
  if (!stored) return Unexpected(std::move(stored).error());
  constexpr std::string_view kPrefix = "Failed to set custom title: ";
  auto update = connection.prepare("UPDATE clipboard_items SET custom_title = ?1 WHERE id = ?2");
  if (!update) return Unexpected(database_error(kPrefix, update.error()));
  auto b1 = *stored ? update->bind(1, std::string_view(**stored)) : update->bind_null(1);
  if (!b1) return Unexpected(database_error(kPrefix, b1.error()));
  if (auto b = update->bind(2, id); !b) return Unexpected(database_error(kPrefix, b.error()));
  if (auto done = update->step(); !done) return Unexpected(database_error(kPrefix, done.error()));
  return {};
}

// The index takes all four texts of an entry at once, so the whole item is read back after the
// update; this also picks up the trimmed title. An id without a row leaves nothing to index and is
// no error.
Result<void> set_custom_title_with_fts(Connection& connection, std::string_view id,
                                       const std::optional<std::string>& title, DataKeyView key,
                                       ClipboardFts& fts) {
  if (auto set = set_custom_title(connection, id, title, key); !set) return set;
  auto item = get_item(connection, id, key);
  if (!item) return Unexpected(std::move(item).error());
  if (!*item) return {};
  return index_item(fts, **item);
}

// The rows are copied out before the first deletion, so the scan does not run over a table that is
// changing. Image paths are decrypted from that copy and returned, as the files are not removed
// here.
Result<ClearResult> clear_non_favorites(Connection& connection, DataKeyView key) {
  struct Row {
    std::string id, type;
    std::optional<std::string> content;
  };
  std::vector<Row> rows;
  {
    auto read =
        connection.prepare("SELECT id, item_type, content FROM clipboard_items WHERE favorite = 0");
    if (!read) return Unexpected(database_error("clear_non_favorites prepare: ", read.error()));
    while (true) {
      auto row = read->step();
      if (!row || !*row) break;
      if (read->column_is_null(0) || read->column_is_null(1)) continue;
      rows.push_back({read->column_text(0), read->column_text(1), detail::optional_text(*read, 2)});
    }
  }
  ClearResult result;
  for (const auto& row : rows) {
    if (row.type == "image")
      if (auto path = decrypt_opt(row.content, key)) result.removed_image_paths.push_back(*path);
    if (auto removed = delete_and_tombstone(connection, row.id); !removed)
      return Unexpected(std::move(removed).error());
    result.removed_ids.push_back(row.id);
  }
  return result;
}

Result<ClearResult> clear_non_favorites_with_fts(Connection& connection, DataKeyView key,
                                                 ClipboardFts& fts) {
  auto result = clear_non_favorites(connection, key);
  if (!result) return result;
  if (auto removed = fts.remove_many(result->removed_ids); !removed)
    return Unexpected(std::move(removed).error());
  return result;
}

Result<bool> apply_synced_item(Connection& connection, const ClipboardItem& item, DataKeyView key,
                               std::optional<double> retention_ms, double now_ms) {
  // The cutoff is the one cleanup uses, so an old item is not stored only to be evicted at the
  // next capture. With now_ms 1000 and retention_ms 400, one from 599 is refused with false unless
  // it is a favourite.
  if (!item.favorite &&
      item.created_at < std::max(now_ms, 0.0) - retention_ms.value_or(kDefaultRetentionMs))
    return false;
  const auto hash = compute_content_hash(item.type, item.content, item.id, key);
  if (auto added = add_item_with_hash(connection, item, hash, key); !added)
    return Unexpected(std::move(added).error());
  return true;
}

Result<bool> apply_synced_item_with_fts(Connection& connection, const ClipboardItem& item,
                                        DataKeyView key, ClipboardFts& fts,
                                        std::optional<double> retention_ms, double now_ms) {
  auto stored = apply_synced_item(connection, item, key, retention_ms, now_ms);
  // An item refused for its age must not be indexed either, or a search could find an entry
  // without a row.
  if (!stored || !*stored) return stored;
  if (auto indexed = index_item(fts, item); !indexed) return Unexpected(std::move(indexed).error());
  return true;
}

// Pages run from newest to oldest, with id breaking ties. The cursor asks for rows strictly after
// the last one given: after (20, "b") come (20, "a") and then (10, "z"). Comparing created_at
// alone would skip rows that share it.
Result<ExportPage> export_for_sync(Connection& connection, const std::optional<Cursor>& cursor,
                                   std::uint32_t limit, DataKeyView key) {
  std::string sql(detail::kFullColumns);
  sql += " FROM clipboard_items";
  sql += cursor ? " WHERE (created_at < ?1 OR (created_at = ?1 AND id < ?2)) ORDER BY created_at "
                  "DESC, id DESC LIMIT ?3"
                : " ORDER BY created_at DESC, id DESC LIMIT ?1";
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error("export_for_sync prepare: ", statement.error()));
  std::vector<detail::Param> params;
  if (cursor) {
    params.emplace_back(cursor->created_at);
    params.emplace_back(cursor->id);
  }
  params.emplace_back(detail::probe_count(limit));
  if (auto b = detail::bind_all(*statement, params); !b)
    return Unexpected(database_error("export_for_sync query: ", b.error()));
  ExportPage page;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (auto item = detail::row_to_item(*statement, key)) page.items.push_back(std::move(*item));
  }
  // More rows than the limit show that another page exists. The surplus is dropped and the cursor
  // names the last row kept, so the next page starts right after it. With limit 0 no row is left
  // to name, so there is no cursor.
  if (page.items.size() > limit) {
    page.items.resize(limit);
    if (limit > 0) page.next_cursor = Cursor{page.items.back().created_at, page.items.back().id};
  }
  return page;
}

}  // namespace kelvo::storage::clipboard
