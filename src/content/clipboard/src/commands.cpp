// The clipboard history commands: thin calls of the stored history with the
// data key and the in-memory index, and the image cache.
// Image paths reach the front end only when they are the item's own cached
// file: a synced item's content could name any file, which the front end
// would then delete.

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"

#include "capture_checkpoint.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/clipboard/commands.h"
#include "kelvo/clipboard/history_records.h"
#include "kelvo/clipboard/image_cache.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::clipboard {

namespace {

namespace clip_store = clipboard::history::rows;
namespace clip_history = clipboard::history;
using clip_history::DataStore;
using clip_store::ClipboardFts;
using clipboard::ClipboardHistoryContext;
using platform::KeystoreState;

// Compares the path an item carries with the one path its id derives, as text after lexical
// normalisation and without touching the disk. For id "a1" the cache folder's "./a1.png" matches,
// while "b2.png" in the same folder gives nothing. An id that cached_image_path refuses has no
// expected path, so it gives nothing as well.
std::optional<std::string> own_image(const ClipboardHistoryContext& context,
                                     const std::optional<std::string>& path, std::string_view id) {
  if (!path) return std::nullopt;
  auto expected = clipboard::cached_image_path(context.data_dir, id);
  // The data_dir test is needed because an empty one still yields an expected path, a relative
  // one, which a relative path in an item could match.
  if (!expected || context.data_dir.empty() ||
      std::filesystem::path(*path).lexically_normal() != expected->lexically_normal())
    return std::nullopt;
  // The item's own spelling goes back, not the normalised form used for the comparison.
  return path;
}

// The limit goes down to the row functions as the page sent it; no command in this file caps it.
struct LimitArgs {
  std::uint32_t limit = 0;
  std::optional<clip_store::ClipboardFilter> filter;
};
KELVO_FIELDS(LimitArgs, limit, filter);

// The cursor is mandatory here, unlike in ExportArgs: the first page comes from
// clipboard_list_initial.
struct OlderArgs {
  clip_store::Cursor cursor;
  std::uint32_t limit = 0;
  std::optional<clip_store::ClipboardFilter> filter;
};
KELVO_FIELDS(OlderArgs, cursor, limit, filter);

struct ClipboardSearchArgs {
  std::string query;
  std::uint32_t limit = 0;
  std::optional<clip_store::ClipboardFilter> filter;
};
KELVO_FIELDS(ClipboardSearchArgs, query, limit, filter);

// The ids are handed on in the order the page sent them, with repeats left in.
struct IdsArgs {
  std::vector<std::string> ids;
};
KELVO_FIELDS(IdsArgs, ids);

// An item as a page sends it: its metadata and source app as JSON values,
// which the item keeps as compact text; also the array of its fields in order.
struct ClipboardItemArgument {
  std::string id;
  std::string type;
  std::optional<std::string> content;
  std::optional<std::string> preview;
  double created_at = 0;
  bool favorite = false;
  std::optional<kelvo::Json> metadata;
  std::optional<kelvo::Json> source_app;
  std::optional<std::vector<std::string>> redacted_kinds;
  std::optional<std::string> custom_title;
};
// The array form follows this order, so a field inserted in the middle would shift every later one
// for pages that send arrays.
KELVO_FIELDS(ClipboardItemArgument, id, type, content, preview, created_at, favorite, metadata,
             source_app, redacted_kinds, custom_title);
KELVO_FIELDS_ARRAY_FORM(ClipboardItemArgument);

// A missing value stays missing and does not become the JSON text "null".
std::optional<std::string> compact_text(const std::optional<kelvo::Json>& value) {
  if (!value) return std::nullopt;
  return kelvo::dump_lossy(*value);
}

// The initialiser is positional, so its order must match the fields of clip_store::ClipboardItem.
// Neighbours of the same type, such as content and preview, could be swapped and still compile.
// The argument is taken by value so that its strings can be moved out.
clip_store::ClipboardItem item_of(ClipboardItemArgument argument) {
  return {std::move(argument.id),
          std::move(argument.type),
          std::move(argument.content),
          std::move(argument.preview),
          argument.created_at,
          argument.favorite,
          compact_text(argument.metadata),
          compact_text(argument.source_app),
          std::move(argument.redacted_kinds),
          std::move(argument.custom_title)};
}

// Shared by local captures and synced items. A missing retention_ms is passed on as missing, not
// as zero.
struct ClipboardItemArgs {
  ClipboardItemArgument item;
  std::optional<double> retention_ms;
};
KELVO_FIELDS(ClipboardItemArgs, item, retention_ms);

// A missing title is distinct from an empty one and reaches the store call as such.
struct TitleArgs {
  std::string id;
  std::optional<std::string> title;
};
KELVO_FIELDS(TitleArgs, id, title);

// The cursor may be missing, so the same command can start an export and continue it.
struct ExportArgs {
  std::optional<clip_store::Cursor> cursor;
  std::uint32_t limit = 0;
};
KELVO_FIELDS(ExportArgs, cursor, limit);

// The id alone decides the name of the cached file; source_path only says which file to take, and
// adopt_image checks both.
struct AdoptArgs {
  std::string id;
  std::string source_path;
};
KELVO_FIELDS(AdoptArgs, id, source_path);

// Like the other commands that need the data key, this one asks the keystore for it on every call
// and keeps no copy here.
ipc::Answer<clip_store::InitialPage> clipboard_list_initial(LimitArgs args, DataStore& data,
                                                            KeystoreState& keys) {
  return clip_history::list_initial(data, keys.data_key().bytes(), args.limit, args.filter);
}

// Nothing here remembers the filter of an earlier page, so a page that scrolls through a filtered
// list has to send the filter with each request.
ipc::Answer<clip_store::OlderPage> clipboard_list_older(OlderArgs args, DataStore& data,
                                                        KeystoreState& keys) {
  return clip_history::list_older(data, keys.data_key().bytes(), args.cursor, args.limit,
                                  args.filter);
}

// Besides the store this takes the in-memory index, which the work from fts_fill_work fills from
// disk and then marks ready.
ipc::Answer<clip_store::SearchResult> clipboard_search(ClipboardSearchArgs args, DataStore& data,
                                                       KeystoreState& keys, ClipboardFts& fts) {
  return clip_history::search(data, keys.data_key().bytes(), fts, args.query, args.limit,
                              args.filter);
}

// Keeps two outcomes apart: a failed read is an error, while an item the store does not return is
// a successful answer of JSON null.
ipc::Answer<kelvo::Json> clipboard_get_item(ipc::IdArgs args, DataStore& data,
                                            KeystoreState& keys) {
  auto item = clip_history::get_item(data, keys.data_key().bytes(), args.id);
  if (!item) return kelvo::Unexpected(std::move(item).error());
  // The first dereference opens the answer, the second the optional inside it.
  return *item ? kelvo::Json(**item) : kelvo::Json(nullptr);
}

ipc::Answer<clip_store::MergedText> clipboard_get_merged_text(IdsArgs args, DataStore& data,
                                                              KeystoreState& keys) {
  return clip_history::get_merged_text(data, keys.data_key().bytes(), args.ids);
}

// Counting needs no data key, so the keystore parameter is left unnamed; the same holds for the
// source apps and the favourite toggle.
ipc::Answer<clip_store::ClipboardCount> clipboard_count(DataStore& data, KeystoreState&) {
  return clip_history::count(data);
}

ipc::Answer<std::vector<clip_store::SourceAppSummary>> clipboard_list_source_apps(DataStore& data,
                                                                                  KeystoreState&) {
  return clip_history::list_source_apps(data);
}

// Stores the item through the history layer, which takes the time and the icon extractor from the
// context, then tells the checkpoint, and last narrows the image path in the result to what the
// page may delete.
ipc::Answer<clip_store::CaptureResult> clipboard_record_capture(ClipboardItemArgs args,
                                                                DataStore& data,
                                                                KeystoreState& keys,
                                                                ClipboardFts& fts,
                                                                ClipboardHistoryContext& context) {
  auto result = clip_history::record_capture(data, keys.data_key().bytes(), fts, context,
                                             item_of(std::move(args.item)), args.retention_ms);
  // Only a capture that was stored reaches the checkpoint. The pointer is tested because a context
  // can exist without one.
  if (result && context.checkpoint) context.checkpoint->captured(data);
  // The path belongs to the item that was replaced, so it is checked against that item's id and
  // not the new one's: when "b2" replaces "a1", only the cached "a1.png" passes.
  if (result && result->replaced_id)
    result->replaced_image_path =
        own_image(context, result->replaced_image_path, *result->replaced_id);
  return result;
}

// The flag changes without the data key or the index, whereas a title change takes both.
ipc::Answer<bool> clipboard_toggle_favorite(ipc::IdArgs args, DataStore& data, KeystoreState&) {
  return clip_history::toggle_favorite(data, args.id);
}

ipc::Answer<void> clipboard_set_custom_title(TitleArgs args, DataStore& data, KeystoreState& keys,
                                             ClipboardFts& fts) {
  return clip_history::set_custom_title(data, keys.data_key().bytes(), fts, args.id, args.title);
}

// The item is deleted before its image path is examined, so a path that is not the item's own does
// not fail the command; it is only left out of the answer. The image file itself is not removed
// here.
ipc::Answer<kelvo::Json> clipboard_delete_item(ipc::IdArgs args, DataStore& data,
                                               KeystoreState& keys, ClipboardFts& fts,
                                               ClipboardHistoryContext& context) {
  auto path = clip_history::delete_item(data, keys.data_key().bytes(), fts, args.id);
  if (!path) return kelvo::Unexpected(std::move(path).error());
  const auto own = own_image(context, *path, args.id);
  // The key is present either way, with null when there is no path to report.
  return kelvo::Json{{"imageContentPath", own ? kelvo::Json(*own) : kelvo::Json()}};
}

// The removed paths come without their item ids, so own_image cannot be used. Each path is instead
// tested for lying directly in the cache folder, and the others are dropped from the answer,
// though their items are already cleared.
ipc::Answer<clip_store::ClearResult> clipboard_clear_non_favorites(
    DataStore& data, KeystoreState& keys, ClipboardFts& fts, ClipboardHistoryContext& context) {
  auto result = clip_history::clear_non_favorites(data, keys.data_key().bytes(), fts);
  if (!result) return result;
  std::vector<std::string> own;
  for (const auto& path : result->removed_image_paths)
    if (!context.data_dir.empty() && clipboard::is_cached_image(context.data_dir, path))
      own.push_back(path);
  result->removed_image_paths = std::move(own);
  return result;
}

ipc::Answer<clip_store::ExportPage> clipboard_export_for_sync(ExportArgs args, DataStore& data,
                                                              KeystoreState& keys) {
  return clip_history::export_for_sync(data, keys.data_key().bytes(), args.cursor, args.limit);
}

// Takes the same arguments as clipboard_record_capture, but does not notify the checkpoint and
// answers with a bool, so no image path of a synced item goes back to the page from here.
ipc::Answer<bool> clipboard_apply_synced(ClipboardItemArgs args, DataStore& data,
                                         KeystoreState& keys, ClipboardFts& fts,
                                         ClipboardHistoryContext& context) {
  return clip_history::apply_synced(data, keys.data_key().bytes(), fts, context,
                                    item_of(std::move(args.item)), args.retention_ms);
}

// Both reply with a plain JSON string on failure, as the front end expects.
kelvo::Expected<std::string, std::string> clipboard_adopt_image(AdoptArgs args,
                                                                ClipboardHistoryContext& context,
                                                                platform::Clipboard& system) {
  // With an empty data folder the cache path would be relative to the working directory, and
  // adopt_image does not test for that itself.
  if (context.data_dir.empty())
    return kelvo::Unexpected(std::string("app data dir unavailable: no data directory"));
  // The platform clipboard's image directory is the only folder a source may come from. The answer
  // is the file's new path in the cache.
  auto adopted =
      clipboard::adopt_image(context.data_dir, args.id, args.source_path, system.image_directory());
  if (!adopted) return kelvo::Unexpected(std::move(adopted).error());
  return adopted->string();
}

kelvo::Expected<void, std::string> clipboard_forget_image(ipc::PathArgs args,
                                                          ClipboardHistoryContext& context) {
  // Tested here because forget_image would otherwise compare against a relative cache folder and
  // could remove a file below the working directory.
  if (context.data_dir.empty())
    return kelvo::Unexpected(std::string("app data dir unavailable: no data directory"));
  return clipboard::forget_image(context.data_dir, args.path);
}

// The two strip commands work on their input alone and need no store, key or context.
std::string clipboard_strip_html(ipc::InputArgs args) {
  return clip_history::strip_html(args.input);
}
std::string clipboard_strip_rtf(ipc::InputArgs args) { return clip_history::strip_rtf(args.input); }

}  // namespace

// Binds the names the front end calls to the handlers above. The commands that use the DataStore
// are Sync, except clipboard_apply_synced, which is Blocking; the Async ones do not touch the
// store. A new command needs an entry here to be part of the set.
const ipc::CommandSet kClipboardCommands = {
    {"clipboard_clear_non_favorites", ipc::Sync, ipc::bind<&clipboard_clear_non_favorites>},
    {"clipboard_count", ipc::Sync, ipc::bind<&clipboard_count>},
    {"clipboard_delete_item", ipc::Sync, ipc::bind<&clipboard_delete_item>},
    {"clipboard_export_for_sync", ipc::Sync, ipc::bind<&clipboard_export_for_sync>},
    {"clipboard_get_item", ipc::Sync, ipc::bind<&clipboard_get_item>},
    {"clipboard_get_merged_text", ipc::Sync, ipc::bind<&clipboard_get_merged_text>},
    {"clipboard_list_initial", ipc::Sync, ipc::bind<&clipboard_list_initial>},
    {"clipboard_list_older", ipc::Sync, ipc::bind<&clipboard_list_older>},
    {"clipboard_list_source_apps", ipc::Sync, ipc::bind<&clipboard_list_source_apps>},
    {"clipboard_record_capture", ipc::Sync, ipc::bind<&clipboard_record_capture>},
    {"clipboard_search", ipc::Sync, ipc::bind<&clipboard_search>},
    {"clipboard_set_custom_title", ipc::Sync, ipc::bind<&clipboard_set_custom_title>},
    {"clipboard_toggle_favorite", ipc::Sync, ipc::bind<&clipboard_toggle_favorite>},
    {"clipboard_adopt_image", ipc::Async, ipc::bind<&clipboard_adopt_image>},
    {"clipboard_apply_synced", ipc::Blocking, ipc::bind<&clipboard_apply_synced>},
    {"clipboard_forget_image", ipc::Async, ipc::bind<&clipboard_forget_image>},
    {"clipboard_strip_html", ipc::Async, ipc::bind<&clipboard_strip_html>},
    {"clipboard_strip_rtf", ipc::Async, ipc::bind<&clipboard_strip_rtf>},
};

}  // namespace kelvo::clipboard
