#pragma once
// The stored notes, for the command files: each call takes one pooled
// connection of the main database, keeps the notes index in step where it
// writes, and answers storage errors as AppErrors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/notes.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::notes::records {

namespace rows = storage::notes;
using rows::DataKeyView;
using rows::Note;
using rows::NotesFts;
using storage::DataStore;

template <class T>
using Answer = Expected<T, AppError>;

Answer<std::vector<Note>> get_all(const DataStore& store, DataKeyView key);
// The first `limit` of get_all, only they decrypted.
Answer<std::vector<Note>> get_recent(const DataStore& store, DataKeyView key, std::size_t limit);
Answer<std::optional<Note>> get_by_id(const DataStore& store, DataKeyView key, std::string_view id);
// The exact id, else the first note with that title.
Answer<std::optional<Note>> find(const DataStore& store, DataKeyView key, NotesFts& fts,
                                 std::string_view id_or_title);
Answer<rows::NoteSearchResult> search(const DataStore& store, DataKeyView key, NotesFts& fts,
                                      std::string_view query, std::uint32_t limit);
Answer<std::vector<Note>> backlinks(const DataStore& store, DataKeyView key, NotesFts& fts,
                                    std::string_view id_or_title);
Answer<void> upsert(const DataStore& store, DataKeyView key, NotesFts& fts, const Note& note);
Answer<void> update(const DataStore& store, DataKeyView key, NotesFts& fts, std::string_view id,
                    const rows::NoteChanges& changes);
// Answers the new state.
Answer<bool> toggle_pin(const DataStore& store, NotesFts& fts, std::string_view id);
Answer<void> remove(const DataStore& store, NotesFts& fts, std::string_view id);

}  // namespace kelvo::notes::records
