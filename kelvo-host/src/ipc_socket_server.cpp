#include "kelvo/host/ipc_socket_server.h"

// clang-format off
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "busy_poll.h"
#include "ipc_socket_files.h"
#include "ipc_socket_protocol.h"
#include "kelvo/base/json.h"
#include "kelvo/host/ipc_channel.h"

namespace kelvo::host {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;
using LocalAcceptor = asio::local::stream_protocol::acceptor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBatchLines = 64;
constexpr std::size_t kBatchBytes = 64 * 1024;

// What outlives the server in reply sinks and event callbacks: they may fire
// on any thread after the server is gone, and then must only drop their line.
// They reach their connection under the lock, so that once the server has
// stopped no other thread holds one: the last reference to a connection must
// not go after the io_context that its socket and timer belong to.
struct Liveness {
  std::mutex mutex;
  bool alive = true;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(LocalSocket socket, const IpcSocketOptions& options, Clock::time_point* poll_until,
             std::shared_ptr<Liveness> liveness,
             std::function<void(const std::shared_ptr<Connection>&)> on_closed)
      : socket_(std::move(socket)),
        options_(options),
        poll_until_(poll_until),
        liveness_(std::move(liveness)),
        on_closed_(std::move(on_closed)) {}

  void start() { read_more(); }

  // From any thread: `work` gets the connection if it and the server are still there.
  template <class F>
  static void reach(const std::weak_ptr<Connection>& weak, Liveness& liveness, F&& work) {
    std::lock_guard alive_lock(liveness.mutex);
    if (!liveness.alive) return;
    if (auto self = weak.lock()) work(*self);
  }

  // Within reach(); a line for a closed connection is dropped. It counts at
  // once, so that the producer that sent it is held back before its next
  // line when this one puts the connection behind.
  void send(std::string line) {
    count_in(line.size());
    post([line = std::move(line)](Connection& self) mutable { self.queue_line(std::move(line)); });
  }

  // On the server's thread.
  void close() {
    if (closed_) return;
    closed_ = true;
    gone_ = true;
    subscriptions_.clear();
    subscribed_ = false;
    stall_timer_.cancel();
    let_go();
    boost::system::error_code ignored;
    socket_.shutdown(LocalSocket::shutdown_both, ignored);
    socket_.close(ignored);
    if (on_closed_) on_closed_(shared_from_this());
  }

 private:
  // The channels the connection's calls name: each message is a line on it,
  // queued like an event line (it never waits), refused once it has closed.
  class CallChannels final : public IpcChannelSink {
   public:
    CallChannels(std::weak_ptr<Connection> connection, std::shared_ptr<Liveness> liveness)
        : connection_(std::move(connection)), liveness_(std::move(liveness)) {}

    bool send(const std::string& channel, std::string message) override {
      bool sent = false;
      reach(connection_, *liveness_, [&](Connection& self) {
        if (self.gone_) return;
        self.send(ipc_socket::channel_line(channel, message));
        sent = true;
      });
      return sent;
    }

   private:
    std::weak_ptr<Connection> connection_;
    std::shared_ptr<Liveness> liveness_;
  };

  // Within reach().
  template <class F>
  void post(F&& work) {
    asio::post(socket_.get_executor(),
               [weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
                 if (auto self = weak.lock()) work(*self);
               });
  }

  void read_more() {
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](auto error, std::size_t n) {
                              self->reading_ = false;
                              if (error == asio::error::eof)
                                return self->peer_gone() ? self->close() : self->end_input();
                              if (error) return self->close();
                              self->buffer_.append(self->chunk_.data(), n);
                              self->take_lines();
                              self->read_on();
                            });
  }

  // A client with kMaxPendingCalls calls unanswered is read no further, so
  // that calls which wait (for a reader to catch up, say) cannot pile up.
  bool saturated() const { return outstanding_calls_ >= IpcSocketServer::kMaxPendingCalls; }

  void read_on() {
    if (!closed_ && !input_done_ && !reading_ && !saturated()) read_more();
  }

  void take_lines() {
    taking_ = true;
    std::size_t start = 0;
    bool exhausted = false;
    while (!closed_ && !saturated()) {
      // Bytes before scanned_ hold no line feed: a long line is searched once, not per chunk.
      const std::size_t end = buffer_.find('\n', std::max(start, scanned_));
      if (end == std::string::npos) {
        exhausted = true;
        break;
      }
      std::string_view line(buffer_.data() + start, end - start);
      if (line.size() > IpcSocketServer::kMaxLineBytes) break;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") != std::string_view::npos) handle(line);
      start = end + 1;
    }
    taking_ = false;
    buffer_.erase(0, start);
    scanned_ = exhausted ? buffer_.size() : 0;
    if (closed_) return;
    const std::size_t first_line = exhausted ? buffer_.size() : buffer_.find('\n');
    if (std::min(first_line, buffer_.size()) > IpcSocketServer::kMaxLineBytes) {
      enqueue(ipc_socket::invalid_reply_line(nullptr, "the line is longer than the limit"));
      subscriptions_.clear();
      subscribed_ = false;
      end_input();
    }
  }

  // End of input from a peer that closed its socket (rather than only its
  // sending side): nothing it asked for can reach it any more.
  bool peer_gone() {
    pollfd watched{socket_.native_handle(), POLLOUT, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR));
  }

  // The client sends no more (it half-closed, or its line was too long): the
  // calls it made are still answered, and a follower keeps its events.
  void end_input() {
    input_done_ = true;
    buffer_.clear();
    finish_if_done();
  }

  void finish_if_done() {
    if (input_done_ && outstanding_calls_ == 0 && subscriptions_.empty() && !writing_) close();
  }

  void handle(std::string_view text) {
    auto line = ipc_socket::parse_line(text);
    if (auto* invalid = std::get_if<ipc_socket::InvalidLine>(&line)) {
      enqueue(ipc_socket::invalid_reply_line(invalid->id, invalid->reason));
    } else if (auto* refused = std::get_if<ipc_socket::RefusedCall>(&line)) {
      enqueue(ipc_socket::reply_line(refused->id, false, refused->error));
    } else if (auto* subscribe = std::get_if<ipc_socket::SubscribeLine>(&line)) {
      handle_subscribe(*subscribe);
    } else {
      handle_call(std::get<ipc_socket::CallLine>(std::move(line)));
    }
  }

  bool window_exists(const std::string& label) const {
    return !options_.window_exists || options_.window_exists(label);
  }

  void handle_subscribe(const ipc_socket::SubscribeLine& line) {
    if (!window_exists(line.window)) {
      enqueue(ipc_socket::reply_line(line.id, false, "window not found: " + line.window));
      return;
    }
    if (!subscriptions_.count(line.window) && options_.subscribe) {
      subscriptions_[line.window] = options_.subscribe(
          line.window, [weak = weak_from_this(), liveness = liveness_, window = line.window](
                           const std::string& event, const kelvo::Json& payload) {
            if (weak.expired()) return;
            auto text = ipc_socket::event_line(window, event, payload);
            reach(weak, *liveness, [&](Connection& self) { self.send(std::move(text)); });
          });
      subscribed_ = true;
    }
    enqueue(ipc_socket::reply_line(line.id, true, nullptr));
  }

  void handle_call(ipc_socket::CallLine line) {
    if (!window_exists(line.window)) {
      enqueue(ipc_socket::reply_line(line.id, false, "window not found: " + line.window));
      return;
    }
    std::string page_url =
        options_.page_url_for ? options_.page_url_for(line.window) : std::string(kIpcSocketPageUrl);
    if (!channels_) channels_ = std::make_shared<CallChannels>(weak_from_this(), liveness_);
    IpcRequest request{line.window, std::move(page_url), line.command, std::move(line.args),
                       channels_};
    ++outstanding_calls_;
    auto id = line.id;
    auto sink = [weak = weak_from_this(), liveness = liveness_,
                 id = std::move(line.id)](IpcReply reply) {
      if (weak.expired()) return;  // the client has gone: nobody to tell
      auto text = ipc_socket::reply_line(id, reply.ok, reply.body ? *reply.body : kelvo::Json());
      reach(weak, *liveness, [&](Connection& self) {
        self.post([line = std::move(text)](Connection& connection) mutable {
          connection.deliver_reply(std::move(line));
        });
      });
    };
    try {
      options_.invoke(std::move(request), std::move(sink));
    } catch (const std::exception& e) {
      // The handler broke its promise to reply; the client must not wait for ever.
      deliver_reply(ipc_socket::reply_line(id, false, std::string("the call failed: ") + e.what()));
    }
  }

  void deliver_reply(std::string line) {
    if (outstanding_calls_ > 0) --outstanding_calls_;
    enqueue(std::move(line));
    if (poll_until_) *poll_until_ = Clock::now() + IpcSocketServer::kPollAfterReply;
    if (!taking_ && !closed_ && !input_done_) {
      take_lines();  // those held back while it was saturated
      read_on();
    }
    finish_if_done();
  }

  // A line made on the server's thread (a reply).
  void enqueue(std::string line) {
    count_in(line.size());
    queue_line(std::move(line));
  }

  // On the server's thread, for a line already counted.
  void queue_line(std::string line) {
    if (closed_) return;
    if (queued_bytes_ > IpcSocketServer::kMaxQueuedBytes) return close();
    queue_.push_back(std::move(line));
    if (!writing_) {
      last_progress_ = Clock::now();  // it had nothing to take until now
      write_next();
    }
    watch_for_stall();
  }

  // Several lines per write, so that a flood of short lines is not a flood
  // of system calls.
  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      finish_if_done();
      return;
    }
    writing_ = true;
    batch_.clear();
    std::size_t bytes = 0;
    for (const auto& line : queue_) {
      if (!batch_.empty() && (batch_.size() == kBatchLines || bytes + line.size() > kBatchBytes))
        break;
      batch_.push_back(asio::buffer(line));
      bytes += line.size();
    }
    asio::async_write(
        socket_, batch_,
        [self = shared_from_this(), lines = batch_.size(), bytes](auto error, std::size_t) {
          if (error) return self->close();
          self->queue_.erase(self->queue_.begin(), self->queue_.begin() + static_cast<long>(lines));
          self->last_progress_ = Clock::now();
          self->count_out(bytes);
          self->write_next();
        });
  }

  // Thread-safe. A subscribed connection that falls behind holds back the
  // producers that can wait.
  void count_in(std::size_t bytes) {
    const std::size_t queued = queued_bytes_ += bytes;
    if (queued <= IpcSocketServer::kBacklogBytes || !subscribed_ || held_) return;
    std::lock_guard lock(hold_mutex_);
    if (hold_ || !options_.hold_back || queued_bytes_ <= IpcSocketServer::kBacklogBytes) return;
    hold_ = options_.hold_back();
    held_ = true;
  }

  // On the server's thread: caught up to half the backlog, it lets them go on.
  void count_out(std::size_t bytes) {
    const std::size_t queued = queued_bytes_ -= bytes;
    if (held_ && queued <= IpcSocketServer::kBacklogBytes / 2) let_go();
  }

  void let_go() {
    std::shared_ptr<void> released;  // resumes the producers: outside the lock
    std::lock_guard lock(hold_mutex_);
    if (!closed_ && queued_bytes_ > IpcSocketServer::kBacklogBytes / 2) return;
    released = std::move(hold_);
    held_ = false;
  }

  // On the server's thread: while it holds producers back, a connection
  // that takes no byte for kStallLimit has stopped reading for good.
  void watch_for_stall() {
    if (!held_ || stall_watched_) return;
    stall_watched_ = true;
    arm_stall_timer(IpcSocketServer::kStallLimit);
  }

  void arm_stall_timer(Clock::duration after) {
    stall_timer_.expires_after(after);
    stall_timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error || self->closed_) return;
      self->stall_watched_ = false;
      if (!self->held_) return;
      const auto idle = Clock::now() - self->last_progress_;
      if (idle >= IpcSocketServer::kStallLimit) return self->close();
      self->stall_watched_ = true;
      self->arm_stall_timer(IpcSocketServer::kStallLimit - idle);
    });
  }

  LocalSocket socket_;
  const IpcSocketOptions& options_;
  Clock::time_point* poll_until_;  // the server's; null where it does not poll
  std::shared_ptr<Liveness> liveness_;
  std::function<void(const std::shared_ptr<Connection>&)> on_closed_;

  // Touched on the server's thread only.
  std::array<char, 64 * 1024> chunk_{};
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::deque<std::string> queue_;
  std::vector<asio::const_buffer> batch_;
  asio::steady_timer stall_timer_{socket_.get_executor()};
  bool stall_watched_ = false;
  Clock::time_point last_progress_;
  bool writing_ = false;
  bool reading_ = false;
  bool taking_ = false;
  bool closed_ = false;
  bool input_done_ = false;
  std::size_t outstanding_calls_ = 0;
  std::map<std::string, WindowEventSubscription> subscriptions_;
  std::shared_ptr<IpcChannelSink> channels_;

  // Touched from any thread: what the connection owes, counted when it is
  // sent rather than when the server's thread gets to it.
  std::atomic<std::size_t> queued_bytes_{0};
  std::atomic<bool> subscribed_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> gone_{false};
  std::mutex hold_mutex_;
  std::shared_ptr<void> hold_;  // under hold_mutex_
};

}  // namespace

struct IpcSocketServer::Impl {
  IpcSocketOptions options;
  asio::io_context io;
  LocalAcceptor acceptor{io};
  std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();
  std::set<std::shared_ptr<Connection>> connections;  // on the server's thread
  std::atomic<std::size_t> connection_count{0};
  std::thread thread;
  const bool busy_polling = ipc_socket::busy_polling_pays();
  Clock::time_point poll_until;  // serve() polls rather than sleeps until then

  void accept_next() {
    acceptor.async_accept([this](boost::system::error_code error, LocalSocket socket) {
      if (error) {
        if (error != asio::error::operation_aborted) accept_next();
        return;
      }
      admit(std::move(socket));
      accept_next();
    });
  }

  void admit(LocalSocket socket) {
    auto uid = ipc_socket::peer_uid(socket.native_handle());
    bool allowed = uid && (options.peer_allowed ? options.peer_allowed(*uid) : *uid == ::geteuid());
    if (!allowed) {
      boost::system::error_code ignored;
      asio::write(socket, asio::buffer(ipc_socket::invalid_reply_line(nullptr, "peer refused")),
                  ignored);
      socket.close(ignored);
      return;
    }
    auto connection = std::make_shared<Connection>(
        std::move(socket), options, busy_polling ? &poll_until : nullptr, liveness,
        [this](const std::shared_ptr<Connection>& closed) {
          connections.erase(closed);
          connection_count = connections.size();
        });
    connections.insert(connection);
    connection_count = connections.size();
    connection->start();
  }

  void serve() {
    while (!io.stopped()) {
      if (busy_polling && Clock::now() < poll_until) {
        // A client on this core gets to send its next call meanwhile.
        if (io.poll_one() == 0) ::sched_yield();
      } else if (io.run_one() == 0) {
        return;
      }
    }
  }

  void stop() {
    {
      std::lock_guard lock(liveness->mutex);
      liveness->alive = false;
    }
    asio::post(io, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      auto open = connections;
      for (const auto& connection : open) connection->close();
    });
    if (thread.joinable()) thread.join();
    std::error_code ignored;
    std::filesystem::remove(options.socket_path, ignored);
  }
};

kelvo::Expected<std::unique_ptr<IpcSocketServer>, HostError> IpcSocketServer::start(
    IpcSocketOptions options) {
  const auto path = options.socket_path;
  KELVO_TRY(ipc_socket::check_socket_path(path));
  KELVO_TRY(ipc_socket::prepare_private_directory(path.parent_path()));
  KELVO_TRY(ipc_socket::remove_stale_socket(path));

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  boost::system::error_code error;
  asio::local::stream_protocol::endpoint endpoint(path.string());
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) {
    KELVO_TRY(ipc_socket::make_owner_only(path));
    impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error)
    return kelvo::Unexpected(
        HostError::io("cannot listen on " + path.string() + ": " + error.message()));

  impl->accept_next();
  impl->thread = std::thread([impl = impl.get()] { impl->serve(); });
  return std::unique_ptr<IpcSocketServer>(new IpcSocketServer(std::move(impl)));
}

IpcSocketServer::IpcSocketServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

IpcSocketServer::~IpcSocketServer() { impl_->stop(); }

const std::filesystem::path& IpcSocketServer::socket_path() const {
  return impl_->options.socket_path;
}

std::size_t IpcSocketServer::connection_count() const { return impl_->connection_count; }

}  // namespace kelvo::host
