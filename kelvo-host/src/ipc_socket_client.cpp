/*
 * Talks to the IPC server over a Unix stream socket, one JSON text per line. Both kinds of request
 * take a fresh id and go through exchange(), which sends the line and then reads lines until the
 * answer turns up. Received bytes collect in a buffer that outlives each read, because one read
 * can bring part of a line or several. Nothing here locks, so a connection serves one request at a
 * time: two threads would take each other's replies.
 */
#include "kelvo/host/ipc_socket_client.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "busy_poll.h"
#include "ipc_socket_files.h"
#include "json_tree_builder.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_append.h"
#include "kelvo/base/json_events.h"
#include "kelvo/base/json_text.h"

namespace kelvo::host {

kelvo::Expected<IpcSocketClient, std::string> IpcSocketClient::connect(
    const std::filesystem::path& socket_path) {
  if (auto ok = ipc_socket::check_socket_path(socket_path); !ok)
    return kelvo::Unexpected(ok.error().message());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return kelvo::Unexpected(std::string("cannot create a socket: ") + std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds, and the address starts zeroed, so the path
  // stays terminated. The length check above ensures that nothing is cut off.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Built before the close, which may overwrite errno.
    std::string error = "cannot connect to " + socket_path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return kelvo::Unexpected(std::move(error));
  }
  return IpcSocketClient(fd, ipc_socket::busy_polling_pays());
}

// The source is left with -1, so only one of the two objects closes the descriptor.
IpcSocketClient::IpcSocketClient(IpcSocketClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      busy_polling_(other.busy_polling_),
      buffer_(std::move(other.buffer_)),
      next_id_(other.next_id_) {}

IpcSocketClient& IpcSocketClient::operator=(IpcSocketClient&& other) noexcept {
  // Without this test, a move onto itself would close the connection it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    busy_polling_ = other.busy_polling_;
    buffer_ = std::move(other.buffer_);
    next_id_ = other.next_id_;
  }
  return *this;
}

IpcSocketClient::~IpcSocketClient() {
  if (fd_ >= 0) ::close(fd_);
}

kelvo::Expected<void, std::string> IpcSocketClient::send_line(const std::string& line) {
  std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) {
    // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error here instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kelvo::Unexpected(std::string("cannot send: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

kelvo::Expected<std::string, std::string> IpcSocketClient::read_line(
    std::optional<std::chrono::milliseconds> timeout) {
  while (true) {
    // Looks in the buffer before waiting, as an earlier read may have brought this line already.
    // With "a\nb\nc" buffered, two calls return "a" and "b" without touching the socket; the third
    // finds only "c" and waits for the rest.
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    // Where busy polling pays, a short spell of it comes first, and data arriving within it saves
    // the sleep in poll(). Without a timeout poll() gets -1 and waits without limit.
    if (!busy_polling_ || !readable_within(kPollBeforeSleeping)) {
      pollfd watched{fd_, POLLIN, 0};
      int ready = ::poll(&watched, 1, timeout ? static_cast<int>(timeout->count()) : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return kelvo::Unexpected(std::string("cannot wait: ") + std::strerror(errno));
      if (ready == 0) return kelvo::Unexpected(std::string("no answer in time"));
    }
    char chunk[64 * 1024];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kelvo::Unexpected(std::string("cannot read: ") + std::strerror(errno));
    // The stream has ended; an unfinished line left in the buffer is not returned.
    if (n == 0) return kelvo::Unexpected(std::string("the connection was closed"));
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Readable also at the end of the stream or on an error, which the read then reports.
// Each miss gives way to any thread waiting for this core: the server may be one,
// and would otherwise answer only once the spell is over.
bool IpcSocketClient::readable_within(std::chrono::microseconds spell) const {
  const auto until = std::chrono::steady_clock::now() + spell;
  // Checks at least once, even for a spell of zero; poll() with a timeout of 0 returns at once.
  do {
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, 0) > 0) return true;
    ::sched_yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

kelvo::Expected<kelvo::Json, std::string> IpcSocketClient::exchange(const kelvo::Json& id,
                                                                    const std::string& request) {
  if (auto sent = send_line(request); !sent) return kelvo::Unexpected(sent.error());
  while (true) {
    auto line = read_line();
    if (!line) return kelvo::Unexpected(line.error());
    kelvo::Json reply;
    ipc_socket::JsonTreeBuilder builder(reply);
    if (!kelvo::read_json_events(*line, builder) || !reply.is_object())
      return kelvo::Unexpected("unreadable line from the server: " + *line);
    // Events and channel messages can arrive between request and answer; they are skipped and not
    // kept for a later read.
    if (reply.contains("event") || (reply.contains("channel") && !reply.contains("id"))) continue;
    // A null id is accepted too, because the server answers with one when it could not read an id
    // from the line. A reply with some other id is passed over.
    if (reply.value("id", kelvo::Json()) == id || reply["id"].is_null()) return reply;
  }
}

// Window and command names come from a command line, so they may hold any
// bytes: the request is written lossily.
kelvo::Expected<kelvo::Json, std::string> IpcSocketClient::call(const std::string& window,
                                                                const std::string& command,
                                                                const kelvo::Json& args) {
  const kelvo::Json id = next_id_++;
  // The arguments are written after the other members, the text a tree of all
  // four would give, rather than copied into such a tree first.
  std::string request = kelvo::dump_lossy({{"id", id}, {"window", window}, {"command", command}});
  // Takes off the closing brace to make room for one more member: {"id":3} becomes {"id":3 and,
  // with empty arguments, ends as {"id":3,"args":{}}.
  request.pop_back();
  request += ",\"args\":";
  kelvo::append_json(request, args);
  request += '}';
  return exchange(id, request);
}

kelvo::Expected<kelvo::Json, std::string> IpcSocketClient::subscribe(const std::string& window) {
  const kelvo::Json id = next_id_++;
  return exchange(id, kelvo::dump_lossy({{"id", id}, {"subscribe", window}}));
}

// Closes only the sending side: the server sees the end of input, while its answers can still be
// read.
void IpcSocketClient::shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

}  // namespace kelvo::host
