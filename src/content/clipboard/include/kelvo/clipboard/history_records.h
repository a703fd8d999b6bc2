#pragma once
// The stored clipboard history, for the command files: each call takes one
// pooled connection of the main database, keeps the in-memory index in step
// where it writes, and answers storage errors as AppErrors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/clipboard_markup.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::clipboard {
struct ClipboardHistoryContext;
}

namespace kelvo::clipboard::history {

namespace rows = storage::clipboard;
using rows::ClipboardFts;
using rows::DataKeyView;
using storage::DataStore;

template <class T>
using Answer = Expected<T, AppError>;

Answer<rows::InitialPage> list_initial(const DataStore& store, DataKeyView key, std::uint32_t limit,
                                       const std::optional<rows::ClipboardFilter>& filter);
Answer<rows::OlderPage> list_older(const DataStore& store, DataKeyView key,
                                   const rows::Cursor& cursor, std::uint32_t limit,
                                   const std::optional<rows::ClipboardFilter>& filter);
Answer<rows::SearchResult> search(const DataStore& store, DataKeyView key, ClipboardFts& fts,
                                  std::string_view query, std::uint32_t limit,
                                  const std::optional<rows::ClipboardFilter>& filter);
Answer<std::optional<rows::ClipboardItem>> get_item(const DataStore& store, DataKeyView key,
                                                    std::string_view id);
Answer<rows::MergedText> get_merged_text(const DataStore& store, DataKeyView key,
                                         const std::vector<std::string>& ids);
Answer<rows::ClipboardCount> count(const DataStore& store);
Answer<std::vector<rows::SourceAppSummary>> list_source_apps(const DataStore& store);
Answer<rows::ExportPage> export_for_sync(const DataStore& store, DataKeyView key,
                                         const std::optional<rows::Cursor>& cursor,
                                         std::uint32_t limit);

// Retention and source-application icons come from `context`.
Answer<rows::CaptureResult> record_capture(const DataStore& store, DataKeyView key,
                                           ClipboardFts& fts,
                                           const ClipboardHistoryContext& context,
                                           const rows::ClipboardItem& item,
                                           std::optional<double> retention_ms);
Answer<bool> apply_synced(const DataStore& store, DataKeyView key, ClipboardFts& fts,
                          const ClipboardHistoryContext& context, const rows::ClipboardItem& item,
                          std::optional<double> retention_ms);
// Answers the new value.
Answer<bool> toggle_favorite(const DataStore& store, std::string_view id);
Answer<void> set_custom_title(const DataStore& store, DataKeyView key, ClipboardFts& fts,
                              std::string_view id, const std::optional<std::string>& title);
// Answers the image file the removed item had, if any.
Answer<std::optional<std::string>> delete_item(const DataStore& store, DataKeyView key,
                                               ClipboardFts& fts, std::string_view id);
Answer<rows::ClearResult> clear_non_favorites(const DataStore& store, DataKeyView key,
                                              ClipboardFts& fts);

// Stored HTML and RTF content as one line of plain text.
using rows::strip_html;
using rows::strip_rtf;

}  // namespace kelvo::clipboard::history
