/*
 * Finds out whether an agent's executable is on this machine, which account it is signed in with
 * and which version it reports. CliStatusChecker first does the file work on the blocking pool,
 * then, for the openai engine alone, asks a spawned app server for the account, and last runs the
 * executable on the pool to get its version. A missing executable ends the check early. Account
 * trouble merely leaves the account empty, while version trouble fills the error although the
 * agent still counts as installed.
 */
#include "kelvo/ai_cli/cli_status_probe.h"

#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/codex_client/codex_client.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/platform/process.h"
#include "kelvo/platform/process_reactor.h"
#include "user_home.h"

namespace kelvo::ai_cli {

namespace {

// A configuration file larger than this is not one of the agent's own.
constexpr std::size_t kAccountFileCap = std::size_t{16} << 20;

// A file that can't be read and one that doesn't parse both give nullopt, so callers treat a
// damaged file like a missing one. Text left over after the first JSON value counts as damage too.
std::optional<kelvo::Json> json_file(const std::filesystem::path& path) {
  auto text = read_small_file(path, {.regular_only = true, .max_bytes = kAccountFileCap});
  if (!text) return std::nullopt;
  try {
    JsonCursor cursor(*text, /*with_position=*/false);
    kelvo::Json value = cursor.read_value();
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure&) {
    return std::nullopt;
  }
}

// Goes down one key at a time and gives null as soon as a key is missing or the value holding it
// is not an object. The result points into `value`, so it must not outlive that document.
const kelvo::Json* member_at(const kelvo::Json& value,
                             std::initializer_list<std::string_view> keys) {
  const kelvo::Json* at = &value;
  for (const auto key : keys) {
    if (!at->is_object()) return nullptr;
    const auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

const std::string* string_at(const kelvo::Json& value,
                             std::initializer_list<std::string_view> keys) {
  const kelvo::Json* found = member_at(value, keys);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// Null and blank text both give nullopt; the account probes rely on this to treat an empty address
// as signed out.
std::optional<std::string> trimmed_email(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view email = utf8::trim_white_space(*text);
  if (email.empty()) return std::nullopt;
  return std::string(email);
}

std::string display_name(const std::string& engine, const std::string& provider_id) {
  if (engine == "claude") return "Claude Code (claude)";
  if (engine == "openai") return "OpenAI Codex (codex)";
  if (engine == "google") return "Google Antigravity (agy)";
  return provider_id;
}

// The copy is made within the same expression, while the repaired text that the trimmed view
// points into still exists.
std::string trimmed_lossy(const std::string& bytes) {
  return std::string(utf8::trim_white_space(utf8::lossy(bytes)));
}

// What the blocking pool learns in one go: the executable and, for the
// agents that keep it in files, the account.
struct LocalFindings {
  std::optional<std::filesystem::path> executable;
  // Stays empty for the openai engine, whose account comes from its app server instead.
  std::optional<ai_types::CliAccountInfo> account;
};

}  // namespace

// The email decides whether there is an account at all: a plan without one is not reported, while
// an email without a plan is.
std::optional<ai_types::CliAccountInfo> probe_claude_account_in(const std::filesystem::path& home) {
  const auto config = json_file(home / ".claude.json");
  if (!config) return std::nullopt;
  auto email = trimmed_email(string_at(*config, {"oauthAccount", "emailAddress"}));
  if (!email) return std::nullopt;
  ai_types::CliAccountInfo account;
  account.email = std::move(email);
  // A "seatTier" that is there but no string leaves no plan: no fallback.
  const kelvo::Json* plan = member_at(*config, {"oauthAccount", "seatTier"});
  if (plan == nullptr) plan = member_at(*config, {"oauthAccount", "billingType"});
  if (plan != nullptr && plan->is_string()) account.plan_type = plan->get<std::string>();
  return account;
}

// The accounts file alone decides whether there is an account; a missing or damaged settings file
// costs no more than the plan.
std::optional<ai_types::CliAccountInfo> probe_agy_account_in(const std::filesystem::path& home) {
  const auto accounts = json_file(home / ".gemini" / "google_accounts.json");
  if (!accounts) return std::nullopt;
  auto email = trimmed_email(string_at(*accounts, {"active"}));
  if (!email) return std::nullopt;
  ai_types::CliAccountInfo account;
  account.email = std::move(email);
  if (const auto settings = json_file(home / ".gemini" / "settings.json")) {
    if (const std::string* type = string_at(*settings, {"security", "auth", "selectedType"})) {
      std::string_view plan = *type;
      // Six is the length of "oauth-": "oauth-personal" becomes "personal", and a type without
      // that prefix is kept as it stands.
      if (plan.starts_with("oauth-")) plan.remove_prefix(6);
      account.plan_type = std::string(plan);
    }
  }
  return account;
}

// Sets one of the two fields and leaves the other empty: the version after exit code 0, the error
// in the other cases. It waits for the program, so it belongs on the blocking pool.
CliVersion query_cli_version(const std::filesystem::path& executable,
                             std::chrono::milliseconds limit) {
  auto spec = platform::ProcessSpec::of(executable.string(), {"--version"});
  // A program that outlives its limit goes with whatever it started.
  spec.own_process_group = true;
  spec.deadline = limit;
  spec.output_cap = kCliVersionOutputCap;
  const auto output = platform::run(spec);
  if (!output) return {std::nullopt, "Failed to execute CLI binary: " + output.error().message()};
  // Asked before the exit code, so that a run stopped at its deadline is told as a timeout and not
  // as a failed check.
  if (output->timed_out) return {std::nullopt, "Timeout querying CLI version"};
  if (output->exit_code != 0) {
    std::string error = trimmed_lossy(output->stderr_text);
    if (error.empty()) error = "CLI exited with non-zero status on version check";
    return {std::nullopt, std::move(error)};
  }
  std::string version = trimmed_lossy(output->stdout_text);
  // A program may print its version to the error stream. If both streams are blank, the version is
  // an empty string, not nullopt.
  if (version.empty()) version = trimmed_lossy(output->stderr_text);
  return {std::move(version), std::nullopt};
}

CliStatusChecker::CliStatusChecker(std::shared_ptr<platform::ProcessReactor> reactor,
                                   host::TaskExecutor& blocking, host::TimerService& timers,
                                   CliStatusLimits limits)
    : reactor_(std::move(reactor)), blocking_(blocking), timers_(timers), limits_(limits) {}

boost::asio::awaitable<ai_types::CliStatus> CliStatusChecker::check_cli_status(
    std::string provider_id, std::optional<std::string> custom_path) {
  auto checking = check_cli_status_in(std::move(provider_id), std::move(custom_path), user_home());
  auto status = co_await std::move(checking);
  co_return status;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<ai_types::CliStatus> CliStatusChecker::check_cli_status_in(
    std::string provider_id, std::optional<std::string> custom_path,
    std::optional<std::filesystem::path> home) {
  const std::string engine = normalize_engine(provider_id);
  // An exception during the lookup gives empty findings, so the caller sees the same "not found"
  // status as for a missing executable.
  auto finding = host::await_blocking(
      blocking_,
      [provider_id, custom_path, home, engine] {
        LocalFindings found;
        found.executable = resolve_cli_binary(provider_id, custom_path);
        // Without a home directory the executable is still reported; just the account files can't
        // be looked for.
        if (!found.executable || !home) return found;
        if (engine == "claude") found.account = probe_claude_account_in(*home);
        if (engine == "google") found.account = probe_agy_account_in(*home);
        return found;
      },
      [](const std::exception&) { return LocalFindings{}; });
  LocalFindings found = co_await std::move(finding);

  ai_types::CliStatus status;
  if (!found.executable) {
    status.error = display_name(engine, provider_id) + " CLI binary not found on this machine.";
    co_return status;
  }
  status.installed = true;
  // A path may hold bytes that are not valid UTF-8, so they are replaced before the path goes into
  // the status text.
  status.path = utf8::lossy(found.executable->string());
  status.account = std::move(found.account);

  if (engine == "openai") {
    // Any failure here, the time limit included, only leaves the account out.
    if (auto client =
            codex_client::CodexClient::spawn_codex_app_server(reactor_, *found.executable)) {
      auto probing =
          codex_client::CodexClient::probe_account(std::move(*client), timers_, limits_.account);
      auto account = co_await std::move(probing);
      if (account) status.account = std::move(*account);
    }
  }

  auto querying = host::await_blocking(
      blocking_,
      [executable = *found.executable, limit = limits_.version] {
        return query_cli_version(executable, limit);
      },
      [](const std::exception& error) {
        return CliVersion{std::nullopt,
                          std::string("Failed to execute CLI binary: ") + error.what()};
      });
  CliVersion version = co_await std::move(querying);
  status.version = std::move(version.version);
  status.error = std::move(version.error);
  co_return status;
}
#pragma GCC diagnostic pop

}  // namespace kelvo::ai_cli
