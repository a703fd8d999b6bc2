#pragma once
// An HTTPS server on 127.0.0.1 for the download and store tests. Its
// certificate is made when the server starts (`openssl req -x509`, for the
// address 127.0.0.1) and is the only one the client is told to trust. It
// answers one connection at a time, from a table of routes the test fills.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string content_type;
  std::string body;
};

class FakeHttpsServer {
 public:
  enum class Style {
    Whole,      // Content-Length and the body
    Chunked,    // the body in chunks of 1000 bytes
    Truncated,  // half the body, then the connection closes
    Stall,      // the head and a few bytes, then nothing until the server stops
  };
  struct Route {
    unsigned status = 200;
    std::string body;
    Style style = Style::Whole;
    std::string location;  // sent as Location when set
  };

  explicit FakeHttpsServer(const std::filesystem::path& work_dir);
  ~FakeHttpsServer();

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  const std::string& certificate_pem() const { return certificate_pem_; }

  void route(const std::string& path, unsigned status, std::string body, Style style = Style::Whole,
             std::string location = "");
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();

  std::string certificate_pem_;
  std::filesystem::path certificate_file_;
  std::filesystem::path key_file_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  std::map<std::string, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::atomic<bool> stopping_{false};
  struct Listener;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

// Runs `command` with /bin/sh; fails the test when it exits non-zero.
void run_or_fail(const std::string& command);

}  // namespace kelvo::testing
