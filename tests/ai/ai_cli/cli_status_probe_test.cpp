// The status probe on real files in a temporary home and real children: fake
// "--version" programs in bash, the python3 codex app server for the codex
// account, and a "which" that never ends; every child leaves nothing behind.

#include "kelvo/ai_cli/cli_status_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>

#include "file_text.h"
#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "process_group.h"
#include "temp_directory.h"

namespace kelvo::ai_cli {
namespace {

using kelvo::testing::TempDir;
using namespace std::chrono_literals;

// Makes the missing parent folders first, so a test can name a nested file such as
// .gemini/settings.json in an empty home. The stream is a temporary that flushes and closes at the
// end of its statement. program() depends on that, because Linux refuses to execute a file that is
// still open for writing.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Turns a few lines of bash into an executable and returns its path in the string form that the
// checks take. Calling it again with the same path replaces the script, which the version table
// below uses to run one program name with several bodies. The mode is set after writing because a
// stream creates files without execute permission.
std::string program(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/bash\n" + body);
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Reaps what came to us from `group`, then checks that nothing of it is left.
void expect_group_gone(pid_t group) {
  // A negative pid makes waitpid take any child of that process group. The loop ends when no such
  // child is left (ECHILD), and a call broken off by a signal is repeated. Orphaned grandchildren
  // are our children only while this process is a subreaper, so callers need the fixture below.
  // There is no WNOHANG, so a survivor blocks here until it exits.
  int status = 0;
  while (::waitpid(-group, &status, 0) > 0 || errno == EINTR) {
  }
  // Checked only after reaping, since an exited but unreaped process still keeps its group in
  // existence.
  EXPECT_TRUE(kelvo::testing::process_group_is_gone(group)) << std::strerror(errno);
}

TEST(CliStatusProbeTest, ClaudeAccountsComeFromTheClaudeFile) {
  struct ClaudeCase {
    const char* what;
    // The text of .claude.json, written as it stands, so a row can also hold broken JSON.
    std::optional<std::string> file;  // none: no file
    std::optional<ai_types::CliAccountInfo> account;
  };
  // The email is trimmed, but the second field is kept as written: " team " keeps its spaces. A
  // seatTier key that is present but null still wins over billingType, so that row expects no
  // second value instead of "x". Without a usable email there is no account at all.
  const ClaudeCase cases[] = {
      {"seat tier", R"({"oauthAccount":{"emailAddress":"  dev@example.com ","seatTier":"pro"}})",
       ai_types::CliAccountInfo{"dev@example.com", "pro"}},
      {"billing type only", R"({"oauthAccount":{"emailAddress":"a@b.c","billingType":" team "}})",
       ai_types::CliAccountInfo{"a@b.c", " team "}},
      {"seat tier null", R"({"oauthAccount":{"emailAddress":"a@b.c","seatTier":null,
        "billingType":"x"}})",
       ai_types::CliAccountInfo{"a@b.c", std::nullopt}},
      {"blank email", R"({"oauthAccount":{"emailAddress":"   "}})", std::nullopt},
      {"email not a string", R"({"oauthAccount":{"emailAddress":5}})", std::nullopt},
      {"not JSON", "{oauthAccount", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh home for each row, otherwise the "no file" row would read the file of the row before
    // it.
    TempDir home;
    if (c.file) write_file(home / ".claude.json", *c.file);
    EXPECT_EQ(probe_claude_account_in(home.path()), c.account);
  }
  // A directory under the file's name exists but cannot be read as text. The probe must answer
  // with no account, as it does for a missing file.
  TempDir folder_in_place;
  std::filesystem::create_directories(folder_in_place / ".claude.json");
  EXPECT_EQ(probe_claude_account_in(folder_in_place.path()), std::nullopt);
}

TEST(CliStatusProbeTest, AgyAccountsComeFromTheGeminiFiles) {
  // The two files can be absent independently. The accounts file decides whether there is an
  // account, and the settings file only adds the second field to it.
  struct AgyCase {
    const char* what;
    std::optional<std::string> accounts;
    std::optional<std::string> settings;
    std::optional<ai_types::CliAccountInfo> account;
  };
  // "oauth-personal" is shortened to "personal", while "api-key" passes through unchanged.
  // Settings that are missing or do not parse cost only the second field. Settings without an
  // accounts file give nothing.
  const AgyCase cases[] = {
      {"oauth plan", R"({"active":" me@example.com "})",
       R"({"security":{"auth":{"selectedType":"oauth-personal"}}})",
       ai_types::CliAccountInfo{"me@example.com", "personal"}},
      {"other plan", R"({"active":"me@example.com"})",
       R"({"security":{"auth":{"selectedType":"api-key"}}})",
       ai_types::CliAccountInfo{"me@example.com", "api-key"}},
      {"no settings", R"({"active":"me@example.com"})", std::nullopt,
       ai_types::CliAccountInfo{"me@example.com", std::nullopt}},
      {"broken settings", R"({"active":"me@example.com"})", "{",
       ai_types::CliAccountInfo{"me@example.com", std::nullopt}},
      {"blank active", R"({"active":"  "})", std::nullopt, std::nullopt},
      {"no accounts", std::nullopt, R"({"security":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    if (c.accounts) write_file(home / ".gemini" / "google_accounts.json", *c.accounts);
    if (c.settings) write_file(home / ".gemini" / "settings.json", *c.settings);
    EXPECT_EQ(probe_agy_account_in(home.path()), c.account);
  }
}

// Runs the asynchronous checker from plain test code. As a subreaper, the test process inherits
// orphaned grandchildren that would otherwise go to init, so expect_group_gone() can wait for them
// and see their group end.
class CliStatusCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // Starts one check on the runtime and blocks the test thread until its status arrives. The home
  // is always the temporary one, so the user's own account files play no part.
  ai_types::CliStatus check(std::string provider, std::optional<std::string> custom_path,
                            CliStatusLimits limits = {}) {
    CliStatusChecker checker(reactor_, runtime_.blocking(), timers_, limits);
    // Shared with the coroutine, because set_value() may still be returning on a runtime thread
    // when get() has already let this function go on and drop its own reference.
    auto done = std::make_shared<std::promise<ai_types::CliStatus>>();
    auto status = done->get_future();
    runtime_.coroutines().spawn(deliver(
        checker.check_cli_status_in(std::move(provider), std::move(custom_path), home_.path()),
        done));
    // Only a guard against a hang, far above the limits the tests pass, the longest of which is
    // 6000 ms.
    if (status.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no status");
    return status.get();
  }

  // Takes both arguments by value, so they live in the coroutine frame and not on the caller's
  // stack. It catches nothing, so an exception from the check does not travel through the promise.
  static boost::asio::awaitable<void> deliver(
      boost::asio::awaitable<ai_types::CliStatus> checking,
      std::shared_ptr<std::promise<ai_types::CliStatus>> done) {
    ai_types::CliStatus status = co_await std::move(checking);
    done->set_value(std::move(status));
  }

  TempDir home_;
  TempDir bin_;
  // Declared before timers_, which is built from it and must be destroyed first.
  host::AsyncRuntime runtime_;
  std::shared_ptr<platform::ProcessReactor> reactor_ = std::make_shared<platform::ProcessReactor>();
  host::SystemTimerService timers_{runtime_};
};

TEST_F(CliStatusCheckTest, TheVersionAndTheAccountOfAnInstalledAgent) {
  // Written once for all rows: the account is expected even where the version check fails, so the
  // two results do not depend on each other.
  write_file(home_ / ".claude.json",
             R"({"oauthAccount":{"emailAddress":"dev@example.com","seatTier":"max"}})");
  const ai_types::CliAccountInfo claude_account{"dev@example.com", "max"};
  // Each row sets exactly one of version and error.
  struct VersionCase {
    const char* what;
    std::string body;
    std::optional<std::string> version;
    std::optional<std::string> error;
  };
  // Output is trimmed, and stderr serves as the version when stdout is empty. Success without
  // output is an empty version, not a missing one. After a failing exit stderr becomes the error,
  // with a fixed sentence when it is empty.
  const VersionCase cases[] = {
      {"on stdout", "echo '  2.1.0 (Claude Code) '\n", "2.1.0 (Claude Code)", std::nullopt},
      {"on stderr only", "echo 'v9 on stderr' >&2\n", "v9 on stderr", std::nullopt},
      {"nothing at all", "exit 0\n", "", std::nullopt},
      {"a failing exit", "echo 'fatal: bad flag' >&2\nexit 2\n", std::nullopt, "fatal: bad flag"},
      {"a silent failing exit", "exit 3\n", std::nullopt,
       "CLI exited with non-zero status on version check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = program(bin_ / "claude", c.body);
    const ai_types::CliStatus status = check("anthropic", path);
    EXPECT_EQ(status, (ai_types::CliStatus{true, path, c.version, c.error, claude_account}));
  }

  // write_file() sets no execute permission, so the file exists but cannot be started. It still
  // counts as installed, and the failure goes into the error.
  const auto not_executable = bin_ / "plain";
  write_file(not_executable, "not a program");
  const ai_types::CliStatus refused = check("anthropic", not_executable.string());
  EXPECT_TRUE(refused.installed);
  EXPECT_EQ(refused.version, std::nullopt);
  // An assertion, because the next line dereferences the error. Only the prefix is compared there,
  // as the rest depends on the system.
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->starts_with("Failed to execute CLI binary: ")) << *refused.error;
}

TEST_F(CliStatusCheckTest, AMissingAgentIsNotInstalled) {
  // The folder exists but the file does not, so no child can be started and the status carries
  // only the error.
  const auto missing = (bin_ / "nowhere").string();
  EXPECT_EQ(check("anthropic", missing),
            (ai_types::CliStatus{false, std::nullopt, std::nullopt,
                                 "Claude Code (claude) CLI binary not found on this machine."}));
  // The sentence depends on the provider id, so each known provider is asked once.
  EXPECT_EQ(check("openai", missing).error,
            "OpenAI Codex (codex) CLI binary not found on this machine.");
  EXPECT_EQ(check("google", missing).error,
            "Google Antigravity (agy) CLI binary not found on this machine.");
  // Another engine is looked for only where the configuration says.
  EXPECT_EQ(check("ollama", std::nullopt).error, "ollama CLI binary not found on this machine.");
}

TEST_F(CliStatusCheckTest, CodexAsksItsAppServerForTheAccount) {
  // The fake server learns of this file and its scenario through environment variables, which it
  // inherits from the test process.
  const auto record = bin_ / "record.jsonl";
  ::setenv("FAKE_CODEX_RECORD", record.c_str(), 1);
  ::setenv("FAKE_CODEX_SCENARIO", "account", 1);
  const ai_types::CliStatus status = check("openai", KELVO_FAKE_CODEX);
  EXPECT_EQ(status, (ai_types::CliStatus{true, KELVO_FAKE_CODEX, "codex-cli 0.99.0", std::nullopt,
                                         ai_types::CliAccountInfo{"dev@example.com", "plus",
                                                                  std::nullopt, 1700000000}}));

  // A server that never answers leaves the account out at the limit, the rest filled.
  std::filesystem::remove(record);
  ::setenv("FAKE_CODEX_SCENARIO", "silent", 1);
  // The account limit is short because this run has to wait it out, while the version limit leaves
  // time for the interpreter to start.
  const ai_types::CliStatus silent =
      check("openai", KELVO_FAKE_CODEX, {.version = 4000ms, .account = 500ms});
  EXPECT_EQ(silent, (ai_types::CliStatus{true, KELVO_FAKE_CODEX, "codex-cli 0.99.0"}));
  // The old record was removed above, so the first line belongs to this run. If nothing was
  // written, there is no group to check and the step is skipped.
  std::ifstream noted(record);
  std::string first;
  if (std::getline(noted, first)) expect_group_gone(kelvo::Json::parse(first)["pgid"].get<pid_t>());
  ::unsetenv("FAKE_CODEX_SCENARIO");
  ::unsetenv("FAKE_CODEX_RECORD");
}

// A "--version" that never returns is given up at its limit, and its group,
// a grandchild that holds its output and a leader that ignores SIGTERM, goes.
TEST_F(CliStatusCheckTest, AVersionThatNeverReturnsTimesOutAndLeavesNothing) {
  const auto pid_file = bin_ / "version.pid";
  // An ignored signal stays ignored in the programs a shell starts, so sleep ignores SIGTERM as
  // well and only SIGKILL ends the group. The sleep also inherits stdout, so the pipe would stay
  // open if bash alone were killed. $$ is bash's pid, used below as the group id.
  const std::string path = program(
      bin_ / "agy", "trap '' TERM\necho $$ > '" + pid_file.string() + "'\nsleep 1000 &\nwait\n");
  // The 300 ms must also be enough for bash to write its pid file, which is read afterwards.
  const ai_types::CliStatus status = check("google", path, {.version = 300ms, .account = 6000ms});
  EXPECT_EQ(status,
            (ai_types::CliStatus{true, path, std::nullopt, "Timeout querying CLI version"}));
  const pid_t group = std::stoi(ai::testing::read_text(pid_file));
  expect_group_gone(group);
}

// A "which" that hangs is given up after its limit, with what it started.
TEST_F(CliStatusCheckTest, AWhichThatHangsFindsNothingAndLeavesNothing) {
  const auto pid_file = bin_ / "which.pid";
  // Takes the real command's name, and its folder is put first in PATH below. The old PATH stays
  // behind it, so the script can still find sleep.
  program(bin_ / "which", "echo $$ > '" + pid_file.string() + "'\nsleep 1000 &\nwait\n");
  // Copied into a string at once, since setenv() may invalidate the pointer that getenv()
  // returned.
  const char* old_path = std::getenv("PATH");
  const std::string kept_path = old_path == nullptr ? "" : old_path;
  const char* old_home = std::getenv("HOME");
  const std::string kept_home = old_home == nullptr ? "" : old_home;
  ::setenv("PATH", (bin_.path().string() + ":" + kept_path).c_str(), 1);
  ::setenv("HOME", home_.path().c_str(), 1);
  // HOME now points to the empty home, so nothing in the user's own can be found. Both variables
  // are restored before the expectations.
  const auto found = resolve_cli_binary("google", std::nullopt);
  ::setenv("PATH", kept_path.c_str(), 1);
  ::setenv("HOME", kept_home.c_str(), 1);
  EXPECT_EQ(found, std::nullopt);
  expect_group_gone(std::stoi(ai::testing::read_text(pid_file)));
}

}  // namespace
}  // namespace kelvo::ai_cli
