#pragma once
// The handle through which every storage module reaches the main database,
// "kelvo_data.db" in the application data directory. Copies are cheap and
// share one pool of connections that all carry the same pragmas; opening the
// store brings the schema up to date before anyone else sees it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {

class ConnectionPool;

inline constexpr std::string_view kDatabaseFileName = "kelvo_data.db";
inline constexpr int kBusyTimeoutMs = 15000;
inline constexpr int kCacheSizeKib = 512;

// "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=15000; PRAGMA cache_size=-512;
// PRAGMA foreign_keys = ON;"
std::string build_pragma_batch(int busy_timeout_ms = kBusyTimeoutMs,
                               int cache_size_kib = kCacheSizeKib);

struct PoolSettings {
  std::size_t max_size = 8;
  std::size_t min_idle = 1;
  // Waiting for a free connection, and for the first one when the pool is built.
  std::chrono::milliseconds connection_timeout = std::chrono::seconds(30);
};

// Hooks on the connections of a pool: `on_acquire` runs once on a connection
// the pool has just opened (an error counts as a failed open), `on_release`
// when the pool discards it.
class ConnectionCustomizer {
 public:
  virtual ~ConnectionCustomizer() = default;
  virtual SqliteResult<void> on_acquire(Connection& connection) = 0;
  virtual void on_release(Connection&) {}
};

class PragmaCustomizer final : public ConnectionCustomizer {
 public:
  explicit PragmaCustomizer(std::string pragmas) : pragmas_(std::move(pragmas)) {}
  SqliteResult<void> on_acquire(Connection& connection) override;
  const std::string& pragmas() const { return pragmas_; }
  // "PragmaCustomizer { pragmas: \"…\" }"
  std::string debug_string() const;

 private:
  std::string pragmas_;
};

// A connection checked out of the pool; it goes back when this is dropped.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();

  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  friend class ConnectionPool;
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection);

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> connection_;
};

class DataStore {
 public:
  // Creates `data_dir` with its parents, then opens "kelvo_data.db" in it.
  static Expected<DataStore, StorageError> initialize(const std::filesystem::path& data_dir);
  static Expected<DataStore, StorageError> open_with_pragmas(const std::filesystem::path& file,
                                                             const std::string& pragmas,
                                                             PoolSettings settings = {});

  // Waits up to the pool's time-out for a free connection.
  Expected<PooledConnection, StorageError> conn() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  DataStore(std::shared_ptr<ConnectionPool> pool, std::filesystem::path path)
      : pool_(std::move(pool)), path_(std::move(path)) {}

  std::shared_ptr<ConnectionPool> pool_;
  std::filesystem::path path_;
};

}  // namespace kelvo::storage
