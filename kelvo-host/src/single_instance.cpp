#include "kelvo/host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ipc_socket_files.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/host/ipc_socket_client.h"

namespace kelvo::host {
namespace {

constexpr const char* kLockFile = "instance.lock";
constexpr const char* kSocketFile = "instance.sock";
constexpr std::string_view kInstanceLogSource = "kelvo::single_instance";
// A peer that connects and then says nothing must not stall later launches.
constexpr int kRequestReadTimeoutMs = 5000;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errno_text(std::string what) { return what + ": " + std::strerror(errno); }

kelvo::Expected<UniqueFd, std::string> listen_on(const std::filesystem::path& path) {
  if (auto ok = ipc_socket::check_socket_path(path); !ok)
    return kelvo::Unexpected(ok.error().message());
  // We hold the lock, so whatever socket is there belongs to a dead instance.
  std::error_code ignored;
  if (ipc_socket::socket_is_live(path))
    return kelvo::Unexpected("another instance answers on " + path.string());
  std::filesystem::remove(path, ignored);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return kelvo::Unexpected(errno_text("cannot create a socket"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return kelvo::Unexpected(errno_text("cannot bind " + path.string()));
  if (auto ok = ipc_socket::make_owner_only(path); !ok)
    return kelvo::Unexpected(ok.error().message());
  if (::listen(fd.get(), 16) != 0)
    return kelvo::Unexpected(errno_text("cannot listen on " + path.string()));
  return fd;
}

// One line from a fresh connection, bounded in size and time.
std::optional<std::string> read_request_line(int fd) {
  std::string data;
  char chunk[4096];
  while (data.size() <= SingleInstance::kMaxRequestBytes) {
    if (auto end = data.find('\n'); end != std::string::npos) return data.substr(0, end);
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, kRequestReadTimeoutMs) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<LaunchRequest> parse_request(const std::string& line) {
  auto parsed = kelvo::parse_json_or_discarded(line);
  if (!parsed.is_object()) return std::nullopt;
  auto args = parsed.find("args");
  auto cwd = parsed.find("cwd");
  if (args == parsed.end() || !args->is_array() || cwd == parsed.end() || !cwd->is_string())
    return std::nullopt;
  LaunchRequest request;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    request.args.push_back(arg.get<std::string>());
  }
  request.cwd = cwd->get<std::string>();
  return request;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

kelvo::Expected<void, std::string> hand_over(const SingleInstanceOptions& options,
                                             const LaunchRequest& launch) {
  const auto path = options.runtime_dir / kSocketFile;
  const auto deadline = std::chrono::steady_clock::now() + options.handover_timeout;
  std::string last_error;
  // The running instance may hold the lock but not listen yet.
  while (true) {
    auto client = IpcSocketClient::connect(path);
    if (client) {
      // Arguments and the working directory are whatever bytes the shell gave us: bad
      // sequences reach the running instance as U+FFFD rather than failing the launch.
      kelvo::Json request = {{"args", launch.args}, {"cwd", launch.cwd}};
      // A refused peer is told so and disconnected, possibly before the request
      // is written: a failed send still reads the answer that may be waiting.
      const auto sent = client->send_line(kelvo::dump_lossy(request));
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto answer = client->read_line(std::max(remaining, std::chrono::milliseconds(1)));
      if (!answer && !sent) return kelvo::Unexpected(sent.error());
      if (!answer)
        return kelvo::Unexpected("the running instance did not answer: " + answer.error());
      auto reply = kelvo::parse_json_or_discarded(*answer);
      if (reply.is_object() && reply.value("ok", false)) return {};
      return kelvo::Unexpected("the running instance refused the launch: " + *answer);
    }
    last_error = client.error();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kelvo::Unexpected("cannot reach the running instance: " + last_error);
}

}  // namespace

struct SingleInstance::Impl {
  SingleInstanceOptions options;
  SecondLaunchHandler handler;
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake_read, wake_write;
  std::thread thread;

  void serve() {
    while (true) {
      pollfd watched[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents) return;
      if (watched[0].revents & POLLIN) accept_one();
    }
  }

  void accept_one() {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    auto uid = ipc_socket::peer_uid(connection.get());
    bool allowed = uid && (options.peer_allowed ? options.peer_allowed(*uid) : *uid == ::geteuid());
    if (!allowed) {
      send_all(connection.get(), "{\"ok\":false,\"error\":\"peer refused\"}\n");
      kelvo::log_warn(kInstanceLogSource,
                      "[single_instance] refused a launch hand-over from another user");
      return;
    }
    auto line = read_request_line(connection.get());
    auto request = line ? parse_request(*line) : std::nullopt;
    if (!request) {
      send_all(connection.get(), "{\"ok\":false,\"error\":\"unreadable launch request\"}\n");
      return;
    }
    send_all(connection.get(), "{\"ok\":true}\n");
    connection.reset();
    if (handler) handler(std::move(*request));
  }
};

kelvo::Expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, HostError>
SingleInstance::acquire(SingleInstanceOptions options, const LaunchRequest& launch,
                        SecondLaunchHandler handler) {
  if (auto ok = ipc_socket::prepare_private_directory(options.runtime_dir); !ok)
    return kelvo::Unexpected(ok.error());
  const auto lock_path = options.runtime_dir / kLockFile;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock)
    return kelvo::Unexpected(HostError::io(errno_text("cannot open " + lock_path.string())));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return kelvo::Unexpected(HostError::io(errno_text("cannot lock " + lock_path.string())));
    if (auto handed = hand_over(options, launch); !handed)
      return kelvo::Unexpected(HostError::hand_over(handed.error()));
    return std::variant<std::unique_ptr<SingleInstance>, HandedOver>(HandedOver{});
  }

  auto listener = listen_on(options.runtime_dir / kSocketFile);
  if (!listener) return kelvo::Unexpected(HostError::io(listener.error()));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return kelvo::Unexpected(HostError::io(errno_text("cannot create a pipe")));

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->handler = std::move(handler);
  impl->lock = std::move(lock);
  impl->listener = std::move(*listener);
  impl->wake_read = UniqueFd(pipe_fds[0]);
  impl->wake_write = UniqueFd(pipe_fds[1]);
  impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
  return std::variant<std::unique_ptr<SingleInstance>, HandedOver>(
      std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl))));
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  char wake = 1;
  (void)!::write(impl_->wake_write.get(), &wake, 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  std::error_code ignored;
  // Remove the socket while the lock is still held, so it is never a live
  // instance's socket that goes.
  std::filesystem::remove(impl_->options.runtime_dir / kSocketFile, ignored);
}

}  // namespace kelvo::host
