// The notes commands: thin calls of the stored notes with the data key and
// the notes index. Every successful write tells every
// window through "notes:changed", after the connection went back. Then the
// Markdown export and the sticky-note windows' commands.

#include <cmath>

#include "kelvo/base/json.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/notes/commands.h"
#include "kelvo/notes/note_records.h"
#include "kelvo/notes/notes.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/opener.h"
#include "kelvo/sticky_window/sticky_records.h"
#include "kelvo/sticky_window/sticky_window.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes_fts.h"

namespace kelvo::notes {

namespace {

namespace note_store = notes::records::rows;
namespace note_records = notes::records;
using note_records::DataStore;
using note_store::NotesFts;
using notes::emit_note_changed;
using notes::NoteChange;
using platform::KeystoreState;

// A found note, or null.
template <class T>
ipc::Answer<kelvo::Json> or_null(ipc::Answer<std::optional<T>> found) {
  // The outer layer is the call's success, the inner one whether a note was found. A missing note
  // is thus a normal answer of null, and just a storage failure becomes an error for the window.
  if (!found) return kelvo::Unexpected(std::move(found).error());
  return *found ? kelvo::Json(**found) : kelvo::Json(nullptr);
}

// Shared by note_find and note_backlinks, which hand the text on as it came and leave it to the
// store to tell an id from a title.
struct IdOrTitleArgs {
  std::string id_or_title;
};
KELVO_FIELDS(IdOrTitleArgs, id_or_title);

struct NoteSearchArgs {
  std::string query;
  // Passed to the search unclamped; the unsigned type is the one bound set here.
  std::uint32_t limit = 0;
};
KELVO_FIELDS(NoteSearchArgs, query, limit);

struct UpsertArgs {
  note_store::Note note;
};
KELVO_FIELDS(UpsertArgs, note);

// An absent optional stays distinct from an empty string or false on its way into NoteChanges, so
// "no title given" and "title set to empty" are two different requests.
struct NoteUpdateArgs {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<bool> pinned;
  double updated_at = 0;
};
KELVO_FIELDS(NoteUpdateArgs, id, title, body, pinned, updated_at);

// The data key is fetched from the key store for each call and handed on as bytes; nothing here
// keeps it between calls.
ipc::Answer<std::vector<note_store::Note>> note_get_all(DataStore& data, KeystoreState& keys) {
  return note_records::get_all(data, keys.data_key().bytes());
}

// An unknown id reaches the window as null through or_null, while note_export_markdown answers a
// not-found error for the same case.
ipc::Answer<kelvo::Json> note_get_by_id(ipc::IdArgs args, DataStore& data, KeystoreState& keys) {
  return or_null(note_records::get_by_id(data, keys.data_key().bytes(), args.id));
}

ipc::Answer<kelvo::Json> note_find(IdOrTitleArgs args, DataStore& data, KeystoreState& keys,
                                   NotesFts& fts) {
  return or_null(note_records::find(data, keys.data_key().bytes(), fts, args.id_or_title));
}

ipc::Answer<note_store::NoteSearchResult> note_search(NoteSearchArgs args, DataStore& data,
                                                      KeystoreState& keys, NotesFts& fts) {
  return note_records::search(data, keys.data_key().bytes(), fts, args.query, args.limit);
}

ipc::Answer<std::vector<note_store::Note>> note_backlinks(IdOrTitleArgs args, DataStore& data,
                                                          KeystoreState& keys, NotesFts& fts) {
  return note_records::backlinks(data, keys.data_key().bytes(), fts, args.id_or_title);
}

ipc::Answer<void> note_upsert(UpsertArgs args, ipc::Call& call, DataStore& data,
                              KeystoreState& keys, NotesFts& fts) {
  // The connection is borrowed and returned inside this call, so a window that reads the note on
  // hearing the event below does not compete with this command for it.
  auto written = note_records::upsert(data, keys.data_key().bytes(), fts, args.note);
  // The event carries the same type for a new note and for a changed one, so listeners have to
  // handle an id they have not seen before.
  if (written) emit_note_changed(call.managed_state(), args.note.id, NoteChange::Upsert);
  return written;
}

ipc::Answer<void> note_update(NoteUpdateArgs args, ipc::Call& call, DataStore& data,
                              KeystoreState& keys, NotesFts& fts) {
  // The braces fill NoteChanges by position. Title and body have the same type here, so swapping
  // them would still compile and would exchange the two texts.
  const note_store::NoteChanges changes{args.title, args.body, args.pinned, args.updated_at};
  auto written = note_records::update(data, keys.data_key().bytes(), fts, args.id, changes);
  // A partial update is announced as Upsert too: the event names just the id, and listeners must
  // read the note again to learn which fields changed.
  if (written) emit_note_changed(call.managed_state(), args.id, NoteChange::Upsert);
  return written;
}

// Needs no data key, unlike note_update: the pin is changed without handing the key to the store.
ipc::Answer<bool> note_toggle_pin(ipc::IdArgs args, ipc::Call& call, DataStore& data,
                                  NotesFts& fts) {
  auto pinned = note_records::toggle_pin(data, fts, args.id);
  // This tests whether the call succeeded, not the pin itself. Unpinning a note yields an answer
  // that holds false, and that still passes here and sends the event.
  if (pinned) emit_note_changed(call.managed_state(), args.id, NoteChange::Upsert);
  return pinned;
}

ipc::Answer<void> note_remove(ipc::IdArgs args, ipc::Call& call, DataStore& data, NotesFts& fts) {
  auto removed = note_records::remove(data, fts, args.id);
  // On failure the note is taken as still there, so its sticky window stays open and no window is
  // told of a deletion.
  if (!removed) return removed;
  // A sticky window that cannot be closed must not hide the removal.
  if (auto windows = call.managed_state().try_get<sticky_window::StickyWindows>())
    static_cast<void>(windows->close(args.id));
  // Sent after the attempt to close the sticky window, and also when that attempt failed or no
  // StickyWindows is registered, because the note is already gone from the store.
  emit_note_changed(call.managed_state(), args.id, NoteChange::Delete);
  return {};
}

// The chosen path, or null when the save dialog was cancelled.
ipc::Answer<kelvo::Json> note_export_markdown(ipc::IdArgs args, ipc::Call& call, DataStore& data,
                                              KeystoreState& keys, host::DialogPlugin& dialog) {
  // The opener is optional. Without one the export gets a null pointer and skips revealing the
  // file. The local must stay alive until export_markdown returns, since only a raw pointer is
  // passed.
  auto opener = call.managed_state().try_get<platform::Opener>();
  auto path =
      notes::export_markdown({data, keys.data_key().bytes(), dialog, opener.get()}, args.id);
  // Two layers again: first the error of a failed export, then the empty optional of a cancelled
  // one. Both have to be ruled out before the path is read.
  if (!path) return kelvo::Unexpected(std::move(path).error());
  if (!*path) return kelvo::Json(nullptr);
  return kelvo::Json((*path)->string());
}

struct NoteIdArgs {
  std::string note_id;
};
KELVO_FIELDS(NoteIdArgs, note_id);

// The window's place and size in one message, so that the four numbers are checked and saved
// together.
struct GeometryArgs {
  std::string note_id;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
KELVO_FIELDS(GeometryArgs, note_id, x, y, width, height);

ipc::Answer<std::string> sticky_new(sticky_window::StickyWindows& windows) {
  return windows.sticky_new();
}

ipc::Answer<void> sticky_open(NoteIdArgs args, sticky_window::StickyWindows& windows) {
  return windows.open(args.note_id);
}

// Here a failed close is answered to the caller, while note_remove drops the same error because
// the removal matters more there.
ipc::Answer<void> sticky_close(NoteIdArgs args, sticky_window::StickyWindows& windows) {
  return windows.close(args.note_id);
}

// Asks the stored records and not StickyWindows, so the answer does not depend on the window
// service. sticky_list works the same way.
ipc::Answer<bool> sticky_is_stuck(NoteIdArgs args, DataStore& data) {
  return sticky_window::is_stuck(data, args.note_id);
}

ipc::Answer<std::vector<sticky_window::StickyNote>> sticky_list(DataStore& data) {
  return sticky_window::list_stuck(data);
}

// A non-finite geometry would place the window nowhere at the next start.
ipc::Answer<void> sticky_save_geometry(GeometryArgs args, DataStore& data) {
  // All four values are checked before anything is saved. With x 10, y 20, a width of NaN and
  // height 200 the loop stops at the third value and the stored geometry stays as it was. Negative
  // coordinates are finite and pass.
  for (double value : {args.x, args.y, args.width, args.height})
    if (!std::isfinite(value))
      return kelvo::Unexpected(kelvo::AppError::validation("sticky geometry must be finite"));
  return sticky_window::save_geometry(data, args.note_id, args.x, args.y, args.width, args.height);
}

}  // namespace

// The strings are the names callers use, so renaming a function leaves them as they are, and a new
// command needs its own row to be reachable through this set. The export is the one Blocking
// entry: it waits for the user in the save dialog and then writes a file, which must not hold up
// the other commands.
const ipc::CommandSet kNotesCommands = {
    {"note_backlinks", ipc::Sync, ipc::bind<&note_backlinks>},
    {"note_find", ipc::Sync, ipc::bind<&note_find>},
    {"note_get_all", ipc::Sync, ipc::bind<&note_get_all>},
    {"note_get_by_id", ipc::Sync, ipc::bind<&note_get_by_id>},
    {"note_remove", ipc::Sync, ipc::bind<&note_remove>},
    {"note_search", ipc::Sync, ipc::bind<&note_search>},
    {"note_toggle_pin", ipc::Sync, ipc::bind<&note_toggle_pin>},
    {"note_update", ipc::Sync, ipc::bind<&note_update>},
    {"note_upsert", ipc::Sync, ipc::bind<&note_upsert>},
    {"sticky_close", ipc::Sync, ipc::bind<&sticky_close>},
    {"sticky_is_stuck", ipc::Sync, ipc::bind<&sticky_is_stuck>},
    {"sticky_list", ipc::Sync, ipc::bind<&sticky_list>},
    {"sticky_new", ipc::Sync, ipc::bind<&sticky_new>},
    {"sticky_open", ipc::Sync, ipc::bind<&sticky_open>},
    {"sticky_save_geometry", ipc::Sync, ipc::bind<&sticky_save_geometry>},
    {"note_export_markdown", ipc::Blocking, ipc::bind<&note_export_markdown>},
};

}  // namespace kelvo::notes
