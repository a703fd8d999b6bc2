/*
 * Calls the core commands by name through the fixture and compares both the ok flag and the whole
 * reply body, error texts included. Commands backed by a service find it in the fixture's state,
 * so a test puts the service there before invoking, or leaves it out to get the refusal.
 */
#include "command_fixture.h"
#include "command_sets.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/locale/locale_service.h"

namespace kelvo::commands {
namespace {

using json = kelvo::Json;

class CoreCommandsTest : public testing::CommandFixture {
 protected:
  CoreCommandsTest() { router.add(kCoreCommands); }
};

TEST_F(CoreCommandsTest, LocaleCandidatesOfAnyTag) {
  struct Case {
    json args;
    json answer;
  };
  // Candidates run from most to least specific: "zh-Hant-TW" gives the full tag, then language
  // with region, language with script, and the bare language. A tag with no usable language, such
  // as "C" or blanks, is still a success with an empty list, and unknown argument keys are
  // ignored.
  const std::vector<Case> cases = {
      {{{"locale", "zh-Hant-TW"}}, {"zh-Hant-TW", "zh-TW", "zh-Hant", "zh"}},
      {{{"locale", "en-US"}, {"extra", 1}}, {"en-US", "en"}},
      {{{"locale", "C"}}, json::array()},
      {{{"locale", "   "}}, json::array()},
  };
  for (const auto& c : cases) {
    const auto reply = invoke("get_locale_candidates", c.args);
    EXPECT_TRUE(reply.ok) << c.args;
    EXPECT_EQ(*reply.body, c.answer) << c.args;
  }
}

TEST_F(CoreCommandsTest, LocaleCandidatesNeedALocale) {
  const auto reply = invoke("get_locale_candidates", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(*reply.body,
            "invalid args `locale` for command `get_locale_candidates`: command "
            "get_locale_candidates missing required key locale");
}

TEST_F(CoreCommandsTest, SystemLocaleAnswersAllFiveMembers) {
  state.manage(std::make_shared<locale::LocaleService>(locale::fallback_locale()));
  for (const json& args : {json::object(), json{{"ignored", true}}}) {
    const auto reply = invoke("get_system_locale", args);
    EXPECT_TRUE(reply.ok);
    // Parts the locale lacks are sent as null, not left out, so the reply has the same keys for
    // every locale.
    EXPECT_EQ(*reply.body, (json{{"language", "en"},
                                 {"script", nullptr},
                                 {"region", "US"},
                                 {"variant", nullptr},
                                 {"raw", "en-US"}}));
  }
}

// Nothing is put in the state here, so the command must answer with an error reply.
TEST_F(CoreCommandsTest, SystemLocaleBeforeTheServiceIsRegistered) {
  const auto reply = invoke("get_system_locale", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(*reply.body,
            "state not managed for field `state` on command `get_system_locale`. You must call "
            "`.manage()` before using this command");
}

TEST_F(CoreCommandsTest, SchedulerSnapshotListsTheJobNamesSorted) {
  ManualClock clock;
  host::ManualTimerService timers(clock);
  auto scheduler = std::make_shared<host::Scheduler>(executor, timers);
  state.manage(scheduler);
  auto empty = invoke("get_scheduler_snapshot", json::object());
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(*empty.body, json::array());
  // Registered out of order and with one name twice: three registrations must give two names,
  // sorted. The second snapshot also shows that jobs added after the scheduler entered the state
  // are seen.
  for (const char* name : {"shell-gc", "app-update-check", "shell-gc"}) {
    scheduler->register_job(
        host::Job::fixed_interval(name, std::chrono::seconds(60), std::chrono::seconds(60), [] {}));
  }
  auto listed = invoke("get_scheduler_snapshot", json::object());
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(*listed.body, (json{"app-update-check", "shell-gc"}));
}

}  // namespace
}  // namespace kelvo::commands
