#pragma once
// How the services that start-up sets going in the background are doing.
// A start that fails is logged and kept here as failed, with its reason, so
// a service never looks as if it were still starting for ever (an index
// rebuild that failed stays "failed", not "indexing"), and nothing that may
// hang (a server that does not answer) runs on the main thread. Registered
// as managed state; thread-safe.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::host {
class AsyncRuntime;
}

namespace kelvo::bootstrap {

enum class StartState { Starting, Ready, Failed };
// "starting", "ready", "failed".
std::string_view to_string(StartState state);

struct StartStatus {
  StartState state = StartState::Starting;
  std::string error;  // failed: why
  bool operator==(const StartStatus&) const = default;
};

class StartupReport {
 public:
  void starting(const std::string& service);
  void ready(const std::string& service);
  void failed(const std::string& service, std::string error);

  std::optional<StartStatus> status(std::string_view service) const;
  std::map<std::string, StartStatus, std::less<>> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, StartStatus, std::less<>> services_;
};

// What one service does to start; the error text when it cannot.
using StartWork = std::function<kelvo::Expected<void, std::string>()>;

// Starts a service whose failure need not stop the program: runs `work` now,
// on the calling thread; a failure is logged as "[bootstrap] <service> failed
// to start: <error>" and kept in the report, and start-up goes on.
void start_or_log(StartupReport& report, const std::string& service, const StartWork& work);

// Runs `work` on the runtime's blocking pool and returns at once; the outcome
// lands in the report, a failure in the log as above.
void start_in_background(host::AsyncRuntime& runtime, std::shared_ptr<StartupReport> report,
                         std::string service, StartWork work);

}  // namespace kelvo::bootstrap
