/*
 * Runs a Python script as a child that listens on loopback, learns its port from the line it
 * prints, and talks to it over HTTP. The constructor starts the child and the destructor ends it.
 * The methods share the child's id and its port: start() hands the known port to the next child,
 * so url() and control() go on working after a restart.
 */
#pragma once
// tests/support/fake_account_service.py as a child process on 127.0.0.1,
// with its state in a SQLite file that outlives it:
//
//   kelvo::testing::FakeAccountService fake(dir / "service.sqlite");
//   options.variables["KELVO_API_BASE"] = fake.url();
//   fake.control("POST", "/_control/fault", R"({"path":"/api/sync/items","status":503})");
//   fake.kill();  fake.start();  // the same port and data

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kelvo/base/json.h"
#include "kelvo/platform/http_client.h"

extern char** environ;

namespace kelvo::testing {

class FakeAccountService {
 public:
  explicit FakeAccountService(std::filesystem::path db) : db_(std::move(db)) { start(); }
  ~FakeAccountService() { kill(); }
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // Starts it again on the same port (the first start picks one), after
  // kill() or after a scripted death.
  void start() {
    // Collects a child that died by itself, which kill() never saw. The wait has no limit, so a
    // child still running must be ended with kill() first.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = KELVO_FAKE_ACCOUNT_SERVICE;
    std::string db = db_.string();
    // "0" on the first start, afterwards the port the earlier child reported.
    std::string port = std::to_string(port_);
    std::vector<char*> argv = {const_cast<char*>("python3"),
                               script.data(),
                               const_cast<char*>("--db"),
                               db.data(),
                               const_cast<char*>("--port"),
                               port.data(),
                               nullptr};
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("python3 did not start");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    int port_read = 0;
    // Blocks until the script reports, so the port is known once start() returns: "PORT 40123"
    // gives 40123. A child that ends without that line closes the pipe, nothing matches and this
    // throws.
    if (std::fscanf(lines, "PORT %d", &port_read) != 1)
      throw std::runtime_error("the fake account service did not start");
    std::fclose(lines);
    port_ = port_read;
  }

  // SIGKILL, as a crash would end it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes a second kill(), such as the destructor's after a test's own, return at once instead
    // of signalling an id the system may have given to another process.
    pid_ = 0;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  kelvo::Json control(const std::string& method, const std::string& path,
                      const std::string& body = "{}") const {
    // Throws when no response came back; the status of one that did is not looked at.
    platform::HttpRequest request;
    request.method = method;
    request.url = url() + path;
    request.body = method == "GET" ? "" : body;
    request.headers = {{"content-type", "application/json"}};
    auto response = platform::http_send(request);
    if (!response) throw std::runtime_error("control failed: " + response.error().message);
    // Empty text is not valid JSON, so it becomes null without being parsed.
    if (response->body.empty()) return nullptr;
    return kelvo::Json::parse(response->body);
  }
  void fault(const std::string& json) const { control("POST", "/_control/fault", json); }
  kelvo::Json items() const { return control("GET", "/_control/items"); }

 private:
  std::filesystem::path db_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace kelvo::testing
