// The built-in agents and their seeds on a real database file.

#include <gtest/gtest.h>

#include <thread>

#include "kelvo/agents/lifecycle.h"
#include "kelvo/base/utf8.h"
#include "store_fixture.h"

namespace kelvo::agents::testing {
namespace {

// Pins the prompt texts, then runs the three seeding functions against a real store: what they
// refuse, what they create, and what a repeated or concurrent call does. The grammar and emoji
// seeds leave an agent they find as it is, while the default agent's upsert points it at the new
// provider and model. Results are checked both through the returned agent and by querying the
// table.
TEST(BuiltInAgentsTest, ThePromptsAreWordForWord) {
  EXPECT_EQ(std::count(kGrammarPrompt.begin(), kGrammarPrompt.end(), '\n'), 24);
  // 937 code points in 939 bytes: the text is ASCII but for two extra bytes of UTF-8, so a
  // character swapped for an ASCII lookalike shows up here.
  EXPECT_EQ(utf8::code_point_count(kGrammarPrompt), 937u);
  EXPECT_EQ(kGrammarPrompt.size(), 939u);
  EXPECT_FALSE(kGrammarPrompt.ends_with('\n'));
  // Pins the indentation and the line breaks around this sentence, which the counts alone would
  // not place.
  EXPECT_NE(kGrammarPrompt.find("\n  around the output. No \"Here is...\" or \"Sure, ...\".\n"),
            std::string_view::npos);
  EXPECT_EQ(utf8::code_point_count(kAssistantPrompt), 313u);
  EXPECT_EQ(utf8::code_point_count(kEmojiPrompt), 294u);
}

class SeedsTest : public AgentsStoreFixture {
 protected:
  // Stands still until a test advances it, so timestamps can be compared exactly.
  ManualClock clock_;
};

TEST_F(SeedsTest, ABlankProviderOrModelIsRefusedBeforeTheTableIsTouched) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "m", "provider_id must not be empty"},
      {"p", " \t", "model_id must not be empty"},
      {" ", "", "provider_id must not be empty"},
  };
  // The last case has both values blank and expects the provider's message, which fixes the order
  // of the checks.
  for (const auto& [provider, model, message] : cases) {
    for (const auto& result : {upsert_default_agent(db(), clock_, std::nullopt, provider, model),
                               seed_grammar_fix_agent(db(), clock_, provider, model),
                               seed_emoji_fallback_agent(db(), clock_, provider, model)}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "Validation error: " + message);
    }
  }
  EXPECT_EQ(cli("SELECT count(*) FROM agents;"), "0\n");
}

TEST_F(SeedsTest, EachSeedMakesItsAgentOnceAndThenReturnsItUntouched) {
  auto grammar = seed_grammar_fix_agent(db(), clock_, "p", "m");
  ASSERT_TRUE(grammar) << grammar.error().message();
  EXPECT_EQ(grammar->id, "grammar-fix");
  EXPECT_TRUE(grammar->silent);
  EXPECT_EQ(grammar->input_source, SilentInputSource::Selection);
  EXPECT_EQ(grammar->created_at, grammar->updated_at);
  // With the clock moved and other arguments passed, any rewrite of the row would show in
  // updated_at, provider or model.
  clock_.advance(std::chrono::seconds(5));
  auto again = seed_grammar_fix_agent(db(), clock_, "other", "model");
  ASSERT_TRUE(again);
  EXPECT_EQ(kelvo::Json(*again), kelvo::Json(*grammar));

  auto emoji = seed_emoji_fallback_agent(db(), clock_, "p", "m");
  ASSERT_TRUE(emoji);
  // 36 characters is the length of a UUID in text form; unlike "grammar-fix" this id is not a
  // fixed word. The equal id from the second call below therefore shows that the stored agent was
  // found.
  EXPECT_EQ(emoji->id.size(), 36u);
  EXPECT_TRUE(emoji->cache_responses);
  EXPECT_EQ(emoji->output_action, SilentOutputAction::Paste);
  EXPECT_EQ(emoji->input_source, SilentInputSource::ShortcodeMiss);
  EXPECT_EQ(emoji->tool_selection, std::vector<std::string>{"org.kelvo.emoji:emoji_find"});
  EXPECT_EQ(seed_emoji_fallback_agent(db(), clock_, "p", "m").value().id, emoji->id);
  // The snippet monitor's query sees the emoji agent's trigger.
  EXPECT_EQ(storage::agents::silent_shortcode_triggers(db()).value(),
            std::vector<std::string>{":"});
}

TEST_F(SeedsTest, AGrammarAgentFoundByNameIsReturnedAndNoneIsMade) {
  add_agent("mine", 5);
  // The id stays "mine", so only the name can lead the seed to this agent.
  cli("UPDATE agents SET name = 'Grammar Fix' WHERE id = 'mine';");
  EXPECT_EQ(seed_grammar_fix_agent(db(), clock_, "p", "m").value().id, "mine");
  EXPECT_EQ(cli("SELECT count(*) FROM agents;"), "1\n");
}

TEST_F(SeedsTest, TheDefaultAgentIsMadeOnceAndThenRetargeted) {
  auto made = upsert_default_agent(db(), clock_, std::nullopt, "p", "m");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->name, "Kelvo Assistant");
  EXPECT_EQ(made->system_prompt, kAssistantPrompt);
  EXPECT_FALSE(made->silent);
  clock_.advance(std::chrono::seconds(1));
  // A default id of blanks counts as none given, so the agent made above is found again instead of
  // a second one being made.
  auto moved = upsert_default_agent(db(), clock_, std::string("  "), "p2", "m2");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->id, made->id);
  EXPECT_EQ(moved->created_at, made->created_at);
  // Timestamps are in milliseconds, so the one second adds 1000, while created_at stays.
  EXPECT_EQ(*moved->updated_at, *made->updated_at + 1000);
  EXPECT_EQ(cli("SELECT provider_id || model_id FROM agents;"), "p2m2\n");

  // A default id of another agent retargets that one; a missing one falls back
  // to the oldest agent of the name.
  add_agent("chosen", 1);
  EXPECT_EQ(upsert_default_agent(db(), clock_, std::string("chosen"), "p3", "m3").value().id,
            "chosen");
  // created_at 0 lies before the time the clock gave the first agent of this name, so this one is
  // the oldest and must win once "gone" matches nothing.
  cli("INSERT INTO agents (id, name, system_prompt, provider_id, model_id, created_at, "
      "updated_at) VALUES ('older', 'Kelvo Assistant', 's', 'p', 'm', 0, 0);");
  EXPECT_EQ(upsert_default_agent(db(), clock_, std::string("gone"), "p4", "m4").value().id,
            "older");
}

TEST_F(SeedsTest, ConcurrentSeedsMakeOneAgentAndNoneFails) {
  constexpr int kSeeders = 8;
  std::vector<std::thread> seeders;
  std::vector<std::string> failures(kSeeders);
  // Each thread takes its own connection and writes only its own slot of failures, so the vector
  // needs no lock. The slots are read after all threads have joined.
  for (int i = 0; i < kSeeders; ++i)
    seeders.emplace_back([&, i] {
      auto connection = store_->conn();
      if (!connection) {
        failures[i] = connection.error().message();
        return;
      }
      for (const auto& result :
           {seed_grammar_fix_agent(**connection, clock_, "p", "m"),
            seed_emoji_fallback_agent(**connection, clock_, "p", "m"),
            upsert_default_agent(**connection, clock_, std::nullopt, "p", "m")})
        if (!result) failures[i] = result.error().message();
    });
  for (auto& seeder : seeders) seeder.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  // Grouping by name turns a duplicate into a count of 2, even if its id differs.
  EXPECT_EQ(cli("SELECT name, count(*) FROM agents GROUP BY name ORDER BY name;"),
            "Grammar Fix|1\nInline Emoji Fallback|1\nKelvo Assistant|1\n");
}

}  // namespace
}  // namespace kelvo::agents::testing
