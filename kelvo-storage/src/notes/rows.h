#pragma once
// Reading rows of the notes table: a row is read sealed (title and body as
// stored) and opened afterwards, so that a whole table can be decrypted on a
// few threads once the single connection has finished reading it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/storage/connection.h"
#include "kelvo/storage/notes.h"

namespace kelvo::storage::notes::rows {

// The columns of a Note, then their storage classes, so that a row of the
// wrong types can be skipped. A WHERE clause may follow.
inline constexpr std::string_view kSelectNote =
    "SELECT id, title, body, created_at, updated_at, pinned, typeof(created_at), "
    "typeof(updated_at), typeof(pinned) FROM notes ";

// A Note whose title and body are still as stored.
using SealedNote = Note;

// The current row of a kSelectNote statement; nothing when its types are off.
std::optional<SealedNote> read_sealed(const Statement& statement);

// Loads notes by id through one prepared statement: a search or a lookup
// loads many. Errors are those of get_by_id.
class NoteLoader {
 public:
  static Expected<NoteLoader, StorageError> prepare(Connection& connection);
  Expected<std::optional<Note>, StorageError> load(std::string_view id, DataKeyView key);

 private:
  explicit NoteLoader(Statement statement) : statement_(std::move(statement)) {}
  Statement statement_;
};

// Every readable row in table order, handed over as it is read; a failure
// while stepping ends the rows. Errors are the messages of get_all.
Expected<void, StorageError> each_sealed(Connection& connection,
                                         const std::function<void(SealedNote)>& take);

// Every readable row in list order (pinned first, then newest updated_at,
// equal ones in table order); a failure while stepping ends the list.
// Errors are the messages of get_all.
Expected<std::vector<SealedNote>, StorageError> read_all_sealed(Connection& connection);
// The first `limit` notes of read_all_sealed's order. The order is taken from
// the columns kept in the clear, and only those rows are read whole.
Expected<std::vector<SealedNote>, StorageError> read_recent_sealed(Connection& connection,
                                                                   std::size_t limit);

// Decrypts title and body in place (decrypt_field), spread over a few threads
// when there are many notes.
void open_all(std::vector<SealedNote>& notes, DataKeyView key);

}  // namespace kelvo::storage::notes::rows
