#include "kelvo/host/ipc_socket_server.h"

// clang-format off
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on

#include <poll.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ipc_socket_files.h"
#include "ipc_socket_protocol.h"
#include "kelvo/base/json.h"

namespace kelvo::host {

namespace asio = boost::asio;
using LocalSocket = asio::local::stream_protocol::socket;
using LocalAcceptor = asio::local::stream_protocol::acceptor;

namespace {

// What outlives the server in reply sinks and event callbacks: they may fire
// on any thread after the server is gone, and then must only drop their line.
struct Liveness {
  std::mutex mutex;
  bool alive = true;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(LocalSocket socket, const IpcSocketOptions& options,
             std::shared_ptr<Liveness> liveness,
             std::function<void(const std::shared_ptr<Connection>&)> on_closed)
      : socket_(std::move(socket)),
        options_(options),
        liveness_(std::move(liveness)),
        on_closed_(std::move(on_closed)) {}

  void start() { read_more(); }

  // Thread-safe; a line for a closed connection or a stopped server is dropped.
  void send(std::string line) {
    post([line = std::move(line)](Connection& self) mutable { self.enqueue(std::move(line)); });
  }

  // On the server's thread.
  void close() {
    if (closed_) return;
    closed_ = true;
    subscriptions_.clear();
    boost::system::error_code ignored;
    socket_.shutdown(LocalSocket::shutdown_both, ignored);
    socket_.close(ignored);
    if (on_closed_) on_closed_(shared_from_this());
  }

 private:
  template <class F>
  void post(F&& work) {
    std::lock_guard alive_lock(liveness_->mutex);
    if (!liveness_->alive) return;
    asio::post(socket_.get_executor(),
               [weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
                 if (auto self = weak.lock()) work(*self);
               });
  }

  void read_more() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](auto error, std::size_t n) {
                              if (error == asio::error::eof)
                                return self->peer_gone() ? self->close() : self->end_input();
                              if (error) return self->close();
                              self->buffer_.append(self->chunk_.data(), n);
                              self->take_lines();
                              if (!self->closed_ && !self->input_done_) self->read_more();
                            });
  }

  void take_lines() {
    std::size_t start = 0;
    // Bytes before scanned_ hold no line feed: a long line is searched once, not per chunk.
    for (std::size_t end;
         !closed_ && (end = buffer_.find('\n', std::max(start, scanned_))) != std::string::npos;
         start = end + 1) {
      std::string_view line(buffer_.data() + start, end - start);
      if (line.size() > IpcSocketServer::kMaxLineBytes) break;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") != std::string_view::npos) handle(line);
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    if (closed_) return;
    if (std::min(buffer_.find('\n'), buffer_.size()) > IpcSocketServer::kMaxLineBytes) {
      enqueue(ipc_socket::invalid_reply_line(nullptr, "the line is longer than the limit"));
      subscriptions_.clear();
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
          line.window, [weak = weak_from_this(), window = line.window](const std::string& event,
                                                                       const kelvo::Json& payload) {
            if (auto self = weak.lock()) self->send(ipc_socket::event_line(window, event, payload));
          });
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
    IpcRequest request{line.window, std::move(page_url), line.command, std::move(line.args)};
    ++outstanding_calls_;
    auto id = line.id;
    auto sink = [weak = weak_from_this(), id = std::move(line.id)](IpcReply reply) {
      auto self = weak.lock();
      if (!self) return;  // the client has gone: nobody to tell
      self->post(
          [line = ipc_socket::reply_line(id, reply.ok, reply.body ? *reply.body : kelvo::Json())](
              Connection& connection) mutable { connection.deliver_reply(std::move(line)); });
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
    finish_if_done();
  }

  void enqueue(std::string line) {
    if (closed_) return;
    queued_bytes_ += line.size();
    if (queued_bytes_ > IpcSocketServer::kMaxQueuedBytes) return close();
    queue_.push_back(std::move(line));
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      finish_if_done();
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](auto error, std::size_t) {
                        if (error) return self->close();
                        self->queued_bytes_ -= self->queue_.front().size();
                        self->queue_.pop_front();
                        self->write_next();
                      });
  }

  LocalSocket socket_;
  const IpcSocketOptions& options_;
  std::shared_ptr<Liveness> liveness_;
  std::function<void(const std::shared_ptr<Connection>&)> on_closed_;

  // Touched on the server's thread only.
  std::array<char, 64 * 1024> chunk_{};
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool input_done_ = false;
  std::size_t outstanding_calls_ = 0;
  std::map<std::string, WindowEventSubscription> subscriptions_;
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
        std::move(socket), options, liveness, [this](const std::shared_ptr<Connection>& closed) {
          connections.erase(closed);
          connection_count = connections.size();
        });
    connections.insert(connection);
    connection_count = connections.size();
    connection->start();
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
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::unique_ptr<IpcSocketServer>(new IpcSocketServer(std::move(impl)));
}

IpcSocketServer::IpcSocketServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

IpcSocketServer::~IpcSocketServer() { impl_->stop(); }

const std::filesystem::path& IpcSocketServer::socket_path() const {
  return impl_->options.socket_path;
}

std::size_t IpcSocketServer::connection_count() const { return impl_->connection_count; }

}  // namespace kelvo::host
