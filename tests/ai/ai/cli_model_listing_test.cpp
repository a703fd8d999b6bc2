// The command-line mode's model listing with stand-in tools: agy's "models"
// command as scripts, the codex app server as a python3 fake
// (tests/ai/codex_client/fake_codex.py). A tool that answers gives its list; one that fails, stays
// silent past the limit or answers nothing gives the built-in list, and leaves no process behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "kelvo/ai/model_listing.h"
#include "kelvo/base/json.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "temp_directory.h"

namespace kelvo::ai {
namespace {

using namespace std::chrono_literals;
using Models = std::vector<ai_types::ModelInfo>;
using Clock = std::chrono::steady_clock;

// Keeps the order of the listing, so the comparisons below check order as well as content.
std::vector<std::string> ids_of(const Models& models) {
  std::vector<std::string> ids;
  for (const ai_types::ModelInfo& model : models) ids.push_back(model.id);
  return ids;
}

// Both lists repeat the built-in ones in order, so a change to a built-in list has to be made here
// too.
const std::vector<std::string> kFixedOpenAi = {"gpt-4o", "o3-mini", "o1", "gpt-4o-mini"};
const std::vector<std::string> kFixedGoogle = {"gemini-3.7-flash-medium", "gemini-3.7-flash-high",
                                               "gemini-3.7-flash-low",    "gemini-3.8-flash-high",
                                               "gemini-3.8-flash-medium", "gemini-3.8-flash-low",
                                               "gemini-3.1-pro-high",     "gemini-3.1-pro-low",
                                               "claude-sonnet-4-6",       "gpt-oss-120b-medium"};

// True once the process is gone or a zombie only.
bool process_gone(pid_t pid) {
  // The line starts like "123 (sleep) S", and reading by blanks gives the pid, the name and the
  // state letter. When the process is gone the file cannot be opened, the reads fail and the
  // stream tests false. A state of Z has ended and just waits for its parent to collect it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field, name, state;
  stat >> field >> name >> state;
  return !stat || state == "Z";
}

// Checks once more after the loop, so a process that ends right at the deadline still counts as
// gone.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!process_gone(pid) && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);  // a process's end has no event to wait on
  return process_gone(pid);
}

class CliModelListingTest : public ::testing::Test {
 protected:
  // Runs one listing to its end and blocks the test thread for the answer. It forces the
  // command-line mode and supplies the timers and the reactor, so callers set just the binary path
  // and, where needed, the time limit.
  Expected<Models, ai_types::AiError> list(const std::string& provider,
                                           ai_types::ProviderConfig config, CliListingTools tools) {
    config.connection_mode = "cli";
    tools.timers = &timers_;
    tools.reactor = reactor_;
    ModelListing listing({}, nullptr, runtime_.blocking(), runtime_.coroutines(), std::move(tools));
    std::promise<Expected<Models, ai_types::AiError>> answered;
    auto answer = answered.get_future();
    // The lambda captures nothing on purpose. Captures would live in the closure, a temporary gone
    // after this statement, while parameters are kept in the coroutine's frame until it ends. The
    // listing goes in by reference, and the wait below keeps it in scope until the answer is set.
    runtime_.coroutines().spawn([](ModelListing& listing, std::string provider,
                                   ai_types::ProviderConfig config,
                                   std::promise<Expected<Models, ai_types::AiError>> answered)
                                    -> boost::asio::awaitable<void> {
      auto listing_models = listing.list_models(std::move(provider), std::move(config), {});
      answered.set_value(co_await std::move(listing_models));
    }(listing, provider, std::move(config), std::move(answered)));
    return answer.get();
  }

  // An executable script in the temporary folder.
  std::string script(const std::string& name, const std::string& body) {
    // The stream is a temporary, so the file is flushed and closed before the script can be run. A
    // second script of the same name replaces the first, which the table of agy cases relies on.
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/bash\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  kelvo::testing::TempDir dir_;
  // Must stay above timers_, which takes its blocking pool while being constructed.
  host::AsyncRuntime runtime_;
  host::SystemTimerService timers_{runtime_.blocking()};
  std::shared_ptr<platform::ProcessReactor> reactor_ = std::make_shared<platform::ProcessReactor>();
};

TEST_F(CliModelListingTest, AgyModelsAnswersOrTheBuiltInListDoes) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> ids;
  };
  // In the first case the "Fetching models..." notice and the empty line are skipped, the ID ends
  // at the tab, and blanks are trimmed. In the second, the ID printed before the failing exit is
  // thrown away: a list counts only when the tool exits with success.
  const Case cases[] = {
      {"its lines",
       "echo 'Fetching models...'\nprintf 'gemini-3.8-flash-high\\tGemini 3.8 Flash (High)\\r\\n'\n"
       "echo '  bare-model  '\necho\nprintf 'three\\t Pieces \\tmore\\n'\n",
       {"gemini-3.8-flash-high", "bare-model", "three"}},
      {"a failing exit", "echo 'gemini-x'\nexit 3\n", kFixedGoogle},
      {"no model", "echo 'Fetching models...'\n", kFixedGoogle},
      {"killed by a signal", "kill -9 $$\n", kFixedGoogle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ai_types::ProviderConfig config;
    config.cli_binary_path = script("agy", c.body);
    const auto models = list("google", config, {});
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(ids_of(*models), c.ids);
  }
  ai_types::ProviderConfig config;
  config.cli_binary_path =
      script("agy", "printf 'g-1\\tGemini (Medium)\\nbare\\nthree\\t Pieces \\tmore\\n'\n");
  const auto models = list("google", config, {});
  ASSERT_TRUE(models);
  // The text after the first tab is the display name, trimmed, and a further field is dropped:
  // "three", " Pieces ", "more" gives "Pieces". Without a tab the ID serves as the name. The
  // "(Medium)" model also gets the levels low, medium and high, while the other two get none.
  EXPECT_EQ(*models,
            (Models{{"g-1", "Gemini (Medium)", std::vector<std::string>{"low", "medium", "high"}},
                    {"bare", "bare", std::nullopt},
                    {"three", "Pieces", std::nullopt}}));
}

TEST_F(CliModelListingTest, AnAgyThatNeverEndsIsKilledWithItsGroupAtTheLimit) {
  ai_types::ProviderConfig config;
  // The script starts a long sleeper, notes its pid and then waits for it, so neither ends by
  // itself. It also prints a model first, and the listing must still fall back to the built-in
  // list because the tool never finished.
  config.cli_binary_path =
      script("agy", "sleep 1000 &\necho $! > '" + (dir_ / "sleeper.pid").string() +
                        "'\necho 'g-1'\nwait\n");
  CliListingTools tools;
  tools.time_limit = 300ms;
  const auto started = Clock::now();
  const auto models = list("google", config, std::move(tools));
  EXPECT_LT(Clock::now() - started, 5s);
  ASSERT_TRUE(models);
  EXPECT_EQ(ids_of(*models), kFixedGoogle);
  // Stays 0 when the script had no time to write the pid, which the assertion below catches before
  // any process is looked up.
  pid_t sleeper = 0;
  std::ifstream(dir_ / "sleeper.pid") >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The sleeper is the script's child and not the test's, so its end can only be watched for, and
  // may come shortly after the listing has answered.
  EXPECT_TRUE(gone_within(sleeper, 10s));
}

TEST_F(CliModelListingTest, TheCodexAppServerAnswersWithinItsLimitOrTheBuiltInListDoes) {
  struct Case {
    const char* what;
    const char* scenario;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"its models", "models", {"gpt-a", "gpt-b", "gpt-c"}},
      {"an error answer", "models_error", kFixedOpenAi},
      {"silence past the limit", "silent_models", kFixedOpenAi},
      {"not an app server", "not-an-app-server", kFixedOpenAi},
  };
  const auto record = dir_ / "record.jsonl";
  ::setenv("FAKE_CODEX_RECORD", record.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed before each case so that a pid noted by the previous one cannot be taken for this
    // one's. The script that simply exits writes no record, and its pid check is skipped.
    std::filesystem::remove(record);
    ::setenv("FAKE_CODEX_SCENARIO", c.scenario, 1);
    CliListingTools tools;
    tools.time_limit = 2s;
    ai_types::ProviderConfig config;
    // The ID "my-codex" names no known kind; this type is what leads to the codex tool and its
    // built-in list.
    config.provider_type = "openai";
    config.cli_binary_path = std::string(c.scenario) == "not-an-app-server"
                                 ? script("codex", "exit 0\n")
                                 : KELVO_FAKE_CODEX;
    const auto models = list("my-codex", config, std::move(tools));
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(ids_of(*models), c.ids);
    // Stopped and reaped before the listing answered, whatever it answered.
    std::ifstream noted(record);
    std::string first;
    if (std::getline(noted, first)) {
      // Looks once, without polling, because the process has to be gone by the time the answer is
      // there.
      EXPECT_TRUE(process_gone(kelvo::Json::parse(first)["pid"].get<pid_t>()));
    }
  }
  ::unsetenv("FAKE_CODEX_SCENARIO");
  ::unsetenv("FAKE_CODEX_RECORD");
}

TEST_F(CliModelListingTest, WithoutTheToolTheBuiltInListAnswers) {
  ai_types::ProviderConfig config;
  // A binary that cannot be started is no error for the caller: the listing succeeds with the
  // built-in models.
  config.cli_binary_path = (dir_ / "missing").string();
  config.provider_type = "openai";
  const auto openai = list("x", config, {});
  ASSERT_TRUE(openai);
  EXPECT_EQ(ids_of(*openai), kFixedOpenAi);
}

}  // namespace
}  // namespace kelvo::ai
