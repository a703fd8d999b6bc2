// The agent, thread, message and cache commands on the real application:
// what each answers, and which windows hear "agents:changed" and when.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "kelvo/agents/agents.h"
#include "kelvo/app/application.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/ipc_socket_server.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/snippets/snippets.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::agents {
namespace {

using kelvo::Json;

// Each test gets its own application with two windows, main and settings. Commands go in through
// the application and events are collected per window, which lets a test tell an announcement made
// to both windows from one meant for a single window.
class AgentsCommandsTest : public ::testing::Test {
 protected:
  AgentsCommandsTest() : main_(app_.page("main")), settings_(app_.page("settings")) {}

  // How many "agents:changed" each window heard since the last look.
  std::pair<std::size_t, std::size_t> changes_heard() {
    // Taking the events empties the window's record, so each call counts only what came since the
    // last one. Events with other names are dropped along the way, so a test that needs those has
    // to read them before calling this.
    const auto count = [](kelvo::testing::TestPage& page) {
      std::size_t heard = 0;
      for (const auto& event : page.take_events())
        if (event.name == "agents:changed") {
          EXPECT_TRUE(event.payload.is_null());
          ++heard;
        }
      return heard;
    };
    const auto in_main = count(main_);
    return {in_main, count(settings_)};
  }

  // The smallest input that agents_create accepts. Tests change or remove one key at a time, so a
  // refusal can be put down to that key.
  Json agent_input(const std::string& name) const {
    return {{"name", name},
            {"systemPrompt", "s"},
            {"providerId", "p"},
            {"modelId", "m"},
            {"toolSelection", Json::array()}};
  }

  // Declared before the two references because members are initialised in declaration order and
  // both pages are taken from the application.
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
  // The steps run in order against one application, so later ones see what earlier ones did.
  // Announcements follow success and not actual change in some commands: deleting an unknown agent
  // or seeding the same agent twice is still announced. Pruning is announced only if it deletes
  // something, and a limit of 0 keeps every thread, as the prune after this loop shows by still
  // finding the one created here.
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
  // Discards the announcement of the thread just created, so the next count belongs to the prune
  // alone.
  changes_heard();
  // Two threads exist by now, one from the steps and this one. Keeping one deletes the other and
  // answers 1, and the thread named as active is the one that stays: the message inserted next
  // needs it.
  EXPECT_EQ(app_.ok("agents_threads_prune", {{"maxRetained", 1}, {"activeThreadId", thread["id"]}}),
            1);
  EXPECT_EQ(changes_heard(), once);
  const Json message = app_.ok(
      "agents_message_insert",
      {{"input", {{"threadId", thread["id"]}, {"role", "user"}, {"content", {{"text", "hi"}}}}}});
  EXPECT_EQ(message["runId"], nullptr);
  EXPECT_EQ(changes_heard(), none);
  // The listing returns the message exactly as the insert answered it, so a caller can use either
  // reply.
  EXPECT_EQ(app_.ok("agents_messages_list", {{"threadId", thread["id"]}}), Json::array({message}));
  EXPECT_EQ(app_.ok("agents_threads_list", {{"agentId", id}}).size(), 1u);
  EXPECT_EQ(app_.ok("agents_find_run_origin", {{"runId", "none"}}), nullptr);
}

// A default agent exists throughout, and a null, blank, unknown or absent id still resolves to
// null. Nothing falls back to the existing default; only its own id finds it.
TEST_F(AgentsCommandsTest, TheDefaultAgentIsResolvedOnlyByItsOwnId) {
  const Json made = app_.ok("agents_upsert_default", {{"providerId", "p"}, {"modelId", "m"}});
  EXPECT_EQ(made["name"], "Kelvo Assistant");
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
  // Starts from a valid input and sets one key, so nothing else in the input can cause the
  // refusal.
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
  // Names are matched exactly: "Selection" fails by its capital and "shortcode_miss" by its
  // underscore, the accepted form being "shortcodeMiss". A null is not taken as an empty list for
  // `toolSelection`, and a retention cap must be a whole number of zero or more.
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
    // This text shows that the input was refused while it was being read. It matters for the
    // thread and message cases, whose ids "a" and "t" do not exist and could otherwise fail later
    // for that reason.
    EXPECT_NE(reply.error().dump().find("invalid args"), std::string::npos) << reply.error().dump();
  }
  // The refused inputs must have left no agent behind.
  EXPECT_TRUE(app_.ok("agents_list", Json::object()).empty());
  // Unknown keys are ignored and null reads as absent.
  auto extra = with("color", "red");
  // A null source gives the same default as a missing one, "argument". The creation time is set by
  // the application, so the 5 sent below has no effect.
  extra["inputSource"] = nullptr;
  extra["createdAt"] = 5;
  const Json made = app_.ok("agents_create", {{"input", extra}});
  EXPECT_EQ(made["inputSource"], "argument");
  EXPECT_NE(made["createdAt"], 5);
}

TEST_F(AgentsCommandsTest, AContentNestedDeeperThanTheStoreReadsIsRefusedWhole) {
  const Json agent = app_.ok("agents_create", {{"input", agent_input("Deep")}});
  const Json thread = app_.ok("agents_thread_create", {{"input", {{"agentId", agent["id"]}}}});
  Json deep = 1;
  // Each pass wraps the value in one more array, giving a depth of 1000 against a limit of 256.
  // Moving the value in avoids copying the whole nest at each level.
  for (int i = 0; i < 1000; ++i) deep = Json::array({std::move(deep)});
  Json input = Json::object();
  input["threadId"] = thread["id"];
  input["role"] = "user";
  input["content"] = std::move(deep);
  Json args = Json::object();
  args["input"] = std::move(input);
  auto reply = app_.invoke("main", "agents_message_insert", args);
  ASSERT_FALSE(reply);
  // The reply has to state the limit, so that a caller can tell this refusal from any other failed
  // insert.
  EXPECT_NE(reply.error().dump().find("nested more than 256 levels deep"), std::string::npos)
      << reply.error().dump().substr(0, 300);
  EXPECT_TRUE(app_.ok("agents_messages_list", {{"threadId", thread["id"]}}).empty());
}

TEST_F(AgentsCommandsTest, OutsizedAndOddInputsAnswerOrFailClearlyAndLoseNothing) {
  // About a million characters followed by quotes, wildcard characters and a NUL byte. The NUL is
  // added as a string of length one because a C string literal would end at it. Such an id must be
  // treated as plain text that matches nothing.
  const std::string odd_id = std::string(1 << 20, 'x') + "'\"%" + std::string(1, '\0') + "_";
  EXPECT_EQ(app_.ok("agents_get", {{"id", odd_id}}), nullptr);
  EXPECT_EQ(app_.ok("agents_threads_list", {{"agentId", odd_id}}), Json::array());
  EXPECT_EQ(app_.ok("agents_find_run_origin", {{"runId", "%"}}), nullptr);
  app_.ok("agents_delete", {{"id", odd_id}});

  auto input = agent_input("Many tools");
  Json tools = Json::array();
  // A list of 100,000 tools must come back complete and in the same order, since the comparison
  // below is on the whole array.
  for (int i = 0; i < 100000; ++i) tools.push_back("builtin:t" + std::to_string(i));
  input["toolSelection"] = tools;
  const Json made = app_.ok("agents_create", {{"input", input}});
  EXPECT_EQ(app_.ok("agents_get", {{"id", made["id"]}})["toolSelection"], tools);

  // Just over ten million characters. The title is stored at full length, not shortened.
  const std::string huge_title(10 << 20, 't');
  const Json thread = app_.ok(
      "agents_thread_create",
      {{"input", {{"agentId", made["id"]}, {"title", huge_title}, {"retentionCap", UINT64_MAX}}}});
  EXPECT_EQ(thread["title"].get<std::string>().size(), huge_title.size());
  EXPECT_EQ(app_.ok("agents_threads_prune", {{"maxRetained", UINT64_MAX}}), 0);
  EXPECT_EQ(app_.ok("agents_threads_list", {{"agentId", made["id"]}}).size(), 1u);
  // A negative limit is refused, not converted to a huge unsigned one.
  EXPECT_FALSE(app_.invoke("main", "agents_threads_prune", {{"maxRetained", -1}}));
}

TEST_F(AgentsCommandsTest, APromotedAnswerGoesToTheLauncherWindowAloneAndLeavesTheCache) {
  // The test fills the cache directly through the application's own instance, the one the commands
  // read, so no agent has to run or even exist.
  auto cache = app_.app().state().try_get<AgentResponseCache>();
  ASSERT_TRUE(cache);
  cache->set("agent", "smile", "\xF0\x9F\x98\x80");
  // The listing is an array of pairs, each an input followed by its answer.
  EXPECT_EQ(app_.ok("agents_list_cached", {{"agentId", "agent"}}),
            Json::array({Json::array({"smile", "\xF0\x9F\x98\x80"})}));
  EXPECT_EQ(app_.ok("agents_promote_cached", {{"agentId", "agent"}, {"input", "smile"}}), nullptr);
  const auto promoted = main_.events_named("snippet:promote-from-cache");
  ASSERT_EQ(promoted.size(), 1u);
  // Compared as text, which fixes the order of the keys as well as the values: the cached input
  // becomes the keyword and the answer becomes the expansion.
  EXPECT_EQ(promoted[0].payload.dump(),
            "{\"expansion\":\"\xF0\x9F\x98\x80\",\"keyword\":\"smile\"}");
  EXPECT_TRUE(settings_.events_named("snippet:promote-from-cache").empty());
  // Promoting took the entry out of the cache, so the same request made again is refused with an
  // error that names the agent.
  const Json missing =
      app_.refused("agents_promote_cached", {{"agentId", "agent"}, {"input", "smile"}});
  EXPECT_NE(missing.dump().find("is not in the cache for agent"), std::string::npos) << missing;
  EXPECT_TRUE(app_.ok("agents_list_cached", {{"agentId", "agent"}}).empty());
  // Both agents cache the same input, which shows that clearing one leaves the other's entry
  // alone. Forgetting an input that was never cached succeeds and removes nothing.
  cache->set("agent", "a", "1");
  cache->set("other", "a", "2");
  app_.ok("agents_clear_cached", {{"agentId", "agent"}});
  app_.ok("agents_forget_cached", {{"agentId", "other"}, {"input", "nothing"}});
  EXPECT_EQ(cache->get("agent", "a"), std::nullopt);
  EXPECT_EQ(cache->get("other", "a"), "2");
}

// A silent agent answering shortcode misses is heard by the snippet monitor
// once its change is announced: what the user types with its trigger reaches
// the launcher window as a miss, and stops doing so once the agent goes.
TEST_F(AgentsCommandsTest, ASilentShortcodeAgentsTriggerReachesTheSnippetMonitor) {
  auto expansion = app_.app().state().try_get<snippets::SnippetExpansion>();
  ASSERT_TRUE(expansion);
  // Feeds the text to the expansion one character at a time, as typing would, then pumps the
  // application so that the resulting events reach the window before they are taken. Each byte
  // becomes one character, so the text has to be ASCII.
  const auto type = [&](std::string_view text) {
    for (const char c : text) expansion->on_char(static_cast<char32_t>(c));
    app_.pump();
    return main_.take_events();
  };
  const auto misses = [](const std::vector<kelvo::testing::RecordedEvent>& events) {
    std::vector<Json> payloads;
    for (const auto& event : events)
      if (event.name == "shortcode-miss") payloads.push_back(event.payload);
    return payloads;
  };
  // A miss is a shortcode of the trigger's form that no snippet answers.
  app_.ok("sync_snippets_to_core", {{"snippets", Json::array({Json::array({";;sig;;", "S"})})}});
  // No agent listens for misses yet, so an unanswered shortcode is reported to nobody, even though
  // a snippet of the same form exists.
  EXPECT_TRUE(misses(type(" ;;fix;; ")).empty());

  // These three settings together make the agent a listener: it is silent, takes its input from
  // shortcode misses and has `;;` as its trigger. Creating it is enough, with no separate call to
  // tell the monitor.
  auto input = agent_input("Shortcodes");
  input["silent"] = true;
  input["inputSource"] = "shortcodeMiss";
  input["shortcodeTrigger"] = ";;";
  const Json agent = app_.ok("agents_create", {{"input", input}});
  EXPECT_EQ(misses(type(" ;;fix;; ")), std::vector<Json>{Json({{"shortcode", ";;fix;;"}})});
  EXPECT_TRUE(settings_.events_named("shortcode-miss").empty());

  // Deleting the agent must reach the monitor as well, or the same typing would go on producing
  // misses.
  app_.ok("agents_delete", {{"id", agent["id"]}});
  EXPECT_TRUE(misses(type(" ;;fix;; ")).empty());
}

// A content nested 100,000 deep, sent over the real socket server as a
// client sends it (the line read, decoded and handed to the application as
// any socket call is): refused whole with the store's reason, nothing
// stored; one the store keeps comes back in the listing's reply line as it
// was stored. The store commands run on the blocking pool, so this thread
// can wait on the socket without running the main loop.
TEST_F(AgentsCommandsTest, AContentNestedOneHundredThousandDeepOverTheSocketIsRefusedWhole) {
  const Json agent = app_.ok("agents_create", {{"input", agent_input("Deep")}});
  const Json thread = app_.ok("agents_thread_create", {{"input", {{"agentId", agent["id"]}}}});
  const auto thread_id = thread["id"].get<std::string>();
  kelvo::testing::TempDir dir;
  // Held until the test ends although nothing reads it again, because the client needs the server
  // for every exchange below.
  const auto server = app_.serve_socket(dir.path() / "ipc.sock");
  auto client = host::IpcSocketClient::connect(dir.path() / "ipc.sock");
  ASSERT_TRUE(client) << client.error();

  // Builds the nest as text, so the test itself needs no deep JSON value. A depth of 2 gives
  // `[[1]]`.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
  };
  // The reply line to one call line.
  const auto exchange = [&](const std::string& line) {
    // A failed send or read is recorded here and the test goes on with an empty string, which then
    // fails to parse as a reply.
    EXPECT_TRUE(client->send_line(line));
    auto reply = client->read_line(std::chrono::seconds(60));
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : std::string();
  };
  // The content is spliced in as raw JSON and not as a quoted string. The three closing braces end
  // the input, the args and the call.
  const auto insert_line = [&](const std::string& content) {
    return R"({"id":1,"window":"main","command":"agents_message_insert","args":{"input":)"
           R"({"threadId":")" +
           thread_id + R"(","role":"user","content":)" + content + "}}}";
  };
  const std::string list_line =
      R"({"id":2,"window":"main","command":"agents_messages_list","args":{"threadId":")" +
      thread_id + R"("}})";

  const auto refused = Json::parse(exchange(insert_line(nested(100000))));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].dump().find("nested more than 256 levels deep"), std::string::npos)
      << refused.dump().substr(0, 300);
  // After the refusal the thread must still be empty, so no part of the content was stored.
  EXPECT_EQ(Json::parse(exchange(list_line))["result"], Json::array());

  // A depth of 255 is inside the limit of 256, which shows that the refusal above comes from the
  // depth and not from nested content as such.
  EXPECT_EQ(Json::parse(exchange(insert_line(nested(255))))["ok"], true);
  const auto listed = exchange(list_line);
  // The raw line is searched, not a parsed copy, so the content must appear as nested arrays
  // between its neighbouring keys. Content returned as a quoted string would not match.
  EXPECT_NE(listed.find(R"(,"role":"user","content":)" + nested(255) + R"(,"createdAt":)"),
            std::string::npos)
      << listed.substr(0, 300);
}

}  // namespace
}  // namespace kelvo::agents
