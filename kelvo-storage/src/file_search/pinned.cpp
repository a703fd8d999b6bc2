/*
 * Keeps the list of pinned files, one row per file_id, through the shared run and rows_of helpers.
 * Both writes answer the changed row count, so 0 tells that nothing was pinned or removed.
 */
#include "kelvo/storage/file_search_pinned.h"

#include "statements.h"

namespace kelvo::storage::file_search_pinned {

namespace {

// Pinning a file again keeps its first path and pinned_at and answers 0.
constexpr std::string_view kPin =
    "INSERT INTO file_search_pinned (file_id, path, pinned_at)\n"
    "VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT (file_id) DO NOTHING";
// Latest pin first; pins with equal times come in no fixed order.
constexpr std::string_view kList =
    "SELECT file_id, path, pinned_at FROM file_search_pinned\n"
    "ORDER BY pinned_at DESC";
constexpr std::string_view kUnpin = "DELETE FROM file_search_pinned WHERE file_id = ?1";

}  // namespace

Expected<std::int64_t, StorageError> pin(Connection& connection, std::string_view file_id,
                                         std::string_view path, std::int64_t pinned_at) {
  return file_search::run(connection, kPin, file_id, path, pinned_at);
}

Expected<std::vector<PinnedRow>, StorageError> list(Connection& connection) {
  // The reader takes columns by position, in kList's order.
  return file_search::rows_of<PinnedRow>(connection, kList, [](Statement& row) {
    return PinnedRow{row.column_text(0), row.column_text(1), row.column_int64(2)};
  });
}

Expected<std::int64_t, StorageError> unpin(Connection& connection, std::string_view file_id) {
  return file_search::run(connection, kUnpin, file_id);
}

}  // namespace kelvo::storage::file_search_pinned
