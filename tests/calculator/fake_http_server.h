#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the rates tests: answers each path
// with a canned status and body, counts requests and keeps the last headers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kelvo::calculator::testing {

class FakeHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool hang = false;  // read the request, never answer
  };

  FakeHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (int fd : hanging_) ::close(fd);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies by path prefix: the longest matching prefix wins.
  void on(const std::string& prefix, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[prefix] = std::move(reply);
  }
  int requests(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [target, count] : counts_) {
      if (target.rfind(prefix, 0) == 0) n += count;
    }
    return n;
  }
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto first_space = request.find(' ');
      const std::string target =
          request.substr(first_space + 1, request.find(' ', first_space + 1) - first_space - 1);
      Reply reply{404, "{}"};
      {
        std::lock_guard lock(mutex_);
        ++counts_[target];
        last_request_ = request;
        std::size_t best = 0;
        for (const auto& [prefix, r] : replies_) {
          if (target.rfind(prefix, 0) == 0 && prefix.size() >= best) {
            best = prefix.size();
            reply = r;
          }
        }
      }
      if (reply.hang) {
        hanging_.push_back(fd);
        continue;
      }
      const std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                                   " X\r\nContent-Type: application/json\r\n" +
                                   "Content-Length: " + std::to_string(reply.body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + reply.body;
      (void)::write(fd, response.data(), response.size());
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> counts_;
  std::string last_request_;
  std::vector<int> hanging_;
};

}  // namespace kelvo::calculator::testing
