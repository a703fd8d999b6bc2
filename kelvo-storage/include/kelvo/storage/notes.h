#pragma once
// The notes store over the table notes (see schema.h): plain functions on an
// open connection of the main database and the 32-byte data key. Titles and
// bodies cross this interface in plain text and are stored encrypted, so no
// SQL condition ever compares them: lookups by title load and decrypt.
//
// The `_with_fts` forms change the table, then the in-memory index and its
// lookup cache; an index failure after the table change is reported and
// repaired by the next fill. The plain writes reach neither: after one, the
// cache stops answering until a lookup has read the whole table again.
// A write never replaces a stored title or body that no longer decrypts
// (damaged, or sealed under another key): it fails with an Encryption error
// naming the note and keeps the ciphertext. Removal always works.

#include <cstddef>
#include <cstdint>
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

namespace kelvo::storage::notes {

class NotesFts;

using DataKeyView = std::span<const std::uint8_t, 32>;
template <class T>
using Result = Expected<T, StorageError>;

struct Note {
  std::string id;
  std::string title;
  std::string body;
  double created_at = 0;
  double updated_at = 0;
  bool pinned = false;
};
// As an argument: "pinned" may be absent or null; the note may also be the
// array of its fields in that order.
KELVO_FIELDS(Note, id, title, body, created_at, updated_at, pinned);
KELVO_FIELD_NULL_DEFAULTED(Note, pinned);
KELVO_FIELDS_ARRAY_FORM(Note);
void to_json(kelvo::Json& out, const Note& note);

struct NoteSearchResult {
  std::vector<Note> items;
  bool ready = false;  // "indexState": "ready" or "indexing"
};
void to_json(kelvo::Json& out, const NoteSearchResult& result);

// Pinned first, then newest updated_at; unreadable rows are skipped.
Result<std::vector<Note>> get_all(Connection& connection, DataKeyView key);
// The first `limit` notes of get_all. The order comes from columns kept in the
// clear, so only the notes returned are decrypted.
Result<std::vector<Note>> get_recent(Connection& connection, DataKeyView key, std::size_t limit);
Result<std::optional<Note>> get_by_id(Connection& connection, std::string_view id, DataKeyView key);
// The exact id, else the first note in get_all order whose title, trimmed and
// lower-cased (full Unicode mapping), equals the text treated the same way.
// Given the notes index, its cache nominates the notes to decrypt; without
// it every title is decrypted.
Result<std::optional<Note>> get_by_id_or_title(Connection& connection, std::string_view id_or_title,
                                               DataKeyView key);
Result<std::optional<Note>> get_by_id_or_title(Connection& connection, std::string_view id_or_title,
                                               DataKeyView key, NotesFts& fts);

// Titles and bodies that are not UTF-8 are refused (Validation) before
// anything is encrypted: they would read back as the empty text.
Result<void> upsert(Connection& connection, const Note& note, DataKeyView key);
Result<void> upsert_with_fts(Connection& connection, const Note& note, DataKeyView key,
                             NotesFts& fts);

struct NoteChanges {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<bool> pinned;
  double updated_at = 0;
};
// Sets updated_at and the given fields; an unknown id changes nothing.
Result<void> update(Connection& connection, std::string_view id, const NoteChanges& changes,
                    DataKeyView key);
Result<void> update_with_fts(Connection& connection, std::string_view id,
                             const NoteChanges& changes, DataKeyView key, NotesFts& fts);

// The new state; an unknown id fails ("Failed to read pinned: ").
Result<bool> toggle_pin(Connection& connection, std::string_view id);
Result<bool> toggle_pin_with_fts(Connection& connection, std::string_view id, NotesFts& fts);
Result<void> remove(Connection& connection, std::string_view id);
Result<void> remove_with_fts(Connection& connection, std::string_view id, NotesFts& fts);

// "indexing" with no items until the index is filled; then the index's ids in
// order, each loaded from the table (vanished notes skipped).
Result<NoteSearchResult> search(Connection& connection, NotesFts& fts, std::string_view query,
                                std::uint32_t limit, DataKeyView key);

// The trimmed contents of every [[link]] in the text, in order.
std::vector<std::string> extract_wikilinks(std::string_view text);
// Notes other than the target whose body links to the target's title, in
// get_all order. Given the notes index, as get_by_id_or_title.
Result<std::vector<Note>> backlinks(Connection& connection, std::string_view id_or_title,
                                    DataKeyView key);
Result<std::vector<Note>> backlinks(Connection& connection, std::string_view id_or_title,
                                    DataKeyView key, NotesFts& fts);

// "enc:v1:" texts are decrypted (the empty text when that fails); any other
// text is legacy plain text and returned unchanged.
std::string decrypt_field(std::string_view stored, DataKeyView key);

// The start-up fill: indexes every note of get_all and fills the lookup
// cache; never replaces what a write reached since it began. Writes nothing
// to disk. Reads on the caller's thread while a few threads decrypt and
// tokenise what was read.
Result<void> rebuild_from_disk(Connection& connection, NotesFts& fts, DataKeyView key);

}  // namespace kelvo::storage::notes
