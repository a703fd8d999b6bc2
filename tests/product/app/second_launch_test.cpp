/*
 * Passes the arguments of a second launch to handle_second_launch and records the launcher actions
 * and events that come out. The fixture joins a real coordinator to a recording backend and marks
 * it ready, so actions go through to perform(). The queue test needs the opposite and uses a
 * coordinator of its own that is never marked ready.
 */
#include "kelvo/app/second_launch.h"

#include "kelvo/base/log.h"
#include "kelvo/launcher/launcher_coordinator.h"

namespace kelvo::app {
namespace {

class RecordingBackend : public launcher::LauncherBackend {
 public:
  // Runs the task inline, so an action is already recorded when the call returns and the tests
  // need no event loop.
  kelvo::Expected<void, std::string> run_on_main_thread(std::function<void()> task) override {
    task();
    return {};
  }
  void perform(launcher::LauncherAction action) override { performed.push_back(action); }
  std::vector<launcher::LauncherAction> performed;
};

struct SecondLaunchTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(coordinator->attach_app(backend));
    ASSERT_TRUE(coordinator->mark_ready());
  }
  void launch(std::vector<std::string> args, std::string scheme = "kelvo") {
    handle_second_launch(args, scheme, *coordinator,
                         [this](const std::string& event, const kelvo::Json& payload) {
                           // get<std::string>() throws for any other JSON type, so a payload that
                           // is not a plain string fails the test.
                           events.emplace_back(event, payload.get<std::string>());
                         });
  }
  std::shared_ptr<launcher::LauncherCoordinator> coordinator =
      std::make_shared<launcher::LauncherCoordinator>();
  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(SecondLaunchTest, DevelopmentBuildTreatsTheReleaseSchemeAsAPlainArgument) {
  // Under the scheme kelvo-dev this argument is no link, so the launch acts like one without
  // arguments and toggles.
  launch({"/usr/bin/kelvo", "kelvo://x"}, "kelvo-dev");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(backend->performed, std::vector{launcher::LauncherAction::Toggle});
}

TEST_F(SecondLaunchTest, QueueFullIsLoggedAndTheLaunchOtherwiseIgnored) {
  auto waiting = std::make_shared<launcher::LauncherCoordinator>();  // never ready
  // Fills the queue to exactly its limit, with each request accepted, so the launch below is the
  // first to be turned away.
  for (std::size_t i = 0; i < launcher::LauncherCoordinator::kMaxPending; ++i)
    ASSERT_TRUE(waiting->request(launcher::LauncherAction::Toggle));
  std::vector<std::string> warnings;
  kelvo::set_log_sink([&](const kelvo::LogRecord& r) { warnings.push_back(r.message); });
  handle_second_launch({"/usr/bin/kelvo"}, "kelvo", *waiting, {});
  // The sink refers to the local warnings, so it is removed before that vector goes out of scope.
  kelvo::set_log_sink({});
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(
      warnings.back(),
      "[launcher] failed to queue secondary launch action: launcher coordinator queue is full");
}

}  // namespace
}  // namespace kelvo::app
