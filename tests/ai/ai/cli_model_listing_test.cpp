// The command-line mode's model listing with stand-in tools: agy's "models"
// command as scripts, the codex app server as a stand-in with a real child
// process. A tool that answers gives its list; one that fails, stays silent
// past the limit or answers nothing gives the built-in list, and leaves no
// process behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "kelvo/ai/model_listing.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process.h"
#include "temp_directory.h"

namespace kelvo::ai {
namespace {

using namespace std::chrono_literals;
using Models = std::vector<ModelInfo>;
using Clock = std::chrono::steady_clock;

std::vector<std::string> ids_of(const Models& models) {
  std::vector<std::string> ids;
  for (const ModelInfo& model : models) ids.push_back(model.id);
  return ids;
}

const std::vector<std::string> kFixedOpenAi = {"gpt-4o", "o3-mini", "o1", "gpt-4o-mini"};
const std::vector<std::string> kFixedGoogle = {"gemini-3.7-flash-medium", "gemini-3.7-flash-high",
                                               "gemini-3.7-flash-low",    "gemini-3.8-flash-high",
                                               "gemini-3.8-flash-medium", "gemini-3.8-flash-low",
                                               "gemini-3.1-pro-high",     "gemini-3.1-pro-low",
                                               "claude-sonnet-4-6",       "gpt-oss-120b-medium"};

// True once the process is gone or a zombie only.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field, name, state;
  stat >> field >> name >> state;
  return !stat || state == "Z";
}

bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!process_gone(pid) && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);  // a process's end has no event to wait on
  return process_gone(pid);
}

// An app server standing in for codex's: a real child in its own group (so
// a stop that leaves it running shows), answering as it is told.
class StandInAppServer : public CodexAppServer {
 public:
  enum class Answer { Models, Nothing, Failure, Silence };

  explicit StandInAppServer(Answer answer) : answer_(answer) {
    auto spec = platform::ProcessSpec::of("sleep", {"1000"});
    spec.own_process_group = true;
    auto child = platform::spawn(spec);
    EXPECT_TRUE(child);
    if (child) {
      pid_ = child->pid();
      child_.emplace(std::move(*child));
    }
  }

  boost::asio::awaitable<Expected<Models, AiError>> list_models() override {
    if (answer_ == Answer::Models)
      co_return Models{{"gpt-5-codex", "GPT-5 Codex", std::vector<std::string>{"low", "high"}}};
    if (answer_ == Answer::Nothing) co_return Models{};
    if (answer_ == Answer::Failure) co_return Unexpected(AiError::other("Read error: EOF"));
    // Silence: the answer never comes; stopping the server ends the wait.
    auto waiting = host::await_callback<Expected<Models, AiError>>(
        [this](host::Completion<Expected<Models, AiError>> done) {
          std::lock_guard lock(mutex_);
          if (stopped_)
            done(Unexpected(AiError::other("Read error: the app server was stopped")));
          else
            pending_ = std::move(done);
        });
    co_return co_await std::move(waiting);
  }

  void stop() override {
    host::Completion<Expected<Models, AiError>> pending;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      child_.reset();  // kills the group and reaps it
      pending = std::exchange(pending_, {});
    }
    if (pending) pending(Unexpected(AiError::other("Read error: the app server was stopped")));
  }

  pid_t pid() const { return pid_; }

 private:
  Answer answer_;
  pid_t pid_ = -1;
  std::mutex mutex_;
  std::optional<platform::ChildProcess> child_;
  bool stopped_ = false;
  host::Completion<Expected<Models, AiError>> pending_;
};

class CliModelListingTest : public ::testing::Test {
 protected:
  Expected<Models, AiError> list(const std::string& provider, ProviderConfig config,
                                 CliListingTools tools) {
    config.connection_mode = "cli";
    tools.timers = &timers_;
    ModelListing listing({}, nullptr, runtime_.blocking(), runtime_.coroutines(), std::move(tools));
    std::promise<Expected<Models, AiError>> answered;
    auto answer = answered.get_future();
    runtime_.coroutines().spawn(
        [](ModelListing& listing, std::string provider, ProviderConfig config,
           std::promise<Expected<Models, AiError>> answered) -> boost::asio::awaitable<void> {
          auto listing_models = listing.list_models(std::move(provider), std::move(config), {});
          answered.set_value(co_await std::move(listing_models));
        }(listing, provider, std::move(config), std::move(answered)));
    return answer.get();
  }

  // An executable script in the temporary folder.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/bash\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  kelvo::testing::TempDir dir_;
  host::AsyncRuntime runtime_;
  host::SystemTimerService timers_{runtime_.blocking()};
};

TEST_F(CliModelListingTest, AgyModelsAnswersOrTheBuiltInListDoes) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> ids;
  };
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
    ProviderConfig config;
    config.cli_binary_path = script("agy", c.body);
    const auto models = list("google", config, {});
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(ids_of(*models), c.ids);
  }
  ProviderConfig config;
  config.cli_binary_path =
      script("agy", "printf 'g-1\\tGemini (Medium)\\nbare\\nthree\\t Pieces \\tmore\\n'\n");
  const auto models = list("google", config, {});
  ASSERT_TRUE(models);
  EXPECT_EQ(*models,
            (Models{{"g-1", "Gemini (Medium)", std::vector<std::string>{"low", "medium", "high"}},
                    {"bare", "bare", std::nullopt},
                    {"three", "Pieces", std::nullopt}}));
}

TEST_F(CliModelListingTest, AnAgyThatNeverEndsIsKilledWithItsGroupAtTheLimit) {
  ProviderConfig config;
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
  pid_t sleeper = 0;
  std::ifstream(dir_ / "sleeper.pid") >> sleeper;
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(gone_within(sleeper, 10s));
}

TEST_F(CliModelListingTest, TheCodexAppServerAnswersWithinItsLimitOrTheBuiltInListDoes) {
  using Answer = StandInAppServer::Answer;
  struct Case {
    const char* what;
    std::optional<Answer> answer;  // none: the app server cannot start
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"its models", Answer::Models, {"gpt-5-codex"}},
      {"an empty answer", Answer::Nothing, kFixedOpenAi},
      {"a failure", Answer::Failure, kFixedOpenAi},
      {"silence past the limit", Answer::Silence, kFixedOpenAi},
      {"no start", std::nullopt, kFixedOpenAi},
  };
  const std::string codex = script("codex", "exit 0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<StandInAppServer> server;
    CliListingTools tools;
    tools.time_limit = 300ms;
    tools.launch_codex = [&](const std::filesystem::path& executable)
        -> Expected<std::shared_ptr<CodexAppServer>, AiError> {
      EXPECT_EQ(executable, codex);
      if (!c.answer) return unavailable_codex_app_server()(executable);
      server = std::make_shared<StandInAppServer>(*c.answer);
      return server;
    };
    ProviderConfig config;
    config.provider_type = "openai";
    config.cli_binary_path = codex;
    const auto started = Clock::now();
    const auto models = list("my-codex", config, std::move(tools));
    EXPECT_LT(Clock::now() - started, 5s);
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(ids_of(*models), c.ids);
    // Stopped and reaped before the listing answered, whatever it answered.
    if (server) EXPECT_TRUE(process_gone(server->pid()));
  }
}

TEST_F(CliModelListingTest, WithoutTheToolTheBuiltInListAnswers) {
  ProviderConfig config;
  config.cli_binary_path = (dir_ / "missing").string();
  bool launched = false;
  CliListingTools tools;
  tools.launch_codex =
      [&](const std::filesystem::path&) -> Expected<std::shared_ptr<CodexAppServer>, AiError> {
    launched = true;
    return Unexpected(AiError::other("unexpected"));
  };
  config.provider_type = "openai";
  const auto openai = list("x", config, std::move(tools));
  ASSERT_TRUE(openai);
  EXPECT_EQ(ids_of(*openai), kFixedOpenAi);
  EXPECT_FALSE(launched);
}

}  // namespace
}  // namespace kelvo::ai
