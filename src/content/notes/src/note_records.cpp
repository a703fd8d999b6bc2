/*
 * Runs each note operation on a connection borrowed for just that call. Every function wraps one
 * row function in a lambda and gives it to on_connection, whose result it returns unchanged. The
 * lambdas capture by reference, which holds because the result is needed before the function
 * returns. No state is kept here.
 */
#include "kelvo/notes/note_records.h"

#include "kelvo/storage/notes_fts.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::notes::records {

using storage::Connection;
using storage::on_connection;

Answer<std::vector<Note>> get_all(const DataStore& store, DataKeyView key) {
  return on_connection(store, [&](Connection& c) { return rows::get_all(c, key); });
}

Answer<std::vector<Note>> get_recent(const DataStore& store, DataKeyView key, std::size_t limit) {
  // The limit goes down to the row function instead of cutting a full list here, so notes beyond
  // it need not be loaded.
  return on_connection(store, [&](Connection& c) { return rows::get_recent(c, key, limit); });
}

Answer<std::optional<Note>> get_by_id(const DataStore& store, DataKeyView key,
                                      std::string_view id) {
  // The row functions take the id before the key, the reverse of the order in this interface.
  return on_connection(store, [&](Connection& c) { return rows::get_by_id(c, id, key); });
}

Answer<std::optional<Note>> find(const DataStore& store, DataKeyView key, NotesFts& fts,
                                 std::string_view id_or_title) {
  // Needs the index besides the key, unlike get_by_id, because the text may be a title.
  return on_connection(
      store, [&](Connection& c) { return rows::get_by_id_or_title(c, id_or_title, key, fts); });
}

Answer<rows::NoteSearchResult> search(const DataStore& store, DataKeyView key, NotesFts& fts,
                                      std::string_view query, std::uint32_t limit) {
  return on_connection(store,
                       [&](Connection& c) { return rows::search(c, fts, query, limit, key); });
}

Answer<std::vector<Note>> backlinks(const DataStore& store, DataKeyView key, NotesFts& fts,
                                    std::string_view id_or_title) {
  return on_connection(store,
                       [&](Connection& c) { return rows::backlinks(c, id_or_title, key, fts); });
}

Answer<void> upsert(const DataStore& store, DataKeyView key, NotesFts& fts, const Note& note) {
  // Connection and index go into the same row call, so that the stored note and its index entry
  // change together. A write added here should pass the index too, or searches would miss it.
  return on_connection(store,
                       [&](Connection& c) { return rows::upsert_with_fts(c, note, key, fts); });
}

Answer<void> update(const DataStore& store, DataKeyView key, NotesFts& fts, std::string_view id,
                    const rows::NoteChanges& changes) {
  return on_connection(
      store, [&](Connection& c) { return rows::update_with_fts(c, id, changes, key, fts); });
}

Answer<bool> toggle_pin(const DataStore& store, NotesFts& fts, std::string_view id) {
  // Neither this nor remove takes the key.
  return on_connection(store, [&](Connection& c) { return rows::toggle_pin_with_fts(c, id, fts); });
}

Answer<void> remove(const DataStore& store, NotesFts& fts, std::string_view id) {
  return on_connection(store, [&](Connection& c) { return rows::remove_with_fts(c, id, fts); });
}

}  // namespace kelvo::notes::records
