// The values users chose for extension preferences: list, write, reset,
// export and import, each as its own task; writes and resets announce
// "kelvo:preferences-changed".

#include "kelvo/extension_data/preferences.h"

#include "kelvo/base/clock.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_data/commands.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::storage::extension_preferences {

// Stands in the row type's own namespace, apart from the argument structs below, which are
// declared in this area's.
KELVO_FIELDS(PreferenceRow, extension_id, command_id, key, value, is_encrypted, updated_at);

}  // namespace kelvo::storage::extension_preferences

namespace kelvo::extension_data {

namespace {

using extension_data::PreferenceRow;
using platform::KeystoreState;
using storage::DataStore;

constexpr std::string_view kChangedEvent = "kelvo:preferences-changed";
// The row shape shared by the get_all and export_all answers. A missing command id is written as
// null, so all six keys are present in each row.
kelvo::Json row_json(const PreferenceRow& row) {
  return {{"extensionId", row.extension_id},
          {"commandId", row.command_id ? kelvo::Json(*row.command_id) : kelvo::Json()},
          {"key", row.key},
          {"value", row.value},
          {"isEncrypted", row.is_encrypted},
          {"updatedAt", row.updated_at}};
}

kelvo::Json rows_json(const std::vector<PreferenceRow>& rows) {
  // Made an array explicitly, so that no rows gives [] and not null.
  kelvo::Json out = kelvo::Json::array();
  for (const auto& row : rows) out.push_back(row_json(row));
  return out;
}

// The rows of an import document, read strictly before anything is written:
// {"rows": [...]} or its array form [[...]], each row an object or the array
// of its six values; other keys are ignored.
struct PreferencesExport {
  std::vector<PreferenceRow> rows;
};
KELVO_FIELDS(PreferencesExport, rows);

// The argument is read as the document it is, with the document reader's
// texts; an empty command id is none.
Expected<PreferencesExport, std::string> read_preferences_export(const kelvo::Json& json) {
  // Skipping unknown keys lets a document with extra members still be read, and struct_arrays
  // admits the form where values are given by position.
  auto read = fields::read_parsed<PreferencesExport>(
      json, {.unknown_keys = fields::UnknownKeys::Skip, .struct_arrays = true});
  if (!read) return Unexpected(read.error().text());
  // Reduces "" and an absent id to one form, so a row for the extension itself is not stored under
  // an empty command id.
  for (PreferenceRow& row : read->rows) {
    if (row.command_id && row.command_id->empty()) row.command_id.reset();
  }
  return std::move(*read);
}
// Makes reading ImportArgs pass its payload through the function above, so a malformed document is
// refused before the import handler runs and the rows it sees are already normalised.
KELVO_VALUE_READER(PreferencesExport, read_preferences_export);

// Text of white space only counts as blank. The trimmed text is used for this test alone; the
// original is what gets passed on.
bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

Expected<void, AppError> check_extension_id(const std::string& extension_id) {
  if (is_blank(extension_id))
    return Unexpected(AppError::validation("extension_id cannot be empty"));
  return {};
}

// An absent command_id means the preference belongs to the extension and not to one of its
// commands.
struct SetPreferenceArgs {
  std::string extension_id;
  std::optional<std::string> command_id;
  std::string key;
  std::string value;
  bool is_encrypted = false;
};
KELVO_FIELDS(SetPreferenceArgs, extension_id, command_id, key, value, is_encrypted);

struct ImportArgs {
  PreferencesExport payload;
  std::string strategy;
};
KELVO_FIELDS(ImportArgs, payload, strategy);

// The data key is passed so that encrypted values come back decrypted in the answer.
ipc::Answer<kelvo::Json> extension_preferences_get_all(const ipc::ExtensionIdArgs& args,
                                                       DataStore& store,
                                                       const KeystoreState& keys) {
  auto rows = extension_data::preferences_of(store, args.extension_id, keys.data_key().bytes());
  if (!rows) return Unexpected(std::move(rows).error());
  return rows_json(*rows);
}

// Both checks come before the write, and the event comes after it, so a listener that reads the
// preferences again on the event finds the new value. The value itself is not checked and may be
// empty.
ipc::Answer<void> extension_preferences_set(ipc::Call& call, const SetPreferenceArgs& args,
                                            DataStore& store, const KeystoreState& keys) {
  if (auto valid = check_extension_id(args.extension_id); !valid) return valid;
  if (is_blank(args.key)) return Unexpected(AppError::validation("key cannot be empty"));
  auto written = extension_data::set_preference(store, SystemClock(), args.extension_id,
                                                args.command_id, args.key, args.value,
                                                args.is_encrypted, keys.data_key().bytes());
  // A failed write returns here without an event, as nothing changed.
  if (!written) return written;
  event_bridge::bridge_emit(call.managed_state(), kChangedEvent,
                            kelvo::Json{{"extensionId", args.extension_id}});
  return {};
}

// The number of values removed is dropped, and the event goes out even when it was zero.
ipc::Answer<void> extension_preferences_reset(ipc::Call& call, const ipc::ExtensionIdArgs& args,
                                              DataStore& store) {
  if (auto valid = check_extension_id(args.extension_id); !valid) return valid;
  auto cleared = extension_data::clear_preferences(store, args.extension_id);
  if (!cleared) return Unexpected(std::move(cleared).error());
  event_bridge::bridge_emit(call.managed_state(), kChangedEvent,
                            kelvo::Json{{"extensionId", args.extension_id}});
  return {};
}

// Needs no data key, because the rows are exported as stored. The "rows" wrapper matches what
// read_preferences_export accepts, so an export can be given back to the import command.
ipc::Answer<kelvo::Json> extension_preferences_export_all(DataStore& store) {
  auto rows = extension_data::export_preferences(store);
  if (!rows) return Unexpected(std::move(rows).error());
  return kelvo::Json{{"rows", rows_json(*rows)}};
}

ipc::Answer<kelvo::Json> extension_preferences_import_all(const ImportArgs& args, DataStore& store,
                                                          const KeystoreState& keys) {
  // The match is exact, so "Merge" is refused. With other words ruled out before the store is
  // touched, false in the `merge` argument below can only mean "replace".
  if (args.strategy != "replace" && args.strategy != "merge")
    return Unexpected(AppError::validation("Unknown import strategy: " + args.strategy));
  // The rows go over in one call because the import is all or nothing; calling it row by row would
  // leave part of them behind after a failure.
  auto counts = extension_data::import_preferences(
      store, SystemClock(), args.payload.rows, args.strategy == "merge", keys.data_key().bytes());
  if (!counts) return Unexpected(std::move(counts).error());
  return kelvo::Json{{"itemsAdded", counts->items_added},
                     {"itemsUpdated", counts->items_updated},
                     {"itemsSkipped", counts->items_skipped}};
}

}  // namespace

const ipc::CommandSet kExtensionPreferenceCommands = {
    {"extension_preferences_get_all", ipc::Blocking, ipc::bind<&extension_preferences_get_all>},
    {"extension_preferences_set", ipc::Blocking, ipc::bind<&extension_preferences_set>},
    {"extension_preferences_reset", ipc::Blocking, ipc::bind<&extension_preferences_reset>},
    {"extension_preferences_export_all", ipc::Blocking,
     ipc::bind<&extension_preferences_export_all>},
    {"extension_preferences_import_all", ipc::Blocking,
     ipc::bind<&extension_preferences_import_all>},
};

}  // namespace kelvo::extension_data
