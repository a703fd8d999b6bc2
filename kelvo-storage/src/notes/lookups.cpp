// Lookups by title and backlinks: the plain forms decrypt every note; the
// forms given the notes index ask its cache for candidates and decrypt only
// those, checking each exactly.

#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"
#include "note_cache.h"
#include "rows.h"

namespace kelvo::storage::notes {

namespace {

using Ids = std::vector<std::string>;

// Both sides are compared as lookup keys, so `wanted` must already have been through lookup_key.
bool links_to(const Note& note, const std::string& wanted) {
  for (const auto& link : extract_wikilinks(note.body))
    if (lookup_key(link) == wanted) return true;
  return false;
}

// In get_all's order and over its rows, but only titles are decrypted until
// one matches.
Result<std::optional<Note>> first_titled(Connection& connection, const std::string& wanted,
                                         DataKeyView key) {
  // Loads all rows still encrypted; a body is decrypted only for the note that matches.
  auto all = rows::read_all_sealed(connection);
  if (!all) return Unexpected(std::move(all).error());
  for (auto& sealed : *all)
    if (lookup_key(decrypt_field(sealed.title, key)) == wanted) {
      sealed.title = decrypt_field(sealed.title, key);
      sealed.body = decrypt_field(sealed.body, key);
      return std::optional<Note>(std::move(sealed));
    }
  return std::optional<Note>();
}

// Every note except the target whose body links to `wanted`, in list order.
std::vector<Note> linking_notes(std::vector<Note> all, const std::string& target_id,
                                const std::string& wanted) {
  // Takes the notes by value so that matches can be moved out instead of copied.
  std::vector<Note> linking;
  for (auto& note : all)
    if (note.id != target_id && links_to(note, wanted)) linking.push_back(std::move(note));
  return linking;
}

// The cache's answer, after taking a snapshot of the table when it is not
// current; nothing when it still is not (another snapshot is being taken).
template <class Query>
Result<std::optional<Ids>> from_cache(Connection& connection, NotesFts& fts, DataKeyView key,
                                      Query query) {
  // A current cache answers here without reading the table. An empty list is still an answer,
  // distinct from no answer.
  if (auto ids = query(fts.cache())) return ids;
  // Opened before the table is read, so that a write arriving during the read counts as newer than
  // the copy and is kept.
  auto snapshot = fts.cache().begin_snapshot();
  if (!snapshot) return std::optional<Ids>();
  auto all = get_all(connection, key);
  if (!all) {
    // Gives the snapshot up so that a failed read doesn't leave it pending.
    fts.cache().abandon(*snapshot);
    return Unexpected(std::move(all).error());
  }
  fts.cache().install(*snapshot, cache_entries(*all));
  return query(fts.cache());
}

}  // namespace

Result<std::optional<Note>> get_by_id_or_title(Connection& connection, std::string_view id_or_title,
                                               DataKeyView key) {
  auto exact = get_by_id(connection, id_or_title, key);
  // An error and a found note both end the search here, so an id takes precedence over another
  // note's identical title.
  if (!exact || *exact) return exact;
  return first_titled(connection, lookup_key(id_or_title), key);
}

Result<std::optional<Note>> get_by_id_or_title(Connection& connection, std::string_view id_or_title,
                                               DataKeyView key, NotesFts& fts) {
  auto exact = get_by_id(connection, id_or_title, key);
  if (!exact || *exact) return exact;
  // Normalised once and used twice: its hash selects candidates, and the full key then confirms
  // them.
  const auto wanted = lookup_key(id_or_title);
  auto candidates = from_cache(connection, fts, key, [&](const NoteCache& cache) {
    return cache.with_title(key_hash(wanted));
  });
  if (!candidates) return Unexpected(std::move(candidates).error());
  // No answer from the cache means scanning the table, not that the note is missing.
  if (!*candidates) return first_titled(connection, wanted, key);
  auto loader = rows::NoteLoader::prepare(connection);
  if (!loader) return Unexpected(std::move(loader).error());
  for (const auto& id : **candidates) {
    auto note = loader->load(id, key);
    // Returns on a load error or a confirmed title. Two titles can share a hash, so a candidate
    // with another title is passed over, as is one whose row is gone.
    if (!note || (*note && lookup_key((*note)->title) == wanted)) return note;
  }
  return std::optional<Note>();
}

// A target that doesn't exist gives an empty list, not an error.
Result<std::vector<Note>> backlinks(Connection& connection, std::string_view id_or_title,
                                    DataKeyView key) {
  auto target = get_by_id_or_title(connection, id_or_title, key);
  if (!target) return Unexpected(std::move(target).error());
  if (!*target) return std::vector<Note>();
  const auto wanted = lookup_key((*target)->title);
  // A title that reduces to an empty key would match links that reduce to one too, so such a note
  // is given no backlinks.
  if (wanted.empty()) return std::vector<Note>();
  auto all = get_all(connection, key);
  if (!all) return Unexpected(std::move(all).error());
  return linking_notes(std::move(*all), (*target)->id, wanted);
}

// Gives the same kind of result as the plain form, but normally decrypts only the target and the
// notes the cache proposes.
Result<std::vector<Note>> backlinks(Connection& connection, std::string_view id_or_title,
                                    DataKeyView key, NotesFts& fts) {
  auto target = get_by_id_or_title(connection, id_or_title, key, fts);
  if (!target) return Unexpected(std::move(target).error());
  if (!*target) return std::vector<Note>();
  const auto wanted = lookup_key((*target)->title);
  if (wanted.empty()) return std::vector<Note>();
  // The cache may propose notes that don't link to the target, so each one's body is checked
  // below.
  auto candidates = from_cache(connection, fts, key, [&](const NoteCache& cache) {
    return cache.maybe_linking_to(key_hash(wanted));
  });
  if (!candidates) return Unexpected(std::move(candidates).error());
  // Without a usable cache, falls back to decrypting every note, as the plain form does.
  if (!*candidates) {
    auto all = get_all(connection, key);
    if (!all) return Unexpected(std::move(all).error());
    return linking_notes(std::move(*all), (*target)->id, wanted);
  }
  auto loader = rows::NoteLoader::prepare(connection);
  if (!loader) return Unexpected(std::move(loader).error());
  std::vector<Note> linking;
  for (const auto& id : **candidates) {
    // Skipped before loading, so a note that links to itself is neither decrypted again nor
    // listed.
    if (id == (*target)->id) continue;
    auto note = loader->load(id, key);
    // Unlike a vanished row, which is skipped, a failed load discards what was gathered and
    // returns the error, so a partial list is never passed off as complete.
    if (!note) return Unexpected(std::move(note).error());
    if (*note && links_to(**note, wanted)) linking.push_back(std::move(**note));
  }
  return linking;
}

}  // namespace kelvo::storage::notes
