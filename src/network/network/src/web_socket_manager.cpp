// The table of open extension WebSockets and each connection's machinery:
// the reader turning frames into events, the writer draining the send queue,
// and the shutdown with its bounded close handshake.
//
// The table holds each connection weakly: a connection lives as long as an
// operation of its own is under way, so the event loop's end releases it
// while the loop's reactor still exists.

#include "web_sockets.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/host/await_callback.h"
#include "web_socket_channel.h"

namespace kelvo::network {

namespace {

namespace asio = boost::asio;
using detail::WebSocketChannel;
using detail::WebSocketRead;

// Counted per connection from when await_reader_end runs on its strand, so sockets closed together
// spend their two seconds side by side, not one after another.
constexpr auto kCloseHandshakeLimit = std::chrono::seconds(2);

kelvo::Unexpected<kelvo::AppError> socket_failure(std::string message) {
  return kelvo::Unexpected(kelvo::AppError::other(std::move(message)));
}

// The field order matters: send builds a message as {false, text} and shut_down a close as {true,
// {}, code, reason}. Only `text` counts towards the queue's byte limit.
struct Outgoing {
  bool close = false;
  std::string text;
  std::uint16_t code = 1000;
  std::string reason{};
};

class Connection;

struct SocketHandle {
  std::string extension_id;
  bool restricted = false;
  std::uint64_t serial = 0;  // tells this connection's entry from a later one under the same id
  std::weak_ptr<Connection> connection;
};

}  // namespace

// The manager owns the table and connections refer to it weakly. `mutex` guards the entries and
// the serial counter. Where both locks are held, as in send, the table's is taken before a
// connection's queue mutex; taking them the other way round could deadlock.
struct WebSocketManager::Table {
  explicit Table(EmitEvent emit) : emit(std::move(emit)) {}
  EmitEvent emit;
  std::mutex mutex;
  std::unordered_map<std::string, SocketHandle> entries;
  // Incremented before use, so the first registered connection gets 1 and a connection not in the
  // table keeps 0.
  std::uint64_t next_serial = 0;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::string socket_id, std::string extension_id, std::string origin_role,
             std::unique_ptr<WebSocketChannel> channel,
             std::weak_ptr<WebSocketManager::Table> table, WebSocketManager::EmitEvent emit)
      : socket_id_(std::move(socket_id)),
        extension_id_(std::move(extension_id)),
        origin_role_(std::move(origin_role)),
        channel_(std::move(channel)),
        strand_(channel_->executor()),
        table_(std::move(table)),
        emit_(std::move(emit)) {}

  // Called under the table's mutex before start_reading, so the serial is settled before the
  // reader can reach leave_table.
  void set_serial(std::uint64_t serial) { serial_ = serial; }

  void start_reading() {
    // "open" is emitted before the first read starts, so no message event can come ahead of it.
    // The captured pointer keeps the connection alive until the read's own handler takes over.
    asio::post(strand_, [self = shared_from_this()] {
      self->emit("open", nullptr, nullptr);
      self->read_next();
    });
  }

  // From any thread. `bounded`: refused past the queue's byte limit.
  bool enqueue(Outgoing item, bool bounded) {
    const std::lock_guard lock(queue_mutex_);
    // Set once the reader has ended or a write has failed. Refusing here is how a later send
    // learns that nothing goes out any more.
    if (writer_ended_) return false;
    const std::size_t size = item.text.size();
    // The item being written has already been subtracted by write_next, so the limit covers what
    // is still waiting. A close frame comes unbounded and gets in behind a full queue.
    if (bounded && queued_bytes_ + size > kMaxQueuedSendBytes) return false;
    queued_bytes_ += size;
    queue_.push_back(std::move(item));
    // At most one write chain runs: the flag stays true until write_next finds nothing to do or a
    // write fails. Posting a second chain would start two channel writes at once, which the
    // channel does not allow.
    if (!writing_) {
      writing_ = true;
      asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
    }
    return true;
  }

  // The socket is out of the table already; `done` runs once its reader has ended.
  void shut_down(std::uint16_t code, std::string reason, std::function<void()> done) {
    // Set before the close is queued, because on_read must already know of it when the channel
    // cancels the read in favour of our close frame.
    closing_ = true;
    // The close joins the end of the queue, so messages accepted earlier go out first. If the
    // writer has ended the item is refused, and the wait below still ends through the reader or
    // the time limit.
    enqueue({true, {}, code, std::move(reason)}, false);
    asio::post(strand_, [self = shared_from_this(), done = std::move(done)] {
      self->await_reader_end(done);
    });
  }

  void emit_close(std::uint16_t code, std::optional<std::string> reason) {
    // The exchange lets one caller through, so a connection reports one close and the first code
    // wins.
    if (close_emitted_.exchange(true)) return;
    emit("close", reason ? kelvo::Json(*reason) : kelvo::Json(nullptr), kelvo::Json(code));
  }

 private:
  void emit(std::string_view type, kelvo::Json data, kelvo::Json code) {
    try {
      emit_(kelvo::Json{{"socket_id", socket_id_},
                        {"extension_id", extension_id_},
                        {"origin_role", origin_role_},
                        {"event_type", std::string(type)},
                        {"data", std::move(data)},
                        {"code", std::move(code)}});
    } catch (const std::exception&) {
      // A failed emission loses that event only; the connection goes on.
    }
  }

  void read_next() {
    channel_->read(
        [self = shared_from_this()](WebSocketRead read) { self->on_read(std::move(read)); });
  }

  void on_read(WebSocketRead read) {
    // The time limit has expired and the socket was closed by us. The result is dropped
    // unreported, because the waiter queued by await_reader_end emits the close with 1006.
    if (aborted_) return finish_reading();
    // Our close frame's exchange goes on without this read: its answer ends the reading.
    if (read.cancelled && closing_) {
      // The cancelled read and the answer to our close may complete in either order. If the answer
      // came first it was kept and is handled now; otherwise the flag asks write_next's handler to
      // pass it on.
      if (close_answer_) return on_read(*std::exchange(close_answer_, std::nullopt));
      reader_awaits_close_ = true;
      return;
    }
    if (read.kind == WebSocketRead::Kind::Message) {
      // Once a shutdown has begun, messages still arriving are read and dropped, and reading goes
      // on so that the peer's close can be reached.
      if (!closing_) {
        if (read.text) {
          emit("message", std::move(read.data), nullptr);
        } else {
          // Binary data travels as base64 text, since the event is JSON. The event type is
          // "message" in both cases.
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(read.data.data());
          emit("message", base64_encode({bytes, read.data.size()}), nullptr);
        }
      }
      return read_next();
    }
    // Out of the table before the events go out: whoever hears of the end
    // finds the socket gone.
    leave_table();
    if (read.kind == WebSocketRead::Kind::Closed) {
      // A close frame without a payload is reported as 1000 with null data, while one carrying
      // 1001 and a reason is reported with exactly those.
      if (read.close_code == 0) {
        emit_close(1000, std::nullopt);
      } else {
        emit_close(read.close_code, std::move(read.close_reason));
      }
    } else {
      // A failed read gives two events with the same text, "error" and then "close" with 1006, the
      // code the protocol reserves for a connection that ended without a close frame.
      emit("error", read.data, nullptr);
      emit_close(1006, read.data);
    }
    emit_close(1000, "Connection closed by remote peer");
    finish_reading();
  }

  // The entry under the socket id, if it is still this connection's, and the writer's queue.
  void leave_table() {
    // The lock fails once the manager has gone, and then there is no entry to remove. Its scope
    // ends before the queue mutex is taken, so the two are not nested here.
    if (auto table = table_.lock()) {
      const std::lock_guard lock(table->mutex);
      auto it = table->entries.find(socket_id_);
      // close erases the entry before the handshake, so the id may be in use again. If this
      // connection has serial 4 and the entry now has 5, the entry belongs to the newer one and
      // stays.
      if (it != table->entries.end() && it->second.serial == serial_) table->entries.erase(it);
    }
    const std::lock_guard lock(queue_mutex_);
    writer_ended_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }

  void finish_reading() {
    // Set before the waiters run. From here await_reader_end calls `done` directly, and a late
    // answer to our close is no longer stored.
    reader_ended_ = true;
    // Nothing of a connection that has stopped reading is waited for any more.
    channel_->abort();
    // Moved out first, so the list is already empty when the callbacks run and they cannot disturb
    // the loop.
    auto waiters = std::move(reader_end_waiters_);
    reader_end_waiters_.clear();
    for (auto& waiter : waiters) waiter();
  }

  // On the strand: `done` once the reader has ended, within the close
  // handshake's limit; past it the reader is stopped and the close reported.
  void await_reader_end(std::function<void()> done) {
    // The peer may have ended the connection between the lookup in the table and this step; then
    // there is nothing to wait for.
    if (reader_ended_) return done();
    auto timer = std::make_shared<asio::steady_timer>(strand_, kCloseHandshakeLimit);
    auto settled = std::make_shared<bool>(false);  // used on the strand only
    // The usual way out: the reader ends in time, the timer is cancelled and `done` runs. After a
    // time-out this waiter finds `settled` true and leaves `done` to the one added below.
    reader_end_waiters_.push_back([timer, settled, done] {
      if (*settled) return;
      *settled = true;
      timer->cancel();
      done();
    });
    timer->async_wait(
        [self = shared_from_this(), timer, settled, done](boost::system::error_code error) {
          // A cancelled timer arrives with an error. The flag covers a timer that had already
          // expired, with its handler queued, when the cancel came.
          if (error || *settled) return;
          *settled = true;
          // Must be set before the abort, or on_read would report the broken read as an "error"
          // event of its own.
          self->aborted_ = true;
          // `done` is not called here but when the aborted read has come back, so the caller is
          // released after the reader has really ended and the close has been reported.
          self->reader_end_waiters_.push_back([self, done] {
            self->emit_close(1006, "WebSocket close handshake timed out");
            done();
          });
          self->channel_->abort();
        });
  }

  void write_next() {
    Outgoing item;
    {
      const std::lock_guard lock(queue_mutex_);
      // The empty check and the clearing of the flag share one lock. An enqueue therefore either
      // gets its item in before the check or sees the flag down and posts a new chain.
      if (queue_.empty() || writer_ended_) {
        writing_ = false;
        return;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= item.text.size();
    }
    // Each successful write starts the next, which keeps writes in queue order. Capturing `self`
    // keeps the connection alive while a write is under way.
    auto written = [self = shared_from_this()](bool ok) {
      if (ok) return self->write_next();
      // What was still queued is lost; the next send says so.
      const std::lock_guard lock(self->queue_mutex_);
      self->writer_ended_ = true;
      self->writing_ = false;
      self->queue_.clear();
      self->queued_bytes_ = 0;
    };
    if (item.close) {
      channel_->write_close(item.code, std::move(item.reason),
                            [self = shared_from_this(), written](WebSocketRead answer) {
                              // Taken before the answer is moved away below. A close counts as
                              // written only if the peer's close came back.
                              const bool ok = answer.kind == WebSocketRead::Kind::Closed;
                              if (self->reader_awaits_close_) {
                                self->reader_awaits_close_ = false;
                                self->on_read(std::move(answer));
                              } else if (!self->reader_ended_) {
                                // The cancelled read has not reported yet, so the answer is kept
                                // for on_read to pick up.
                                self->close_answer_ = std::move(answer);
                              }
                              written(ok);
                            });
    } else {
      channel_->write_text(std::move(item.text), std::move(written));
    }
  }

  const std::string socket_id_;
  const std::string extension_id_;
  const std::string origin_role_;
  // Declared before strand_, because members are initialised in this order and strand_ is taken
  // from the channel.
  std::unique_ptr<WebSocketChannel> channel_;
  asio::any_io_executor strand_;
  std::weak_ptr<WebSocketManager::Table> table_;
  WebSocketManager::EmitEvent emit_;
  std::uint64_t serial_ = 0;

  // Written from whichever thread calls shut_down and read on the strand, hence atomic.
  std::atomic<bool> closing_{false};
  std::atomic<bool> close_emitted_{false};
  // On the strand only.
  bool aborted_ = false;
  bool reader_ended_ = false;
  bool reader_awaits_close_ = false;
  std::optional<WebSocketRead> close_answer_;
  std::vector<std::function<void()>> reader_end_waiters_;

  // Guards the four members below, which senders on other threads share with the writer on the
  // strand.
  std::mutex queue_mutex_;
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool writer_ended_ = false;
};

// Shuts every handle down at once; returns when all are closed. Blocks the calling thread.
void shut_down_and_wait(const std::vector<SocketHandle>& handles, std::uint16_t code,
                        const std::string& reason) {
  struct Countdown {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left = 0;
  };
  // Shared with the callbacks, so the last one can still unlock the mutex after the waiting thread
  // has woken and returned.
  auto countdown = std::make_shared<Countdown>();
  std::vector<std::shared_ptr<Connection>> live;
  for (const auto& handle : handles)
    if (auto connection = handle.connection.lock()) live.push_back(std::move(connection));
  // Set before the first shutdown starts, since a callback may count down while later connections
  // are still being told.
  countdown->left = live.size();
  for (const auto& connection : live) {
    connection->shut_down(code, reason, [countdown] {
      const std::lock_guard lock(countdown->mutex);
      if (--countdown->left == 0) countdown->done.notify_all();
    });
  }
  std::unique_lock lock(countdown->mutex);
  // The callbacks run on the connections' strands, so this must not be called from a thread those
  // strands need to make progress. With no live connection it returns at once.
  countdown->done.wait(lock, [&] { return countdown->left == 0; });
}

}  // namespace

Check validate_close_frame(std::optional<std::uint32_t> code,
                           const std::optional<std::string>& reason) {
  if (code) {
    const std::uint32_t c = *code;
    // 1005, 1006 and 1015 are reserved for local reporting and never travel in a frame, so they
    // fall outside these ranges. For example, 1008 and 3000 pass, 1006 and 2999 do not. No code at
    // all passes too.
    const bool sendable =
        (c >= 1000 && c <= 1003) || (c >= 1007 && c <= 1014) || (c >= 3000 && c <= 4999);
    if (!sendable)
      return kelvo::Unexpected(kelvo::AppError::validation(
          "WebSocket close code " + std::to_string(c) + " cannot be sent by an endpoint"));
  }
  // A control frame carries at most 125 bytes and the code takes two of them. The size is in
  // bytes, so a reason in UTF-8 may reach the limit with far fewer characters.
  if (reason && reason->size() > 123)
    return kelvo::Unexpected(
        kelvo::AppError::validation("WebSocket close reason is longer than 123 bytes"));
  return {};
}

WebSocketManager::WebSocketManager(EmitEvent emit)
    : table_(std::make_shared<Table>(std::move(emit))) {}

WebSocketManager::~WebSocketManager() = default;

boost::asio::awaitable<Check> WebSocketManager::connect(
    std::shared_ptr<NetworkServices> services, WebSocketOpen open,
    std::optional<network_rules::LanPolicy> lan_policy) {
  auto opening = detail::open_web_socket(std::move(services), open.url, std::move(open.headers),
                                         std::move(lan_policy));
  auto opened = co_await std::move(opening);
  if (!opened) co_return kelvo::Unexpected(std::move(opened).error());
  auto connection =
      std::make_shared<Connection>(open.socket_id, open.extension_id, open.origin_role,
                                   std::move(opened->channel), table_, table_->emit);
  {
    // The checks and the insertion share one lock, so two connects under the same id cannot both
    // pass. They come after the opening; a refused connection is simply dropped, without a close
    // frame.
    const std::lock_guard lock(table_->mutex);
    if (table_->entries.contains(open.socket_id))
      co_return socket_failure("WebSocket socketId '" + open.socket_id + "' is already in use");
    const auto owned = std::count_if(
        table_->entries.begin(), table_->entries.end(),
        [&](const auto& entry) { return entry.second.extension_id == open.extension_id; });
    if (static_cast<std::size_t>(owned) >= kMaxSocketsPerExtension)
      co_return socket_failure("Extension '" + open.extension_id + "' already holds " +
                               std::to_string(kMaxSocketsPerExtension) + " WebSockets");
    const std::uint64_t serial = ++table_->next_serial;
    connection->set_serial(serial);
    table_->entries.emplace(
        open.socket_id, SocketHandle{open.extension_id, opened->restricted, serial, connection});
  }
  // Started after the entry exists, so whoever reacts to "open" by sending finds the socket in the
  // table.
  connection->start_reading();
  co_return Check{};
}

Check WebSocketManager::send(const std::string& socket_id, std::string message,
                             const std::string& caller) {
  // Held across enqueue. Since close erases the entry under the same lock, a message accepted here
  // is queued ahead of the close frame, never behind it.
  const std::lock_guard lock(table_->mutex);
  auto it = table_->entries.find(socket_id);
  if (it == table_->entries.end())
    return socket_failure("WebSocket socketId '" + socket_id + "' not found");
  if (it->second.extension_id != caller)
    return socket_failure("Extension '" + caller + "' is not the owner of socket '" + socket_id +
                          "'");
  auto connection = it->second.connection.lock();
  // One message stands for three cases: the connection has gone, its writer has ended, or the
  // queue is full. Success means queued, not sent.
  if (!connection || !connection->enqueue({false, std::move(message)}, true))
    return socket_failure("Failed to send WebSocket message");
  return {};
}

boost::asio::awaitable<Check> WebSocketManager::close(std::string socket_id, std::string caller,
                                                      std::optional<std::uint16_t> code,
                                                      std::optional<std::string> reason) {
  std::shared_ptr<Connection> connection;
  {
    const std::lock_guard lock(table_->mutex);
    auto it = table_->entries.find(socket_id);
    // Closing an unknown or already closed socket succeeds, so a repeated close does no harm.
    if (it == table_->entries.end()) co_return Check{};
    if (it->second.extension_id != caller)
      co_return socket_failure("Extension '" + caller + "' is not the owner of socket '" +
                               socket_id + "'");
    connection = it->second.connection.lock();
    // Erased before the handshake: from here sends fail as "not found" and the id can be reused.
    // The strong pointer taken above keeps the connection reachable.
    table_->entries.erase(it);
  }
  if (!connection) co_return Check{};
  std::function<void(host::Completion<bool>)> start = [connection, code,
                                                       reason](host::Completion<bool> done) {
    // Defaults to 1000 with an empty reason. Completion reports true after a time-out as well;
    // that outcome shows in the 1006 close event.
    connection->shut_down(code.value_or(1000), reason.value_or(""), [done] { done(true); });
  };
  auto closing = host::await_callback<bool>(std::move(start));
  co_await std::move(closing);
  co_return Check{};
}

std::size_t WebSocketManager::close_all_for_extension(const std::string& extension_id) {
  std::vector<SocketHandle> taken;
  {
    // The lock covers the collecting alone. Waiting with it held would deadlock, as each reader
    // takes the same mutex in leave_table before it ends.
    const std::lock_guard lock(table_->mutex);
    for (auto it = table_->entries.begin(); it != table_->entries.end();) {
      if (it->second.extension_id == extension_id) {
        taken.push_back(std::move(it->second));
        it = table_->entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  shut_down_and_wait(taken, 1000, "Extension disabled or uninstalled");
  // Counts the entries removed, including one whose connection had already been released.
  return taken.size();
}

std::size_t WebSocketManager::close_restricted_for_extension(const std::string& extension_id) {
  std::vector<SocketHandle> taken;
  {
    const std::lock_guard lock(table_->mutex);
    for (auto it = table_->entries.begin(); it != table_->entries.end();) {
      if (it->second.extension_id == extension_id && it->second.restricted) {
        taken.push_back(std::move(it->second));
        it = table_->entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  // 1008 is the protocol's code for a policy violation. The extension's sockets to public
  // addresses are left open.
  shut_down_and_wait(taken, 1008, "LAN access withdrawn");
  return taken.size();
}

}  // namespace kelvo::network
