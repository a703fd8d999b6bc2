/*
 * Runs each history operation on a connection obtained from the DataStore: a function here wraps
 * one call of the rows layer in a lambda, and on_connection hands back that call's answer or the
 * failure. Nothing is kept between calls; key, index and context come in from the caller each
 * time. Captures, synced items, title changes and deletions go through the "_with_fts" row
 * functions, which receive the index together with the connection, while toggling a favourite does
 * not. Image paths in the results are passed up unchecked, and the command layer filters them.
 */
#include "kelvo/clipboard/history_records.h"

#include "kelvo/clipboard/clipboard.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::clipboard::history {

using storage::Connection;
using storage::on_connection;

Answer<rows::InitialPage> list_initial(const DataStore& store, DataKeyView key, std::uint32_t limit,
                                       const std::optional<rows::ClipboardFilter>& filter) {
  // Capturing by reference works because the lambda's result is the return value, so it has run
  // before the arguments go out of scope.
  return on_connection(store,
                       [&](Connection& c) { return rows::list_initial(c, limit, key, filter); });
}

Answer<rows::OlderPage> list_older(const DataStore& store, DataKeyView key,
                                   const rows::Cursor& cursor, std::uint32_t limit,
                                   const std::optional<rows::ClipboardFilter>& filter) {
  return on_connection(
      store, [&](Connection& c) { return rows::list_older(c, cursor, limit, key, filter); });
}

// The index is passed beside the connection because the row search takes both, together with the
// key and the filter.
Answer<rows::SearchResult> search(const DataStore& store, DataKeyView key, ClipboardFts& fts,
                                  std::string_view query, std::uint32_t limit,
                                  const std::optional<rows::ClipboardFilter>& filter) {
  return on_connection(
      store, [&](Connection& c) { return rows::search(c, fts, query, limit, key, filter); });
}

// An empty optional inside a successful answer means that no item came back; a failed connection
// or read is the error side.
Answer<std::optional<rows::ClipboardItem>> get_item(const DataStore& store, DataKeyView key,
                                                    std::string_view id) {
  return on_connection(store, [&](Connection& c) { return rows::get_item(c, id, key); });
}

Answer<rows::MergedText> get_merged_text(const DataStore& store, DataKeyView key,
                                         const std::vector<std::string>& ids) {
  return on_connection(store, [&](Connection& c) { return rows::get_merged_text(c, ids, key); });
}

// No key is taken, so this count cannot depend on decrypted content.
Answer<rows::ClipboardCount> count(const DataStore& store) {
  return on_connection(store, [](Connection& c) { return rows::count(c); });
}

Answer<std::vector<rows::SourceAppSummary>> list_source_apps(const DataStore& store) {
  return on_connection(store, [](Connection& c) { return rows::list_source_apps(c); });
}

Answer<rows::ExportPage> export_for_sync(const DataStore& store, DataKeyView key,
                                         const std::optional<rows::Cursor>& cursor,
                                         std::uint32_t limit) {
  return on_connection(store,
                       [&](Connection& c) { return rows::export_for_sync(c, cursor, limit, key); });
}

// The context supplies what the rows layer does not know: the icon extractor and the current time.
Answer<rows::CaptureResult> record_capture(const DataStore& store, DataKeyView key,
                                           ClipboardFts& fts,
                                           const ClipboardHistoryContext& context,
                                           const rows::ClipboardItem& item,
                                           std::optional<double> retention_ms) {
  return on_connection(store, [&](Connection& c) {
    // icon_context() may be null, when there is no data folder or no extractor yet. The time is
    // read once the connection is held, so a wait for the connection does not make the capture
    // look older.
    return rows::record_capture_with_fts(c, item, context.icon_context(), key, fts, retention_ms,
                                         context.now_ms());
  });
}

// The context serves only for the time here; unlike for a local capture, no icon context is handed
// on.
Answer<bool> apply_synced(const DataStore& store, DataKeyView key, ClipboardFts& fts,
                          const ClipboardHistoryContext& context, const rows::ClipboardItem& item,
                          std::optional<double> retention_ms) {
  return on_connection(store, [&](Connection& c) {
    return rows::apply_synced_item_with_fts(c, item, key, fts, retention_ms, context.now_ms());
  });
}

Answer<bool> toggle_favorite(const DataStore& store, std::string_view id) {
  return on_connection(store, [&](Connection& c) { return rows::toggle_favorite(c, id); });
}

// A missing title is passed through as it is, and the row function decides what it means.
Answer<void> set_custom_title(const DataStore& store, DataKeyView key, ClipboardFts& fts,
                              std::string_view id, const std::optional<std::string>& title) {
  return on_connection(store, [&](Connection& c) {
    return rows::set_custom_title_with_fts(c, id, title, key, fts);
  });
}

// The optional in the answer is the deleted item's image path, still as stored;
// clipboard_delete_item compares it with the item's own cache file before a page sees it.
Answer<std::optional<std::string>> delete_item(const DataStore& store, DataKeyView key,
                                               ClipboardFts& fts, std::string_view id) {
  return on_connection(store,
                       [&](Connection& c) { return rows::delete_item_with_fts(c, id, key, fts); });
}

Answer<rows::ClearResult> clear_non_favorites(const DataStore& store, DataKeyView key,
                                              ClipboardFts& fts) {
  return on_connection(
      store, [&](Connection& c) { return rows::clear_non_favorites_with_fts(c, key, fts); });
}

}  // namespace kelvo::clipboard::history
