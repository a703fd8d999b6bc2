/*
 * Opens the SQLite database in a data directory and hands out pooled connections to it. Opening
 * follows a fixed order: inspect the existing file, build the pool, borrow one connection and run
 * the migrations on it. A store is returned only when all of these succeed.
 */
#include "kelvo/storage/data_store.h"

#include <system_error>

#include "connection_pool.h"
#include "database_file_check.h"
#include "kelvo/storage/migrations.h"

namespace kelvo::storage {

// SQLite takes a negative cache_size as KiB and a positive one as pages, hence the sign change:
// 2000 becomes -2000. The busy timeout and foreign key settings belong to a connection, not to the
// file, so each connection needs the batch.
std::string build_pragma_batch(int busy_timeout_ms, int cache_size_kib) {
  return "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=" + std::to_string(busy_timeout_ms) +
         "; PRAGMA cache_size=" + std::to_string(-cache_size_kib) + "; PRAGMA foreign_keys = ON;";
}

SqliteResult<void> PragmaCustomizer::on_acquire(Connection& connection) {
  return connection.execute_batch(pragmas_);
}

std::string PragmaCustomizer::debug_string() const {
  return "PragmaCustomizer { pragmas: \"" + pragmas_ + "\" }";
}

Expected<DataStore, StorageError> DataStore::initialize(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // Catches a path that exists but is no directory. The last !ec keeps an error from is_directory
  // itself from being overwritten.
  if (!ec && !std::filesystem::is_directory(data_dir, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Unexpected(StorageError::io(ec.message()));
  return open_with_pragmas(data_dir / kDatabaseFileName, build_pragma_batch());
}

Expected<DataStore, StorageError> DataStore::open_with_pragmas(const std::filesystem::path& file,
                                                               const std::string& pragmas,
                                                               PoolSettings settings) {
  // This has to come before the pool, because switching to WAL can already write to the file.
  if (auto sound = check_existing_database(file, migrations::latest_version()); !sound)
    return Unexpected(std::move(sound).error());

  auto pool = ConnectionPool::build(file, std::make_unique<PragmaCustomizer>(pragmas), settings);
  if (!pool)
    return Unexpected(StorageError::pool("failed to build the SQLite pool: " + pool.error()));

  auto connection = (*pool)->get();
  if (!connection)
    return Unexpected(
        StorageError::pool("failed to open the migration connection: " + connection.error()));
  if (auto migrated = migrations::run(**connection); !migrated)
    return Unexpected(std::move(migrated).error());
  return DataStore(std::move(*pool), file);
}

Expected<PooledConnection, StorageError> DataStore::conn() const {
  auto connection = pool_->get();
  if (!connection)
    return Unexpected(StorageError::pool("no SQLite connection available: " + connection.error()));
  return std::move(*connection);
}

}  // namespace kelvo::storage
