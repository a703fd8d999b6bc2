/*
 * Stores notes with title and body encrypted and keeps the lookup cache and the search index in
 * step with the table. `write_note`, `write_changes`, `flip_pin` and `delete_row` touch only the
 * table, and the public functions wrap them in two ways. The plain forms bump the process-wide
 * write count, which makes every cache stop answering; the `_with_fts` forms apply the change to
 * the cache and, except for a pin, to the index. In those forms the table is written first, so a
 * refused write leaves cache and index as they were. Reads go through the `rows` helpers and
 * `decrypt_field`.
 */
#include <tuple>
#include <variant>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"
#include "note_cache.h"
#include "rows.h"

namespace kelvo::storage::notes {

namespace {

// A missing value and a value without the cipher prefix both count as readable; only prefixed text
// that fails to decrypt is reported.
bool undecryptable(const std::optional<std::string>& stored, DataKeyView key) {
  return stored && stored->starts_with(crypto::cipher::kPrefix) &&
         !crypto::cipher::decrypt(*stored, key);
}

// Refuses to overwrite a stored field that no longer decrypts: reading it as
// the empty text and writing that back would destroy the only copy.
Result<void> check_replaceable(Connection& connection, std::string_view id, bool title, bool body,
                               DataKeyView key) {
  auto statement = connection.prepare("SELECT title, body FROM notes WHERE id = ?1");
  if (!statement) return Unexpected(database_error("Failed to get note: ", statement.error()));
  if (auto bound = statement->bind(1, id); !bound)
    return Unexpected(database_error("Failed to get note: ", bound.error()));
  auto row = statement->step();
  if (!row) return Unexpected(database_error("Failed to get note: ", row.error()));
  // No row with this id means there is nothing to lose, so a new note passes.
  if (!*row) return {};
  auto text = [&](int column) -> std::optional<std::string> {
    if (statement->column_is_null(column)) return std::nullopt;
    return statement->column_text(column);
  };
  // Only the fields about to be replaced are tested. With `title` true and `body` false, a body
  // that does not decrypt does not block the write, since it stays as stored.
  for (auto [replaced, column, name] : {std::tuple{title, 0, "title"}, {body, 1, "body"}})
    if (replaced && undecryptable(text(column), key))
      return Unexpected(StorageError::encryption(
          "note " + std::string(id) + ": the stored " + name +
          " does not decrypt with the data key; refusing to overwrite it"));
  return {};
}

// An absent text passes, so `write_changes` can hand over its optional fields as they are.
Result<void> check_text(const std::optional<std::string>& text, const char* name) {
  if (text && !utf8::is_valid(*text))
    return Unexpected(
        StorageError::validation(std::string("note ") + name + " is not valid UTF-8"));
  return {};
}

Result<std::string> seal(std::string_view plain, DataKeyView key) {
  return crypto::cipher::encrypt(plain, key);
}

// A statement that matches no row still succeeds here; a caller that cares about it has to find
// out by itself, as `flip_pin` does with its second query.
Result<void> run_with_id(Connection& connection, std::string_view sql, std::string_view id,
                         std::string_view error) {
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(error, statement.error()));
  if (auto bound = statement->bind(1, id); !bound)
    return Unexpected(database_error(error, bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(database_error(error, done.error()));
  return {};
}

// The table writes; the public forms add what keeps the cache in step.
Result<void> write_note(Connection& connection, const Note& note, DataKeyView key) {
  // The braced list runs all three checks before the loop looks at the first result, so the table
  // is queried even when a text is invalid. The order decides which error is returned: title, then
  // body, then the stored row.
  for (auto checked : {check_text(note.title, "title"), check_text(note.body, "body"),
                       check_replaceable(connection, note.id, true, true, key)})
    if (!checked) return checked;
  // Both texts are sealed before the statement is prepared, so a failed encryption leaves the
  // stored note untouched.
  auto title = seal(note.title, key);
  if (!title) return Unexpected(std::move(title).error());
  auto body = seal(note.body, key);
  if (!body) return Unexpected(std::move(body).error());
  constexpr std::string_view kError = "Failed to upsert note: ";
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO notes (id, title, body, created_at, updated_at, pinned) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6)");
  if (!statement) return Unexpected(database_error(kError, statement.error()));
  // All six binds run while the list is built, and the first failed one is reported before the
  // statement is stepped.
  for (auto bound :
       {statement->bind(1, std::string_view(note.id)), statement->bind(2, std::string_view(*title)),
        statement->bind(3, std::string_view(*body)), statement->bind(4, note.created_at),
        statement->bind(5, note.updated_at), statement->bind(6, std::int64_t(note.pinned ? 1 : 0))})
    if (!bound) return Unexpected(database_error(kError, bound.error()));
  if (auto done = statement->step(); !done) return Unexpected(database_error(kError, done.error()));
  return {};
}

Result<void> write_changes(Connection& connection, std::string_view id, const NoteChanges& changes,
                           DataKeyView key) {
  for (auto checked : {check_text(changes.title, "title"), check_text(changes.body, "body"),
                       check_replaceable(connection, id, changes.title.has_value(),
                                         changes.body.has_value(), key)})
    if (!checked) return checked;
  using Param = std::variant<double, std::string, std::int64_t>;
  // The statement grows with the fields that are present, and each "?" added to the text needs its
  // value pushed to `params` at the same moment. A change of title and pin gives "SET updated_at =
  // ?, title = ?, pinned = ? WHERE id = ?" with four values in that order. Column names come from
  // the literals here, while values are only ever bound.
  std::string sql = "UPDATE notes SET updated_at = ?";
  std::vector<Param> params{changes.updated_at};
  for (auto [value, column] : {std::pair{&changes.title, "title"}, {&changes.body, "body"}}) {
    // `value` points to an optional, so `*value` asks whether the field is to change and `**value`
    // is its text. A present but empty text is a change and is sealed like any other.
    if (!*value) continue;
    auto sealed = seal(**value, key);
    if (!sealed) return Unexpected(std::move(sealed).error());
    sql += std::string(", ") + column + " = ?";
    params.emplace_back(std::move(*sealed));
  }
  if (changes.pinned) {
    sql += ", pinned = ?";
    params.emplace_back(std::int64_t(*changes.pinned ? 1 : 0));
  }
  sql += " WHERE id = ?";
  // The id is pushed last because its "?" is the last one in the statement.
  params.emplace_back(std::string(id));
  constexpr std::string_view kError = "Failed to update note: ";
  auto statement = connection.prepare(sql);
  if (!statement) return Unexpected(database_error(kError, statement.error()));
  // SQLite numbers parameters from 1, hence `i + 1`. Numbers are bound as numbers and not as text,
  // because `read_sealed` goes by the storage class of the columns.
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto bound = std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
            return statement->bind(int(i + 1), std::string_view(value));
          else
            return statement->bind(int(i + 1), value);
        },
        params[i]);
    if (!bound) return Unexpected(database_error(kError, bound.error()));
  }
  if (auto done = statement->step(); !done) return Unexpected(database_error(kError, done.error()));
  return {};
}

// The flip is done inside SQL, so no earlier read of the flag is needed: 1 - 0 gives 1 and 1 - 1
// gives 0. The second query fetches the new state for the caller. An unknown id passes the UPDATE
// without changing a row and becomes an error only when this query finds nothing.
Result<bool> flip_pin(Connection& connection, std::string_view id) {
  if (auto flipped = run_with_id(connection, "UPDATE notes SET pinned = 1 - pinned WHERE id = ?1",
                                 id, "Failed to toggle pin: ");
      !flipped)
    return Unexpected(std::move(flipped).error());
  constexpr std::string_view kError = "Failed to read pinned: ";
  auto read = connection.prepare("SELECT pinned FROM notes WHERE id = ?1");
  if (!read) return Unexpected(database_error(kError, read.error()));
  if (auto bound = read->bind(1, id); !bound)
    return Unexpected(database_error(kError, bound.error()));
  auto row = read->step();
  if (!row) return Unexpected(database_error(kError, row.error()));
  if (!*row) return Unexpected(database_error(kError, SqliteError{0, "Query returned no rows"}));
  return read->column_int64(0) != 0;
}

Result<void> delete_row(Connection& connection, std::string_view id) {
  return run_with_id(connection, "DELETE FROM notes WHERE id = ?1", id, "Failed to delete note: ");
}

// A plain write is not seen by any cache, which therefore stops answering.
template <class T>
Result<T> unseen_by_caches(Result<T> written) {
  if (written) table_changed_elsewhere();
  return written;
}

}  // namespace

KELVO_FIELDS_TO_JSON(Note);

// By hand: "indexState" is a word made of the flag.
void to_json(kelvo::Json& out, const NoteSearchResult& result) {
  out = kelvo::Json::object();
  out["items"] = result.items;
  out["indexState"] = result.ready ? "ready" : "indexing";
}

// Text without the cipher prefix is returned as stored. Prefixed text that does not decrypt
// becomes the empty string, which a caller cannot tell from a truly empty field;
// `check_replaceable` exists because of that.
std::string decrypt_field(std::string_view stored, DataKeyView key) {
  if (!stored.starts_with(crypto::cipher::kPrefix)) return std::string(stored);
  auto plain = crypto::cipher::decrypt(stored, key);
  return plain ? std::move(*plain) : std::string();
}

Result<std::vector<Note>> get_all(Connection& connection, DataKeyView key) {
  auto all = rows::read_all_sealed(connection);
  if (all) rows::open_all(*all, key);
  return all;
}

Result<std::vector<Note>> get_recent(Connection& connection, DataKeyView key, std::size_t limit) {
  auto recent = rows::read_recent_sealed(connection, limit);
  if (recent) rows::open_all(*recent, key);
  return recent;
}

Result<std::optional<Note>> get_by_id(Connection& connection, std::string_view id,
                                      DataKeyView key) {
  auto loader = rows::NoteLoader::prepare(connection);
  if (!loader) return Unexpected(std::move(loader).error());
  return loader->load(id, key);
}

Result<void> upsert(Connection& connection, const Note& note, DataKeyView key) {
  return unseen_by_caches(write_note(connection, note, key));
}

Result<void> upsert_with_fts(Connection& connection, const Note& note, DataKeyView key,
                             NotesFts& fts) {
  if (auto written = write_note(connection, note, key); !written) return written;
  // The cache follows as soon as the table has changed and before the index is tried, so an error
  // from `fts.upsert` still leaves the cache matching the table.
  fts.cache().put(note.id, keys_of(note));
  return fts.upsert(note.id, note.title, note.body);
}

Result<void> update(Connection& connection, std::string_view id, const NoteChanges& changes,
                    DataKeyView key) {
  return unseen_by_caches(write_changes(connection, id, changes, key));
}

// The changes may hold only some fields, but the cache keys and the index entry need the whole
// note, so it is read back after the write.
Result<void> update_with_fts(Connection& connection, std::string_view id,
                             const NoteChanges& changes, DataKeyView key, NotesFts& fts) {
  if (auto written = write_changes(connection, id, changes, key); !written) return written;
  auto note = get_by_id(connection, id, key);
  if (!note) {
    table_changed_elsewhere();  // changed, but the cache cannot learn how
    return Unexpected(std::move(note).error());
  }
  // The UPDATE matched no row, which counts as success. Any cache entry under this id is dropped,
  // and the index is not touched.
  if (!*note) {
    fts.cache().erase(std::string(id));
    return {};
  }
  fts.cache().put((*note)->id, keys_of(**note));
  return fts.upsert((*note)->id, (*note)->title, (*note)->body);
}

Result<bool> toggle_pin(Connection& connection, std::string_view id) {
  return unseen_by_caches(flip_pin(connection, id));
}

// A pin changes neither title nor links, so one flag in the cache is updated and the index is left
// alone. `connection.changes()` separates the two failures: for an unknown id the UPDATE changes 0
// rows and the caches stay valid, while 1 means the flag did flip. The SELECT in between does not
// alter that number.
Result<bool> toggle_pin_with_fts(Connection& connection, std::string_view id, NotesFts& fts) {
  auto pinned = flip_pin(connection, id);
  if (pinned)
    fts.cache().set_pinned(std::string(id), *pinned);
  else if (connection.changes() > 0)
    table_changed_elsewhere();  // flipped, but the new state could not be read
  return pinned;
}

Result<void> remove(Connection& connection, std::string_view id) {
  return unseen_by_caches(delete_row(connection, id));
}

Result<void> remove_with_fts(Connection& connection, std::string_view id, NotesFts& fts) {
  if (auto removed = delete_row(connection, id); !removed) return removed;
  // The row is already gone here, so the cache entry goes too, whatever the index then reports.
  fts.cache().erase(std::string(id));
  return fts.remove(id);
}

Result<NoteSearchResult> search(Connection& connection, NotesFts& fts, std::string_view query,
                                std::uint32_t limit, DataKeyView key) {
  NoteSearchResult result;
  // Returns before `ready` is set and without querying the index, so that an unfinished index is
  // not mistaken for a search without hits.
  if (!fts.is_ready()) return result;
  result.ready = true;
  auto ids = fts.search(query, limit);
  if (!ids) return Unexpected(std::move(ids).error());
  if (ids->empty()) return result;
  auto loader = rows::NoteLoader::prepare(connection);
  if (!loader) return Unexpected(std::move(loader).error());
  // The notes keep the order in which the index returned their ids. An id whose row is missing
  // from the table is passed over, so there may be fewer items than ids, but a load error ends the
  // whole search.
  for (const auto& id : *ids) {
    auto note = loader->load(id, key);
    if (!note) return Unexpected(std::move(note).error());
    if (*note) result.items.push_back(std::move(**note));
  }
  return result;
}

// Returns the trimmed contents of each `[[...]]` in text order, with repeats kept; `keys_of`
// removes those. "[[a]] and [[ b ]]" gives "a" and "b".
std::vector<std::string> extract_wikilinks(std::string_view text) {
  std::vector<std::string> links;
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Written as `i + 1 < n` because `n - 1` would wrap around for an empty text.
  while (i + 1 < n) {
    if (text[i] != '[' || text[i + 1] != '[') {
      ++i;
      continue;
    }
    const std::size_t start = i + 2;
    std::optional<std::size_t> close;
    for (std::size_t j = start; j < n; ++j) {
      const char c = text[j];
      // A link holds neither a line break nor a bracket. Stopping at "[" also keeps the scan
      // linear, as no stretch of text is searched again from a later opening.
      if (c == '\n' || c == '[') break;
      if (c == ']') {
        // A single "]" ends the attempt as well, so "[[a]b]]" yields no link.
        if (j + 1 < n && text[j + 1] == ']') close = j;
        break;
      }
    }
    if (!close) {
      // Moves on by one character, not two, so that overlapping brackets get their chance: in
      // "[[[a]]" the attempt at 0 fails on the third "[", and the one at 1 finds "a".
      ++i;
      continue;
    }
    const auto content = utf8::trim_white_space(text.substr(start, *close - start));
    // "[[ ]]" is consumed but adds nothing.
    if (!content.empty()) links.emplace_back(content);
    i = *close + 2;
  }
  return links;
}

}  // namespace kelvo::storage::notes
