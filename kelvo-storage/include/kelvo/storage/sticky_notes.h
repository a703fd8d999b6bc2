#pragma once
// The sticky-note store over the table sticky_notes (see schema.h): which
// notes are stuck to the desktop, with their windows' logical position and
// content size. A note is stuck exactly when it has a row here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::sticky_notes {

template <class T>
using Result = Expected<T, StorageError>;

struct StickyNote {
  std::string note_id;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double created_at = 0;
};
KELVO_FIELDS(StickyNote, note_id, x, y, width, height, created_at);
void to_json(kelvo::Json& out, const StickyNote& note);

// Inserts, or replaces the position and size of an existing row (its
// created_at stays).
Result<void> upsert(Connection& connection, const StickyNote& note);
// Updates an existing row only.
Result<void> save_geometry(Connection& connection, std::string_view note_id, double x, double y,
                           double width, double height);
// Oldest created_at first; unreadable rows are skipped.
Result<std::vector<StickyNote>> list(Connection& connection);
Result<void> remove(Connection& connection, std::string_view note_id);
Result<bool> is_stuck(Connection& connection, std::string_view note_id);
// Deletes the rows of notes that no longer exist; answers how many.
Result<std::uint64_t> prune_orphans(Connection& connection);

}  // namespace kelvo::storage::sticky_notes
