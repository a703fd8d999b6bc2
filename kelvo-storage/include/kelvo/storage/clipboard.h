#pragma once
// The clipboard history store over the table clipboard_items (see schema.h):
// plain functions on an open connection of the main database and the 32-byte
// data key. Items cross this interface in plain text; content, preview and
// custom title are stored encrypted, and a keyed content hash recognises a
// repeated capture. Every row that leaves the table leaves a sync tombstone
// first. Cached image files are never deleted here: results name them so the
// caller can.
//
// The `_with_fts` forms change the table, then the in-memory index; an index
// failure after the table change is reported and repaired by the next fill.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::clipboard {

class ClipboardFts;

using DataKeyView = std::span<const std::uint8_t, 32>;
using ContentHash = std::array<std::uint8_t, 32>;
template <class T>
using Result = Expected<T, StorageError>;

inline constexpr std::string_view kImageCacheDirName = "clipboard_cache";
inline constexpr std::uintmax_t kImageFileLimit = 67'108'864;
inline constexpr double kDefaultRetentionMs = 7'776'000'000.0;
inline constexpr std::int64_t kMaxRows = 50'000;
inline constexpr std::string_view kTombstoneCategory = "clipboard";

// One history entry. `metadata` and `source_app` hold compact JSON text.
struct ClipboardItem {
  std::string id;
  std::string type;
  std::optional<std::string> content;
  std::optional<std::string> preview;
  double created_at = 0;
  bool favorite = false;
  std::optional<std::string> metadata;
  std::optional<std::string> source_app;
  std::optional<std::vector<std::string>> redacted_kinds;
  std::optional<std::string> custom_title;
};
void to_json(kelvo::Json& out, const ClipboardItem& item);

// A row of a list or search answer: an item without its content.
struct ClipboardListItem {
  std::string id;
  std::string type;
  std::optional<std::string> preview;
  double created_at = 0;
  bool favorite = false;
  std::optional<std::string> metadata;
  std::optional<std::string> source_app;
  std::optional<std::vector<std::string>> redacted_kinds;
  std::optional<std::string> custom_title;
  std::optional<std::string> snippet;
};
void to_json(kelvo::Json& out, const ClipboardListItem& item);

// As an argument, also the array of its fields in order.
struct Cursor {
  double created_at = 0;
  std::string id;
};
KELVO_FIELDS(Cursor, created_at, id);
KELVO_FIELDS_ARRAY_FORM(Cursor);
void to_json(kelvo::Json& out, const Cursor& cursor);

struct ClipboardFilter {
  std::optional<std::string> item_type;
  std::optional<std::string> source_app;
  std::optional<double> created_after;
  std::optional<double> created_before;
  bool is_active() const;
};
KELVO_FIELDS(ClipboardFilter, item_type, source_app, created_after, created_before);
KELVO_FIELDS_ARRAY_FORM(ClipboardFilter);

struct CaptureResult {
  std::string inserted_id;
  std::optional<std::string> replaced_id;
  std::optional<std::string> replaced_image_path;
  bool favorite = false;
  std::optional<std::string> custom_title;
  std::vector<std::string> evicted_ids;
};
KELVO_FIELDS(CaptureResult, inserted_id, replaced_id, replaced_image_path, favorite, custom_title,
             evicted_ids);
void to_json(kelvo::Json& out, const CaptureResult& result);

struct ClipboardCount {
  std::uint32_t total = 0;
  std::uint32_t favorites = 0;
};
KELVO_FIELDS(ClipboardCount, total, favorites);
void to_json(kelvo::Json& out, const ClipboardCount& count);

struct ClearResult {
  std::vector<std::string> removed_ids;
  std::vector<std::string> removed_image_paths;
};
KELVO_FIELDS(ClearResult, removed_ids, removed_image_paths);
void to_json(kelvo::Json& out, const ClearResult& result);

struct ExportPage {
  std::vector<ClipboardItem> items;
  std::optional<Cursor> next_cursor;
};
KELVO_FIELDS(ExportPage, items, next_cursor);
void to_json(kelvo::Json& out, const ExportPage& page);

struct InitialPage {
  std::vector<ClipboardListItem> favorites;
  std::vector<ClipboardListItem> recent;
  std::optional<Cursor> next_cursor;
};
KELVO_FIELDS(InitialPage, favorites, recent, next_cursor);
void to_json(kelvo::Json& out, const InitialPage& page);

struct OlderPage {
  std::vector<ClipboardListItem> items;
  std::optional<Cursor> next_cursor;
};
KELVO_FIELDS(OlderPage, items, next_cursor);
void to_json(kelvo::Json& out, const OlderPage& page);

struct SearchResult {
  std::vector<ClipboardListItem> items;
  bool ready = false;  // "indexState": "ready" or "indexing"
};
void to_json(kelvo::Json& out, const SearchResult& result);

struct SourceAppSummary {
  std::string name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> icon_url;
  std::uint32_t count = 0;
};
KELVO_FIELDS(SourceAppSummary, name, bundle_id, icon_url, count);
void to_json(kelvo::Json& out, const SourceAppSummary& summary);

struct MergedText {
  std::string text;
  std::uint32_t skipped_count = 0;
};
KELVO_FIELDS(MergedText, text, skipped_count);
void to_json(kelvo::Json& out, const MergedText& merged);

// Maps an application's path and the icon cache directory to an icon reference.
struct IconContext {
  std::filesystem::path cache_dir;
  std::function<std::optional<std::string>(const std::string& app_path,
                                           const std::filesystem::path& cache_dir)>
      extract;
};

// --- the hash ---

// The file's bytes when `path` itself (not followed) is a regular file of at
// most kImageFileLimit bytes that did not change size while read.
std::optional<std::vector<std::uint8_t>> read_regular_file_bounded(
    const std::filesystem::path& path);
// HMAC-SHA-256 over type, "\n" and the content (an image: its cached file,
// which must be "<id>.png" directly in a "clipboard_cache" directory).
std::optional<ContentHash> compute_content_hash(std::string_view type,
                                                const std::optional<std::string>& content,
                                                std::string_view id, DataKeyView key);

// --- capture, removal, retention ---

// Records one capture in one transaction: the duplicate's removal, the new
// row, the retention clean-up and their tombstones commit together.
// `now_ms` is the wall clock in milliseconds since the epoch.
Result<CaptureResult> record_capture(Connection& connection, const ClipboardItem& item,
                                     const IconContext* icons, DataKeyView key,
                                     std::optional<double> retention_ms, double now_ms);
Result<CaptureResult> record_capture_with_fts(Connection& connection, const ClipboardItem& item,
                                              const IconContext* icons, DataKeyView key,
                                              ClipboardFts& fts, std::optional<double> retention_ms,
                                              double now_ms);
// Copies what captures left in the write-ahead log back into the database,
// waiting for no reader or writer (a passive checkpoint).
Result<void> checkpoint_captures(Connection& connection);
Result<std::optional<ClipboardItem>> find_duplicate_with_hash(
    Connection& connection, std::string_view type, const std::optional<ContentHash>& hash,
    std::string_view id, DataKeyView key);
Result<void> add_item_with_hash(Connection& connection, const ClipboardItem& item,
                                const std::optional<ContentHash>& hash, DataKeyView key);
// Age evictions (non-favourites older than now - retention) first, then the
// oldest rows beyond `max_rows`.
Result<std::vector<std::string>> cleanup(Connection& connection, std::int64_t max_rows,
                                         double retention_ms, double now_ms);
Result<void> delete_and_tombstone(Connection& connection, std::string_view id);
// The image path of a removed image row.
Result<std::optional<std::string>> delete_item(Connection& connection, std::string_view id,
                                               DataKeyView key);

// --- changes and the sync exchange ---

Result<std::optional<std::string>> delete_item_with_fts(Connection& connection, std::string_view id,
                                                        DataKeyView key, ClipboardFts& fts);
Result<bool> toggle_favorite(Connection& connection, std::string_view id);
Result<void> set_custom_title(Connection& connection, std::string_view id,
                              const std::optional<std::string>& title, DataKeyView key);
Result<void> set_custom_title_with_fts(Connection& connection, std::string_view id,
                                       const std::optional<std::string>& title, DataKeyView key,
                                       ClipboardFts& fts);
Result<ClearResult> clear_non_favorites(Connection& connection, DataKeyView key);
Result<ClearResult> clear_non_favorites_with_fts(Connection& connection, DataKeyView key,
                                                 ClipboardFts& fts);
Result<bool> apply_synced_item(Connection& connection, const ClipboardItem& item, DataKeyView key,
                               std::optional<double> retention_ms, double now_ms);
Result<bool> apply_synced_item_with_fts(Connection& connection, const ClipboardItem& item,
                                        DataKeyView key, ClipboardFts& fts,
                                        std::optional<double> retention_ms, double now_ms);
Result<ExportPage> export_for_sync(Connection& connection, const std::optional<Cursor>& cursor,
                                   std::uint32_t limit, DataKeyView key);

// --- reading ---

Result<ClipboardCount> count(Connection& connection);
Result<InitialPage> list_initial(Connection& connection, std::uint32_t limit, DataKeyView key,
                                 const std::optional<ClipboardFilter>& filter);
Result<OlderPage> list_older(Connection& connection, const Cursor& cursor, std::uint32_t limit,
                             DataKeyView key, const std::optional<ClipboardFilter>& filter);
Result<SearchResult> search(Connection& connection, ClipboardFts& fts, std::string_view query,
                            std::uint32_t limit, DataKeyView key,
                            const std::optional<ClipboardFilter>& filter);
Result<std::optional<ClipboardItem>> get_item(Connection& connection, std::string_view id,
                                              DataKeyView key);
Result<std::vector<SourceAppSummary>> list_source_apps(Connection& connection);
// Text items as they are, HTML and RTF as plain text, joined by "\n"; other
// types are counted as skipped.
Result<MergedText> get_merged_text(Connection& connection, const std::vector<std::string>& ids,
                                   DataKeyView key);

// Decryption that never fails: legacy plain text passes, a bad ciphertext is absent.
std::optional<std::string> decrypt_opt(const std::optional<std::string>& stored, DataKeyView key);
std::optional<std::vector<std::string>> decode_redacted_kinds(
    const std::optional<std::string>& stored);

}  // namespace kelvo::storage::clipboard
