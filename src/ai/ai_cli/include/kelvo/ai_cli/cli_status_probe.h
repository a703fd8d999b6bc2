#pragma once
// Whether a provider's command-line agent is installed, where, its version
// and the account signed in to it, for the settings page. It never fails:
// what cannot be learnt stays empty, and why the executable or its version
// is missing goes into `error`. Every child it starts (the agent with
// "--version", the codex app server, "which") leads its own process group
// and is killed with it when its time is up.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kelvo/ai_types/cli_status.h"

namespace kelvo::host {
class TaskExecutor;
class TimerService;
}  // namespace kelvo::host
namespace kelvo::platform {
class ProcessReactor;
}

namespace kelvo::ai_cli {

// The most of each of the version query's output streams that is kept.
inline constexpr std::size_t kCliVersionOutputCap = std::size_t{64} << 10;

struct CliStatusLimits {
  std::chrono::milliseconds version{4000};  // "--version"
  std::chrono::milliseconds account{6000};  // the codex app server's answers
};

class CliStatusChecker {
 public:
  // `blocking` runs the lookup, the file reads and the version query; the
  // reactor and `timers` serve the codex app server. All outlive the checker.
  CliStatusChecker(std::shared_ptr<platform::ProcessReactor> reactor, host::TaskExecutor& blocking,
                   host::TimerService& timers, CliStatusLimits limits = {});

  // check_cli_status_in with the home folder: HOME when set and not empty,
  // else the account's home folder.
  boost::asio::awaitable<ai_types::CliStatus> check_cli_status(
      std::string provider_id, std::optional<std::string> custom_path);
  // No home folder: no claude or agy account.
  boost::asio::awaitable<ai_types::CliStatus> check_cli_status_in(
      std::string provider_id, std::optional<std::string> custom_path,
      std::optional<std::filesystem::path> home);

 private:
  std::shared_ptr<platform::ProcessReactor> reactor_;
  host::TaskExecutor& blocking_;
  host::TimerService& timers_;
  CliStatusLimits limits_;
};

// The email (trimmed, not blank) of ".claude.json"'s "oauthAccount", with
// its "seatTier", else its "billingType", as the plan when a string.
std::optional<ai_types::CliAccountInfo> probe_claude_account_in(const std::filesystem::path& home);
// The "active" email of ".gemini/google_accounts.json", with the plan from
// ".gemini/settings.json" ("oauth-" dropped) when it can be read.
std::optional<ai_types::CliAccountInfo> probe_agy_account_in(const std::filesystem::path& home);

// The program's "--version" answer: the version, or the error to show.
struct CliVersion {
  std::optional<std::string> version;
  std::optional<std::string> error;
};
// Blocks for at most `limit`; then the program's group is killed.
CliVersion query_cli_version(const std::filesystem::path& executable,
                             std::chrono::milliseconds limit);

}  // namespace kelvo::ai_cli
