#pragma once
// A bounded pool of SQLite connections to one file. New connections are opened
// on demand by the thread that asks, while fewer than the maximum exist; a
// connection is checked before it is handed out and discarded when the check
// fails. Connections are never retired by age.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/storage/data_store.h"

namespace kelvo::storage {

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens `min_idle` connections at once. The error is the pool's text.
  static Expected<std::shared_ptr<ConnectionPool>, std::string> build(
      std::filesystem::path file, std::unique_ptr<ConnectionCustomizer> customizer,
      PoolSettings settings);

  ConnectionPool(std::filesystem::path file, std::unique_ptr<ConnectionCustomizer> customizer,
                 PoolSettings settings);
  ~ConnectionPool();

  Expected<PooledConnection, std::string> get();
  void give_back(std::unique_ptr<Connection> connection);

 private:
  Expected<std::unique_ptr<Connection>, std::string> open_one();
  void discard(std::unique_ptr<Connection> connection);
  std::string timeout_text() const;

  const std::filesystem::path file_;
  const std::unique_ptr<ConnectionCustomizer> customizer_;
  const PoolSettings settings_;

  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_count_ = 0;  // idle, checked out, or being opened
  std::string last_error_;
};

}  // namespace kelvo::storage
