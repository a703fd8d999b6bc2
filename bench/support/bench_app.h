#pragma once
// One whole application on fakes and the system clock, serving its socket in
// a temp dir, for benchmarks through the real router and the real socket.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "kelvo/base/json_fwd.h"

namespace kelvo::app {
class Application;
}

namespace kelvo::bench {

class BenchApp {
 public:
  // `name`: the program name and the temp dir's prefix. `before_run` adds
  // what a benchmark needs (its own commands) before the main loop starts;
  // `variables` are environment variables the application reads, beside the
  // ones that keep it off the network.
  explicit BenchApp(const std::string& name,
                    const std::function<void(app::Application&)>& before_run = {},
                    const std::map<std::string, std::string>& variables = {});
  ~BenchApp();
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // One in-process call from the main page, waited for as a page's promise
  // would be; aborts unless it succeeds. Answers the reply's value.
  std::shared_ptr<const kelvo::Json> invoke(const std::string& command, const kelvo::Json& args);
  // The same with arguments built once, where building them per call would show.
  std::shared_ptr<const kelvo::Json> invoke(const std::string& command,
                                            std::shared_ptr<const kelvo::Json> args);
  // Runs `work` as one task of the main loop and waits for it.
  void on_main_thread(const std::function<void()>& work);

  app::Application& app() { return *app_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }
  const std::string& page_url() const { return page_url_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<app::Application> app_;
  std::thread loop_;
  std::string page_url_;  // the embedded front end's page, as a web view reports it
  std::filesystem::path socket_path_;
  std::atomic<std::uint32_t> done_{0};
  std::atomic<bool> ok_{false};
  std::shared_ptr<const kelvo::Json> last_reply_;
};

}  // namespace kelvo::bench
