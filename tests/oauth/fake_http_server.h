/*
 * Records what an HTTP client sends and answers it from a callback, on a loopback port the kernel
 * picks. The constructor binds, listens and starts one thread; that thread accepts a connection,
 * reads the request, stores it under the mutex and then calls the responder, so connections are
 * handled strictly one after another. Tests read copies of the recorded requests from their own
 * thread. The destructor sets the stop flag and shuts the listener down to get the thread out of
 * accept, then joins it.
 */
#pragma once
// A blocking HTTP/1.1 server on 127.0.0.1 for one test: each connection's
// request (head and Content-Length body) is recorded and answered with the
// bytes the handler returns; then the connection closes. An answer streamer
// may instead write as much as it likes until the peer goes away.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // Compares names exactly, so callers pass them in lower case. When a header was sent twice, the
  // first one is returned.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  }
};

// Writes the answer on the socket; returns when done or the peer is gone.
using Responder = std::function<void(const RecordedRequest&, int socket)>;

// One send may take only part of the bytes, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which is how a
// streaming responder learns to stop.
inline bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// extra_headers is either empty or whole lines that each end in CRLF, because the blank line that
// ends the head follows it directly.
inline std::string http_answer(int status, const std::string& reason, const std::string& body,
                               const std::string& extra_headers = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra_headers + "\r\n" + body;
}

class FakeHttpServer {
 public:
  explicit FakeHttpServer(Responder responder) : responder_(std::move(responder)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    // The address was bound with port 0, so only getsockname can tell which port the kernel chose.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHttpServer() {
    // Set before the shutdown, so the thread finds it whether it was waiting in accept or busy
    // with a connection. The join waits for a responder that is still running.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      if (auto request = read_request(connection)) {
        {
          std::lock_guard lock(mutex_);
          // Stored before the responder runs, so a client that has its answer already finds its
          // request in requests(). The lock ends before the responder starts, so a long answer
          // does not hold up a reader.
          requests_.push_back(*request);
        }
        responder_(*request, connection);
      }
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  static std::optional<RecordedRequest> read_request(int connection) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    // In "GET /cb?code=1 HTTP/1.1" the first space is at 3 and the last at 14, so the target is
    // the 14 - 3 - 1 = 10 characters from index 4.
    request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    std::size_t content_length = 0;
    while (line_end != std::string::npos && line_end < head.size()) {
      // On the last header line this is npos; the count below is then huge, substr cuts it to the
      // rest of the head, and the loop ends.
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next - line_end - 2);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      // A blank value gives npos here, which erases all of it and leaves an empty string.
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") content_length = std::stoul(value);
      request.headers.emplace_back(std::move(name), std::move(value));
      line_end = next;
    }
    // The last recv may have brought the start of the body along with the head, so only the
    // remainder is read below. A peer that closes too early gives nullopt: the request is neither
    // recorded nor answered.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
      const auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return std::nullopt;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
  }

  Responder responder_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace kelvo::testing
