/*
 * Lends out SQLite connections and takes them back when the lease, a PooledConnection, is
 * destroyed or assigned over. get prefers an idle connection, then opens one if the limit allows,
 * and otherwise waits for a return or a freed slot. mutex_ guards the idle list, the count and the
 * last error, but is released while a connection is opened or checked, so slow database work does
 * not block other callers.
 */
#include "connection_pool.h"

namespace kelvo::storage {

PooledConnection::PooledConnection(std::shared_ptr<ConnectionPool> pool,
                                   std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // Hand back the current connection first. Overwriting it would close it while open_count_
    // still counted it, losing that slot for good.
    if (pool_ && connection_) pool_->give_back(std::move(connection_));
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

ConnectionPool::ConnectionPool(std::filesystem::path file,
                               std::unique_ptr<ConnectionCustomizer> customizer,
                               PoolSettings settings)
    : file_(std::move(file)), customizer_(std::move(customizer)), settings_(settings) {}

// Leases hold a shared_ptr to the pool, so this runs only after the last is gone and needs no
// lock.
ConnectionPool::~ConnectionPool() {
  for (auto& connection : idle_) customizer_->on_release(*connection);
}

Expected<std::shared_ptr<ConnectionPool>, std::string> ConnectionPool::build(
    std::filesystem::path file, std::unique_ptr<ConnectionCustomizer> customizer,
    PoolSettings settings) {
  auto pool = std::make_shared<ConnectionPool>(std::move(file), std::move(customizer), settings);
  // max_size caps the warm-up: min_idle 5 with max_size 3 opens three. One failure fails the whole
  // build.
  for (std::size_t i = 0; i < settings.min_idle && i < settings.max_size; ++i) {
    auto connection = pool->open_one();
    if (!connection) return Unexpected(std::move(connection).error());
    std::lock_guard lock(pool->mutex_);
    pool->idle_.push_back(std::move(*connection));
    ++pool->open_count_;
  }
  return pool;
}

Expected<std::unique_ptr<Connection>, std::string> ConnectionPool::open_one() {
  auto connection = Connection::open(file_, Connection::Mode::ReadWriteCreate);
  if (!connection) return Unexpected(connection.error().display());
  auto owned = std::make_unique<Connection>(std::move(*connection));
  if (auto ready = customizer_->on_acquire(*owned); !ready) {
    // on_release runs even when on_acquire failed, so a customizer must cope with a half-prepared
    // connection.
    customizer_->on_release(*owned);
    return Unexpected(ready.error().display());
  }
  return owned;
}

// Call without mutex_ held, since it is locked here. The connection closes before its slot is
// freed, so a replacement cannot push the pool past max_size.
void ConnectionPool::discard(std::unique_ptr<Connection> connection) {
  customizer_->on_release(*connection);
  connection.reset();
  std::lock_guard lock(mutex_);
  --open_count_;
  returned_.notify_one();
}

// Reads last_error_, so the caller must hold mutex_.
std::string ConnectionPool::timeout_text() const {
  std::string text = "timed out after " + std::to_string(settings_.connection_timeout.count()) +
                     " ms waiting for one of " + std::to_string(settings_.max_size) +
                     " connections";
  if (!last_error_.empty()) text += "; last connection error: " + last_error_;
  return text;
}

Expected<PooledConnection, std::string> ConnectionPool::get() {
  // Fixed once, so repeated wake-ups do not extend the wait. It bounds only the waiting, not the
  // time spent opening.
  const auto deadline = std::chrono::steady_clock::now() + settings_.connection_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      // The check on checkout: an empty batch still reaches the handle.
      if (auto alive = connection->execute_batch(""); alive)
        return PooledConnection(shared_from_this(), std::move(connection));
      else {
        discard(std::move(connection));
        lock.lock();
        last_error_ = "connection failed its check: " + alive.error().display();
        continue;
      }
    }
    if (open_count_ < settings_.max_size) {
      // Claim the slot before unlocking. With max_size 4 and three open, the first caller makes it
      // 4 and a second one waits instead of opening a fifth.
      ++open_count_;
      lock.unlock();
      auto connection = open_one();
      if (connection) return PooledConnection(shared_from_this(), std::move(*connection));
      lock.lock();
      --open_count_;
      last_error_ = connection.error();
      // The failed open freed its slot, so a waiter may try; this caller gets the error at once,
      // without retrying.
      returned_.notify_one();
      return Unexpected(last_error_);
    }
    // A timeout counts only if there is still nothing to take; a connection returned right at the
    // deadline is picked up by the next pass.
    if (returned_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_count_ >= settings_.max_size)
      return Unexpected(timeout_text());
  }
}

// open_count_ stays as it is, because idle connections count too.
void ConnectionPool::give_back(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
  returned_.notify_one();
}

}  // namespace kelvo::storage
