// The agent, thread, message and cache commands on the real application:
// what each answers, and which windows hear "agents:changed" and when.

#include <gtest/gtest.h>

#include <cstdint>

#include "kelvo/agents/agents.h"
#include "kelvo/app/application.h"
#include "kelvo/host/managed_state.h"
#include "test_app.h"

namespace kelvo::agents {
namespace {

using kelvo::Json;

// Sends agent, thread, message and cache commands through a real application with two pages open,
// and checks both the reply and the events each page received. State builds up within a test: ids
// from earlier replies feed later commands, and announcements gather on the pages until
// changes_heard() takes them. A test that counts announcements therefore has to look after every
// command, or the next count includes the earlier ones.
class AgentsCommandsTest : public ::testing::Test {
 protected:
  AgentsCommandsTest() : main_(app_.page("main")), settings_(app_.page("settings")) {}

  // How many "agents:changed" each window heard since the last look.
  std::pair<std::size_t, std::size_t> changes_heard() {
    const auto count = [](kelvo::testing::TestPage& page) {
      std::size_t heard = 0;
      for (const auto& event : page.take_events())
        if (event.name == "agents:changed") {
          // The announcement carries no data, so a window that hears it has to ask again for
          // whatever it shows.
          EXPECT_TRUE(event.payload.is_null());
          ++heard;
        }
      return heard;
    };
    const auto in_main = count(main_);
    return {in_main, count(settings_)};
  }

  // An input that agents_create accepts. Other tests change one key of it, so a refusal can only
  // come from that key.
  Json agent_input(const std::string& name) const {
    return {{"name", name},
            {"systemPrompt", "s"},
            {"providerId", "p"},
            {"modelId", "m"},
            {"toolSelection", Json::array()}};
  }

  // Has to stay declared before the two references: members are initialised in declaration order,
  // and the constructor takes both pages from it.
  kelvo::testing::TestApp app_;
  kelvo::testing::TestPage& main_;
  kelvo::testing::TestPage& settings_;
};

TEST_F(AgentsCommandsTest, EachSuccessfulChangeIsAnnouncedOnceToEveryWindowAndFailuresNever) {
  const std::pair<std::size_t, std::size_t> once{1, 1};
  const std::pair<std::size_t, std::size_t> none{0, 0};
  const Json created = app_.ok("agents_create", {{"input", agent_input("First")}});
  ASSERT_TRUE(created.is_object());
  EXPECT_EQ(changes_heard(), once);
  const auto id = created["id"].get<std::string>();

  struct Step {
    std::string command;
    Json args;
    bool succeeds;
    std::pair<std::size_t, std::size_t> heard;
  };
  // The steps run in order on one store. Deleting an unknown agent and seeding a second time are
  // still announced, so for these commands success decides, not whether anything differed. Pruning
  // is announced only when it deletes: one thread exists by then, and a maxRetained of 0 leaves it
  // alone rather than removing everything, just as 5 does.
  const Step steps[] = {
      {"agents_create", {{"input", agent_input("   ")}}, false, none},
      {"agents_list", Json::object(), true, none},
      {"agents_get", {{"id", "nobody"}}, true, none},
      {"agents_delete", {{"id", "nobody"}}, true, once},
      {"agents_seed_grammar_fix", {{"providerId", "p"}, {"modelId", "m"}}, true, once},
      {"agents_seed_grammar_fix", {{"providerId", "p"}, {"modelId", "m"}}, true, once},
      {"agents_upsert_default", {{"providerId", " "}, {"modelId", "m"}}, false, none},
      {"agents_thread_create", {{"input", {{"agentId", "nobody"}}}}, false, none},
      {"agents_thread_create", {{"input", {{"agentId", id}, {"retentionCap", 0}}}}, true, once},
      {"agents_threads_prune", {{"maxRetained", 0}}, true, none},
      {"agents_threads_prune", {{"maxRetained", 5}}, true, none},
      {"agents_thread_set_pinned", {{"id", "gone"}, {"pinned", true}}, false, none},
      {"agents_thread_update_title", {{"id", "gone"}, {"title", "x"}}, false, none},
      {"agents_backfill_thread_titles", Json::object(), true, none},
  };
  for (const auto& step : steps) {
    auto reply = app_.invoke("main", step.command, step.args);
    EXPECT_EQ(reply.has_value(), step.succeeds) << step.command << " " << step.args.dump();
    EXPECT_EQ(changes_heard(), step.heard) << step.command << " " << step.args.dump();
  }

  // A prune that deletes is announced; a message stored is not.
  const Json thread = app_.ok("agents_thread_create", {{"input", {{"agentId", id}}}});
  // Drops the announcement of the thread just created, so that the next count belongs to the prune
  // alone.
  changes_heard();
  // Two threads exist now, the one from the steps and this active one. Keeping 1 deletes 1, which
  // also proves that the earlier prune with 0 deleted nothing.
  EXPECT_EQ(app_.ok("agents_threads_prune", {{"maxRetained", 1}, {"activeThreadId", thread["id"]}}),
            1);
  EXPECT_EQ(changes_heard(), once);
  const Json message = app_.ok(
      "agents_message_insert",
      {{"input", {{"threadId", thread["id"]}, {"role", "user"}, {"content", {{"text", "hi"}}}}}});
  EXPECT_EQ(message["runId"], nullptr);
  EXPECT_EQ(changes_heard(), none);
  // The listed message has to equal the insert's reply in full, so a page can show the reply
  // without reading it back.
  EXPECT_EQ(app_.ok("agents_messages_list", {{"threadId", thread["id"]}}), Json::array({message}));
  EXPECT_EQ(app_.ok("agents_threads_list", {{"agentId", id}}).size(), 1u);
  EXPECT_EQ(app_.ok("agents_find_run_origin", {{"runId", "none"}}), nullptr);
}

TEST_F(AgentsCommandsTest, TheDefaultAgentIsResolvedOnlyByItsOwnId) {
  const Json made = app_.ok("agents_upsert_default", {{"providerId", "p"}, {"modelId", "m"}});
  EXPECT_EQ(made["name"], "Kelvo Assistant");
  // A default agent exists here, so a null for a missing, blank or unknown id shows that there is
  // no falling back to it.
  for (const Json& id : {Json(nullptr), Json(""), Json("   "), Json("nobody")})
    EXPECT_EQ(app_.ok("agents_resolve_default", {{"defaultAgentId", id}}), nullptr) << id;
  EXPECT_EQ(app_.ok("agents_resolve_default", Json::object()), nullptr);
  EXPECT_EQ(app_.ok("agents_resolve_default", {{"defaultAgentId", made["id"]}}), made);
}

TEST_F(AgentsCommandsTest, InputsAreReadStrictly) {
  struct Case {
    std::string command;
    Json input;
  };
  auto with = [&](const std::string& key, Json value) {
    auto input = agent_input("Name");
    input[key] = std::move(value);
    return input;
  };
  auto without = [&](const std::string& key) {
    auto input = agent_input("Name");
    input.erase(key);
    return input;
  };
  // Each input has to fail while the arguments are read, which the "invalid args" text tells apart
  // from a failure in the store. A null toolSelection is refused although a null inputSource is
  // accepted below, and a retentionCap has to be a whole number of at least 0.
  const Case refused[] = {
      {"agents_create", with("inputSource", "Selection")},
      {"agents_create", with("inputSource", "shortcode_miss")},
      {"agents_create", with("outputAction", "notify")},
      {"agents_create", with("toolSelection", nullptr)},
      {"agents_create", with("toolSelection", Json::array({1}))},
      {"agents_create", without("toolSelection")},
      {"agents_create", "a string"},
      {"agents_update", agent_input("Name")},  // no "id"
      {"agents_thread_create", {{"agentId", "a"}, {"retentionCap", -1}}},
      {"agents_thread_create", {{"agentId", "a"}, {"retentionCap", 2.5}}},
      {"agents_message_insert", {{"threadId", "t"}, {"role", "system"}, {"content", 1}}},
      {"agents_message_insert", {{"threadId", "t"}, {"role", "user"}}},
  };
  for (const auto& c : refused) {
    auto reply = app_.invoke("main", c.command, {{"input", c.input}});
    ASSERT_FALSE(reply) << c.command << " " << c.input.dump();
    EXPECT_NE(reply.error().dump().find("invalid args"), std::string::npos) << reply.error().dump();
  }
  // None of the refused creates left an agent behind.
  EXPECT_TRUE(app_.ok("agents_list", Json::object()).empty());
  // Unknown keys are ignored and null reads as absent.
  auto extra = with("color", "red");
  extra["inputSource"] = nullptr;
  extra["createdAt"] = 5;
  const Json made = app_.ok("agents_create", {{"input", extra}});
  EXPECT_EQ(made["inputSource"], "argument");
  // The caller's createdAt counts as an unknown key, so the value 5 must not reach the stored
  // agent.
  EXPECT_NE(made["createdAt"], 5);
}

TEST_F(AgentsCommandsTest, AContentNestedDeeperThanTheStoreReadsIsRefusedWhole) {
  const Json agent = app_.ok("agents_create", {{"input", agent_input("Deep")}});
  const Json thread = app_.ok("agents_thread_create", {{"input", {{"agentId", agent["id"]}}}});
  Json deep = 1;
  // Each pass wraps the value in one more array, giving 1000 levels around the number 1, far past
  // the limit of 256.
  for (int i = 0; i < 1000; ++i) deep = Json::array({std::move(deep)});
  Json input = Json::object();
  input["threadId"] = thread["id"];
  input["role"] = "user";
  input["content"] = std::move(deep);
  Json args = Json::object();
  args["input"] = std::move(input);
  auto reply = app_.invoke("main", "agents_message_insert", args);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().dump().find("nested more than 256 levels deep"), std::string::npos)
      << reply.error().dump().substr(0, 300);
  // The refusal comes before anything is stored, so the thread stays empty and readable.
  EXPECT_TRUE(app_.ok("agents_messages_list", {{"threadId", thread["id"]}}).empty());
}

TEST_F(AgentsCommandsTest, OutsizedAndOddInputsAnswerOrFailClearlyAndLoseNothing) {
  // 1 << 20 is 1,048,576 characters, followed by quotes, a percent sign, a NUL and an underscore.
  // The NUL is added as a counted string because a literal would end at it.
  const std::string odd_id = std::string(1 << 20, 'x') + "'\"%" + std::string(1, '\0') + "_";
  EXPECT_EQ(app_.ok("agents_get", {{"id", odd_id}}), nullptr);
  EXPECT_EQ(app_.ok("agents_threads_list", {{"agentId", odd_id}}), Json::array());
  EXPECT_EQ(app_.ok("agents_find_run_origin", {{"runId", "%"}}), nullptr);
  app_.ok("agents_delete", {{"id", odd_id}});

  auto input = agent_input("Many tools");
  Json tools = Json::array();
  for (int i = 0; i < 100000; ++i) tools.push_back("builtin:t" + std::to_string(i));
  input["toolSelection"] = tools;
  const Json made = app_.ok("agents_create", {{"input", input}});
  // Comparing whole arrays checks the order of the 100,000 entries as well as their number.
  EXPECT_EQ(app_.ok("agents_get", {{"id", made["id"]}})["toolSelection"], tools);

  const std::string huge_title(10 << 20, 't');
  const Json thread = app_.ok(
      "agents_thread_create",
      {{"input", {{"agentId", made["id"]}, {"title", huge_title}, {"retentionCap", UINT64_MAX}}}});
  EXPECT_EQ(thread["title"].get<std::string>().size(), huge_title.size());
  // Read as a signed 64-bit number, UINT64_MAX would become -1. The answer 0 and the surviving
  // thread show that it acts as a very large limit.
  EXPECT_EQ(app_.ok("agents_threads_prune", {{"maxRetained", UINT64_MAX}}), 0);
  EXPECT_EQ(app_.ok("agents_threads_list", {{"agentId", made["id"]}}).size(), 1u);
  // A negative limit is refused instead of wrapping round to a huge one.
  EXPECT_FALSE(app_.invoke("main", "agents_threads_prune", {{"maxRetained", -1}}));
}

TEST_F(AgentsCommandsTest, APromotedAnswerGoesToTheLauncherWindowAloneAndLeavesTheCache) {
  auto cache = app_.app().state().try_get<AgentResponseCache>();
  ASSERT_TRUE(cache);
  // The test fills the cache directly, and the commands below have to see the entry because both
  // use the application's one AgentResponseCache.
  cache->set("agent", "smile", "\xF0\x9F\x98\x80");
  EXPECT_EQ(app_.ok("agents_list_cached", {{"agentId", "agent"}}),
            Json::array({Json::array({"smile", "\xF0\x9F\x98\x80"})}));
  EXPECT_EQ(app_.ok("agents_promote_cached", {{"agentId", "agent"}, {"input", "smile"}}), nullptr);
  const auto promoted = main_.events_named("snippet:promote-from-cache");
  ASSERT_EQ(promoted.size(), 1u);
  // Comparing the dumped text also pins that the emoji's bytes pass through unescaped. The cached
  // input becomes the keyword and the cached answer the expansion.
  EXPECT_EQ(promoted[0].payload.dump(),
            "{\"expansion\":\"\xF0\x9F\x98\x80\",\"keyword\":\"smile\"}");
  EXPECT_TRUE(settings_.events_named("snippet:promote-from-cache").empty());
  // The first promotion took the entry out, so repeating the same request finds nothing and is
  // refused.
  const Json missing =
      app_.refused("agents_promote_cached", {{"agentId", "agent"}, {"input", "smile"}});
  EXPECT_NE(missing.dump().find("is not in the cache for agent"), std::string::npos) << missing;
  EXPECT_TRUE(app_.ok("agents_list_cached", {{"agentId", "agent"}}).empty());
  // Both agents hold the input "a", so clearing one of them must go by agent and not by input
  // alone.
  cache->set("agent", "a", "1");
  cache->set("other", "a", "2");
  app_.ok("agents_clear_cached", {{"agentId", "agent"}});
  // Forgetting an input that was never cached succeeds and leaves that agent's other entry in
  // place.
  app_.ok("agents_forget_cached", {{"agentId", "other"}, {"input", "nothing"}});
  EXPECT_EQ(cache->get("agent", "a"), std::nullopt);
  EXPECT_EQ(cache->get("other", "a"), "2");
}

}  // namespace
}  // namespace kelvo::agents
