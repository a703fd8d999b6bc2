// The expansion commands through the router: the maps they replace, the
// permission gate of extension shortcodes, enabling with a monitor that may
// be missing or fail to start, the shortcode triggers of silent agents, and
// what "expand_and_paste" posts.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "command_fixture.h"
#include "inline_executor.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/snippets/commands.h"
#include "kelvo/storage/data_store.h"
#include "no_coroutines.h"
#include "snippet_harness.h"
#include "temp_directory.h"

namespace kelvo::snippets {
namespace {

using Posted = std::vector<std::string>;
using kelvo::testing::NoCoroutines;
using std::chrono::milliseconds;

// Builds an array of two-element arrays rather than an object, so a repeated keyword and the order
// of the entries survive. The sync test needs both.
kelvo::Json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  kelvo::Json out = kelvo::Json::array();
  for (const auto& [keyword, text] : list) out.push_back(kelvo::Json::array({keyword, text}));
  return out;
}

// The commands run through the router and find their services in the managed state. The harness
// and the registry are members, so they are built before the constructor body hands them over.
// Tests then change the same objects through h that the commands use.
class SnippetCommandsTest : public kelvo::testing::CommandFixture {
 protected:
  SnippetCommandsTest() {
    router.add(kSnippetExpansionCommands);
    state.manage(h.expansion);
    state.manage(permissions);
    // Two extensions are registered, one with the contribute permission and one with an unrelated
    // permission. That lets a test tell an extension that lacks the permission from one the
    // registry has not seen.
    permissions->register_permissions("granted.ext", {"snippets:contribute"}, {});
    permissions->register_permissions("other.ext", {"clipboard:read"}, {});
  }

  // Returns a copy, so a result does not change when a later command replaces the map.
  app_state::AppState::TextMap snippet_map() { return *h.state->snippets.get(); }

  snippets::testing::SnippetHarness h;
  std::shared_ptr<extension_permissions::ExtensionPermissionRegistry> permissions =
      std::make_shared<extension_permissions::ExtensionPermissionRegistry>();
};

TEST_F(SnippetCommandsTest, SyncReplacesTheKeywordMap) {
  // The pairs are applied in order and the last one wins: "addr" is first "one", then "two", and
  // the map ends with two entries.
  EXPECT_EQ(ok("sync_snippets_to_core",
               {{"snippets", pairs({{"addr", "one"}, {"sig", "s"}, {"addr", "two"}})}}),
            nullptr);
  EXPECT_EQ(snippet_map(), (app_state::AppState::TextMap{{"addr", "two"}, {"sig", "s"}}));
  // An empty list is a valid sync and clears the map, since a sync replaces the old content
  // instead of merging with it.
  ok("sync_snippets_to_core", {{"snippets", kelvo::Json::array()}});
  EXPECT_TRUE(snippet_map().empty());
  refused("sync_snippets_to_core",
          {{"snippets", kelvo::Json::array({kelvo::Json::array({"only-one"})})}});
}

TEST_F(SnippetCommandsTest, PoisonedMapIsALockError) {
  // An exception thrown inside with() passes through to the caller and leaves the map poisoned.
  // The command that follows must report this as an error instead of using the map.
  EXPECT_THROW((void)h.state->snippets.with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(refused("sync_snippets_to_core", {{"snippets", pairs({{"a", "b"}})}})["kind"],
            "lock_poisoned");
}

TEST_F(SnippetCommandsTest, ShortcodeKeysAreChecked) {
  // The limit of 32 applies to the name between the colons, so this key is 34 characters long. It
  // comes last in the list of good keys, and as a contribution replaces the one before it, it is
  // the entry still stored at the end of the test.
  const std::string name32 = ":" + std::string(32, 'a') + ":";
  for (const std::string& key : {std::string(":smile:"), std::string(":a:"), std::string(":+1:"),
                                 std::string(":x_y-z:"), name32})
    EXPECT_EQ(ok("contribute_shortcodes", {{"extensionId", "granted.ext"}, {"map", {{key, "t"}}}}),
              nullptr)
        << key;
  for (const std::string& key : {std::string(":Smile:"), std::string("smile"), std::string("::"),
                                 std::string(":smile"), ":" + std::string(33, 'a') + ":"}) {
    // A good key goes along with the bad one, so the final check shows that ":ok:" was not stored
    // either: the map is checked as a whole before anything changes.
    auto error = refused("contribute_shortcodes",
                         {{"extensionId", "granted.ext"}, {"map", {{":ok:", "t"}, {key, "t"}}}});
    // The error is searched as dumped JSON, where the quotes around the key are escaped. That is
    // why the expected text holds a backslash before them.
    EXPECT_NE(error.dump().find("Invalid shortcode key \\\"" + key +
                                "\\\" (must match :[a-z0-9_+-]{1,32}:)"),
              std::string::npos)
        << error.dump();
  }
  // Nothing of a refused map is stored.
  EXPECT_EQ((*h.state->shortcodes.get()).at("granted.ext"),
            (app_state::AppState::TextMap{{name32, "t"}}));
}

TEST_F(SnippetCommandsTest, ContributeReplacesAndRevokeRemoves) {
  ok("contribute_shortcodes", {{"extensionId", "granted.ext"}, {"map", {{":a:", "1"}}}});
  ok("contribute_shortcodes", {{"extensionId", "granted.ext"}, {"map", {{":b:", "2"}}}});
  EXPECT_EQ((*h.state->shortcodes.get()).at("granted.ext"),
            (app_state::AppState::TextMap{{":b:", "2"}}));
  // An empty map is stored as such: the extension keeps its entry, which is why at() still works
  // below. Revoking is what removes the entry itself.
  ok("contribute_shortcodes", {{"extensionId", "granted.ext"}, {"map", kelvo::Json::object()}});
  EXPECT_TRUE((*h.state->shortcodes.get()).at("granted.ext").empty());
  ok("revoke_shortcodes", {{"extensionId", "granted.ext"}});
  EXPECT_TRUE((*h.state->shortcodes.get()).empty());
  // Revoking without an entry succeeds, so a caller may repeat it.
  ok("revoke_shortcodes", {{"extensionId", "granted.ext"}});
}

TEST_F(SnippetCommandsTest, ShortcodesNeedTheContributePermission) {
  // The permission check covers both commands and gives the same error kind for a registered
  // extension without the permission and for an unknown one.
  for (const char* extension : {"other.ext", "unknown.ext"}) {
    EXPECT_EQ(refused("contribute_shortcodes",
                      {{"extensionId", extension}, {"map", {{":a:", "t"}}}})["kind"],
              "permission_denied");
    EXPECT_EQ(refused("revoke_shortcodes", {{"extensionId", extension}})["kind"],
              "permission_denied");
  }
  EXPECT_TRUE((*h.state->shortcodes.get()).empty());
}

TEST_F(SnippetCommandsTest, TrustIsMonitorAndSynthesiser) {
  // The harness starts with both parts available. Taking away either one turns the answer to
  // false, and they are switched off one at a time to show that neither is enough alone.
  EXPECT_EQ(ok("check_accessibility_permission"), true);
  h.synthesiser->set_available(false);
  EXPECT_EQ(ok("check_accessibility_permission"), false);
  h.synthesiser->set_available(true);
  h.monitor->set_available(false);
  EXPECT_EQ(ok("check_snippet_permission"), false);
  EXPECT_EQ(ok("open_accessibility_preferences"), nullptr);
}

TEST_F(SnippetCommandsTest, EnablingStartsTheMonitorOnce) {
  // Availability matters for turning expansion on. Turning it off succeeds even while the monitor
  // is unavailable, and the refused attempt leaves the flag unset.
  h.monitor->set_available(false);
  auto error = refused("set_snippets_enabled", {{"enabled", true}});
  EXPECT_NE(error.dump().find("Background expansion requires Accessibility permission."),
            std::string::npos);
  EXPECT_FALSE(h.state->snippets_enabled);
  EXPECT_EQ(ok("set_snippets_enabled", {{"enabled", false}}), nullptr);

  h.monitor->set_available(true);
  ok("set_snippets_enabled", {{"enabled", true}});
  // Enabling twice must not start a second monitor, so the count below stays at 1.
  ok("set_snippets_enabled", {{"enabled", true}});
  EXPECT_EQ(h.monitor->start_count(), 1);
  EXPECT_TRUE(h.state->snippets_enabled);
  ok("set_snippets_enabled", {{"enabled", false}});
  EXPECT_FALSE(h.state->snippets_enabled);
  // The flag must be a JSON boolean; a string such as "yes" is refused.
  refused("set_snippets_enabled", {{"enabled", "yes"}});
}

TEST_F(SnippetCommandsTest, MonitorThatCannotStartIsRetried) {
  h.monitor->set_start_fails(true);
  EXPECT_EQ(refused("set_snippets_enabled", {{"enabled", true}})["kind"], "platform_failure");
  EXPECT_FALSE(h.state->snippets_enabled);
  h.monitor->set_start_fails(false);
  ok("set_snippets_enabled", {{"enabled", true}});
  // The count includes the failed attempt: one failure plus one success makes 2. A failed start is
  // therefore not remembered as done, or the second call would have skipped it and left expansion
  // without keys.
  EXPECT_EQ(h.monitor->start_count(), 2);
  EXPECT_TRUE(h.state->snippets_enabled);
}

TEST_F(SnippetCommandsTest, ExpandAndPastePostsBackspacesThenTheChord) {
  struct Case {
    int keyword_len;
    Posted posted;
    // An empty list means that the pauses are not compared, as in the case of 64.
    std::vector<milliseconds> pauses;
  };
  // A backspace costs one pause of 8 ms and the chord two of 50 ms. A keyword of 3 gives 3 * 8 + 2
  // * 50 = 124 ms, which the harness records without sleeping.
  const milliseconds bs{8}, chord{50};
  // 64 is the longest keyword length the command accepts; the refusal test starts at 65.
  const Posted sixty_four = [] {
    Posted posted(64, "backspace");
    posted.push_back("paste_chord");
    return posted;
  }();
  for (const Case& c :
       {Case{0, {"paste_chord"}, {chord, chord}},
        Case{3, {"backspace", "backspace", "backspace", "paste_chord"}, {bs, bs, bs, chord, chord}},
        Case{64, sixty_four, {}}}) {
    // The synthesiser keeps its record across the cases, so the keys of this call are those after
    // the old size. The pauses can simply be cleared.
    const std::size_t before = h.synthesiser->posted().size();
    h.pauses.clear();
    EXPECT_EQ(ok("expand_and_paste", {{"keywordLen", c.keyword_len}}), nullptr);
    const Posted all = h.synthesiser->posted();
    EXPECT_EQ(Posted(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.posted);
    if (!c.pauses.empty()) {
      EXPECT_EQ(h.pauses, c.pauses);
    }
    // The flag must be down again after the call, or later keys would only reset the buffer and
    // the next paste would post nothing.
    EXPECT_FALSE(h.state->expansion_in_progress);
  }
}

TEST_F(SnippetCommandsTest, ExpandAndPasteRefusals) {
  // More than the buffer holds would erase text the user never typed.
  EXPECT_EQ(refused("expand_and_paste", {{"keywordLen", 65}})["kind"], "validation_failure");
  // The largest 32-bit unsigned value has to fail the same range check as 65 and must not wrap to
  // a small length.
  EXPECT_EQ(refused("expand_and_paste", {{"keywordLen", 4294967295u}})["kind"],
            "validation_failure");
  for (const kelvo::Json& bad : {kelvo::Json(-1), kelvo::Json(1.5), kelvo::Json("3")})
    refused("expand_and_paste", {{"keywordLen", bad}});
  // Refusals come before any key is posted and leave the flag down, so a bad call cannot block the
  // next good one.
  EXPECT_TRUE(h.synthesiser->posted().empty());
  EXPECT_FALSE(h.state->expansion_in_progress);

  // A call while another runs answers at once and posts nothing.
  h.state->expansion_in_progress = true;
  EXPECT_EQ(ok("expand_and_paste", {{"keywordLen", 2}}), nullptr);
  EXPECT_TRUE(h.synthesiser->posted().empty());
  // The flag belongs to the call already running. If the second call cleared it on return, typed
  // keys would match again in the middle of the first paste.
  EXPECT_TRUE(h.state->expansion_in_progress);
}

TEST_F(SnippetCommandsTest, OwnKeysDuringThePasteNeverMatch) {
  ok("sync_snippets_to_core", {{"snippets", pairs({{"addr", "A"}})}});
  ok("set_snippets_enabled", {{"enabled", true}});
  // The pause callback runs while the flag is set: keys typed then only reset.
  bool typed = false;
  // With a length of 0 the command still pauses twice, for the chord. The exchange makes the
  // typing happen in the first pause alone.
  h.on_pause = [&] {
    if (!std::exchange(typed, true)) h.monitor->type("addr");
  };
  ok("expand_and_paste", {{"keywordLen", 0}});
  // The callback holds references to locals of this test, so it is removed once the paste is over.
  h.on_pause = nullptr;
  EXPECT_TRUE(typed);
  EXPECT_TRUE(h.take_sent().empty());
  // The same keys now match, so the silence above came from the flag and not from a missing
  // snippet or a stopped monitor.
  h.monitor->type("addr");
  EXPECT_EQ(h.take_sent().size(), 1u);
}

TEST(ShortcodeTriggersTest, DistinctNonBlankTriggersOfSilentMissAgents) {
  kelvo::testing::TempDir dir;
  auto store = storage::DataStore::initialize(dir.path());
  ASSERT_TRUE(store) << store.error().message();
  {
    // The block ends the life of the connection handle before the sync below uses the store.
    auto c = store->conn();
    ASSERT_TRUE(c);
    // Agents 1 and 4 share ":" and give one trigger. Agent 2 stays separate because triggers are
    // compared untrimmed, spaces included. Agent 3 is blank, agent 5 is not silent and agent 6 has
    // another input source, so those three give nothing.
    ASSERT_TRUE((*c)->execute_batch(R"(
      INSERT INTO agents (id, name, system_prompt, provider_id, model_id, silent, input_source,
                          shortcode_trigger, created_at, updated_at) VALUES
        ('1', 'a', '', 'p', 'm', 1, 'shortcodeMiss', ':', 0, 0),
        ('2', 'b', '', 'p', 'm', 1, 'shortcodeMiss', ' : ', 0, 0),
        ('3', 'c', '', 'p', 'm', 1, 'shortcodeMiss', '   ', 0, 0),
        ('4', 'd', '', 'p', 'm', 1, 'shortcodeMiss', ':', 0, 0),
        ('5', 'e', '', 'p', 'm', 0, 'shortcodeMiss', ';', 0, 0),
        ('6', 'f', '', 'p', 'm', 1, 'selection', '!', 0, 0);
    )"));
  }
  snippets::testing::SnippetHarness h;
  // The old trigger shows that a sync replaces the list. Had it merged, "old" would still be there
  // below.
  ASSERT_TRUE(h.expansion->set_shortcode_triggers({"old"}));
  ASSERT_TRUE(snippets::sync_shortcode_triggers(*h.expansion, *store));
  EXPECT_EQ(*h.state->shortcode_triggers.get(), (std::vector<std::string>{":", " : "}));

  {
    auto c = store->conn();
    ASSERT_TRUE((*c)->execute_batch("DELETE FROM agents"));
  }
  ASSERT_TRUE(snippets::sync_shortcode_triggers(*h.expansion, *store));
  EXPECT_TRUE(h.state->shortcode_triggers.get()->empty());

  {
    auto c = store->conn();
    // With the table renamed the query fails, and the sync must return that error rather than an
    // empty list of triggers.
    ASSERT_TRUE((*c)->execute_batch("ALTER TABLE agents RENAME TO agents_gone"));
  }
  auto failed = snippets::sync_shortcode_triggers(*h.expansion, *store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(kelvo::Json(failed.error())["kind"], "database_failure");
}

TEST(ShortcodeTriggersTest, ReloadedOnAgentsChanged) {
  kelvo::testing::TempDir dir;
  auto store = storage::DataStore::initialize(dir.path());
  ASSERT_TRUE(store) << store.error().message();
  snippets::testing::SnippetHarness h;
  host::ManagedState registry;
  auto bus = std::make_shared<host::EventBus>();
  registry.manage(bus);
  registry.manage(h.expansion);
  // The registry gets its own DataStore object, copied from the one the test writes through. Both
  // must see the same database, since the reload has to find the row inserted below.
  registry.manage(std::make_shared<storage::DataStore>(*store));
  const host::AppPaths paths;
  const std::map<std::string, std::string> variables;
  kelvo::testing::InlineExecutor executor;
  NoCoroutines coroutines;
  // The bus, the expansion and the store are registered before this call, which receives nothing
  // but the registry and the environment. There are no agents yet, so the trigger list is empty
  // afterwards.
  snippets::start(registry,
                  host::InstallEnv{paths, variables, nullptr, executor, executor, coroutines});
  EXPECT_TRUE(h.state->shortcode_triggers.get()->empty());
  {
    auto c = store->conn();
    ASSERT_TRUE((*c)->execute_batch(
        "INSERT INTO agents (id, name, system_prompt, provider_id, model_id, silent, "
        "input_source, shortcode_trigger, created_at, updated_at) VALUES "
        "('1', 'a', '', 'p', 'm', 1, 'shortcodeMiss', ';;', 0, 0)"));
  }
  // The list is read right after the emit, so the reload has to be complete by the time emit
  // returns. An asynchronous reload would make this test unreliable.
  bus->emit("agents:changed", nullptr);
  EXPECT_EQ(*h.state->shortcode_triggers.get(), (std::vector<std::string>{";;"}));
}

}  // namespace
}  // namespace kelvo::snippets
