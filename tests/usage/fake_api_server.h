#pragma once
// A small HTTP server on 127.0.0.1 standing in for the account service: it
// records every request (method, path, headers, exact body bytes) and
// answers each with the status the test chose, or closes the connection
// without an answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string head;  // the request line and headers, as sent
  std::string body;
};

class FakeApiServer {
 public:
  static constexpr int kNoAnswer = 0;  // close without answering

  FakeApiServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeApiServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer_with(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests have arrived (the test's own time-out bounds it).
  std::vector<RecordedRequest> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    while (true) {
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) length = content_length(data.substr(0, header_end));
      }
      if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    RecordedRequest request;
    request.head = data.substr(0, header_end);
    request.body = data.substr(header_end + 4, length);
    const auto first_space = request.head.find(' ');
    request.method = request.head.substr(0, first_space);
    request.path = request.head.substr(first_space + 1,
                                       request.head.find(' ', first_space + 1) - first_space - 1);
    int status = 0;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      status = status_;
    }
    arrived_.notify_all();
    if (status == kNoAnswer) return;
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  static std::size_t content_length(std::string head) {
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto at = head.find("content-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(head.substr(at + 15));
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  int status_ = 204;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kelvo::testing
