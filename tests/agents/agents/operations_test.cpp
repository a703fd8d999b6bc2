// The checked operations behind the agent, thread and message commands.

#include <gtest/gtest.h>

#include <regex>

#include "kelvo/agents/operations.h"
#include "store_fixture.h"

namespace kelvo::agents::testing {
namespace {

// Calls the create, update, thread and message operations directly on a real store and compares
// the returned value or error with what the table then holds. The agent tests start from one valid
// input and change single fields of it. Together they fix which texts are trimmed, which are
// merely checked, what an option left out means, and that refused input leaves the rows as they
// were.
class OperationsTest : public AgentsStoreFixture {
 protected:
  // Three of the four required texts carry padding, so trimming shows in the stored row. The
  // options after the model are left out and take their defaults.
  AgentCreateInput minimal() const { return {"  Name  ", std::nullopt, "\tPrompt\n", " p ", "m"}; }
  ManualClock clock_;
};

TEST_F(OperationsTest, CreatingTrimsTheFourTextsAndFillsTheDefaults) {
  auto made = agents_create_impl(db(), clock_, minimal());
  ASSERT_TRUE(made) << made.error().message();
  // The pattern of a random UUID: version digit 4 opens the third group, and one of 8, 9, a or b
  // the fourth.
  EXPECT_TRUE(std::regex_match(
      made->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const auto stored = rows::get_agent(db(), made->id);
  ASSERT_TRUE(stored && *stored);
  auto json = kelvo::Json(**stored);
  EXPECT_EQ(json, kelvo::Json(*made));
  // The id is random, so it goes before the comparison. Comparing the dumped text pins the order
  // of the keys as well as their values.
  json.erase("id");
  EXPECT_EQ(json.dump(),
            R"({"name":"Name","description":null,"systemPrompt":"Prompt","providerId":"p",)"
            R"("modelId":"m","toolSelection":[],"silent":false,"inputSource":"argument",)"
            R"("outputAction":"replaceSelection","cacheResponses":false,"shortcodeTrigger":":",)"
            R"("createdAt":1700000000000,"updatedAt":1700000000000})");
  auto empty_trigger = minimal();
  // Empty is not the same as left out: a missing trigger became ":" above, but an empty one is
  // stored as given.
  empty_trigger.shortcode_trigger = "";
  empty_trigger.silent = false;
  empty_trigger.input_source = SilentInputSource::Clipboard;
  auto kept = agents_create_impl(db(), clock_, empty_trigger);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->shortcode_trigger, "");
  EXPECT_EQ(kept->input_source, SilentInputSource::Clipboard);
}

TEST_F(OperationsTest, TheFirstBlankTextIsReportedAndNothingIsStored) {
  struct Case {
    void (*blank)(AgentCreateInput&);
    std::string message;
  };
  const Case cases[] = {
      {[](AgentCreateInput& in) { in.name = "   "; }, "name must not be empty"},
      {[](AgentCreateInput& in) {
         // Two blank texts at once: the name is reported because it is checked before the model.
         in.name = "";
         in.model_id = " ";
       },
       "name must not be empty"},
      {[](AgentCreateInput& in) { in.system_prompt = "\u3000"; },
       "system_prompt must not be empty"},
      {[](AgentCreateInput& in) { in.provider_id = ""; }, "provider_id must not be empty"},
      {[](AgentCreateInput& in) { in.model_id = "\t"; }, "model_id must not be empty"},
  };
  // U+3000 among the cases is a space outside ASCII, so the blank check has to know Unicode white
  // space.
  for (const auto& c : cases) {
    auto input = minimal();
    c.blank(input);
    auto made = agents_create_impl(db(), clock_, input);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), "validation_failure");
    EXPECT_EQ(made.error().text(), c.message);
    // No agent "nobody" exists, so getting the text's message and not "Not found" shows that an
    // update checks its texts before it looks for the row.
    AgentUpdateInput update{"nobody",          input.name,    std::nullopt, input.system_prompt,
                            input.provider_id, input.model_id};
    EXPECT_EQ(agents_update_impl(db(), clock_, update).error().text(), c.message);
  }
  EXPECT_EQ(cli("SELECT count(*) FROM agents;"), "0\n");
}

TEST_F(OperationsTest, AnUpdateKeepsTheOptionsLeftOutAndClearsTheDescription) {
  auto input = minimal();
  input.description = "words";
  input.silent = true;
  input.input_source = SilentInputSource::ShortcodeMiss;
  input.output_action = SilentOutputAction::Hud;
  input.cache_responses = true;
  input.shortcode_trigger = ";;";
  auto made = agents_create_impl(db(), clock_, input);
  ASSERT_TRUE(made);
  clock_.advance(std::chrono::seconds(2));
  // Stops after the tool selection, so the silent options are left out and keep their stored
  // values. The description is different: leaving it empty clears "words".
  AgentUpdateInput update{made->id, "New", std::nullopt, "P2", "p2", "m2", {"builtin:x"}};
  auto updated = agents_update_impl(db(), clock_, update);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(kelvo::Json(*updated), kelvo::Json(*rows::get_agent(db(), made->id).value()));
  EXPECT_EQ(updated->description, std::nullopt);
  EXPECT_TRUE(updated->silent);
  EXPECT_EQ(updated->input_source, SilentInputSource::ShortcodeMiss);
  EXPECT_EQ(updated->output_action, SilentOutputAction::Hud);
  EXPECT_TRUE(updated->cache_responses);
  EXPECT_EQ(updated->shortcode_trigger, ";;");
  EXPECT_EQ(updated->created_at, made->created_at);
  EXPECT_EQ(*updated->updated_at, *made->updated_at + 2000);
  // The same valid texts with an unknown id now get past the checks and reach the lookup.
  update.id = "nobody";
  EXPECT_EQ(agents_update_impl(db(), clock_, update).error().message(), "Not found: agent nobody");
}

TEST_F(OperationsTest, ANewThreadPrunesToItsCapAcrossAgentsAndIsNeverPrunedItself) {
  add_agent("a");
  add_agent("b");
  add_thread("old-a", "a", 10);
  add_thread("old-b", "b", 20);
  add_thread("pinned", "b", 1, true);
  EXPECT_EQ(agents_thread_create_impl(db(), clock_, {"nobody"}).error().message(),
            "Not found: agent nobody");
  // A cap of 0 prunes nothing: the three seeded threads and this one make 4. A blank title is
  // stored as it is here, though a title update refuses one.
  auto zero = agents_thread_create_impl(db(), clock_, {"a", "  ", std::nullopt, 0});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->title, "  ");
  EXPECT_EQ(cli("SELECT count(*) FROM threads;"), "4\n");
  clock_.advance(std::chrono::seconds(1));
  // With a cap of 2 the new thread takes one place although it is pinned, leaving one for the
  // unpinned threads of both agents. The newest of them is the thread made with cap 0, so old-a
  // and old-b go.
  auto capped = agents_thread_create_impl(db(), clock_, {"b", std::nullopt, true, 2});
  ASSERT_TRUE(capped);
  // The new pinned thread takes the active place; one other unpinned stays.
  EXPECT_EQ(cli("SELECT id FROM threads WHERE is_pinned = 0;"), zero->id + "\n");
  // A cap of 1 is used up by the new thread itself, so every other unpinned one goes.
  auto alone = agents_thread_create_impl(db(), clock_, {"a", std::nullopt, std::nullopt, 1});
  ASSERT_TRUE(alone);
  EXPECT_EQ(cli("SELECT id FROM threads WHERE is_pinned = 0;"), alone->id + "\n");
  // The seeded pinned thread, the oldest of all, and the pinned one made above both outlive the
  // caps.
  EXPECT_EQ(cli("SELECT count(*) FROM threads WHERE is_pinned = 1;"), "2\n");
}

TEST_F(OperationsTest, ThreadEditsCheckTheirValuesFirst) {
  add_agent("a");
  add_thread("t", "a", 1);
  // Both values or neither: null with null clears the override, and a blank string counts as
  // missing.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, bool> pairs[] = {
      {std::nullopt, std::nullopt, true},           {std::string(" p "), std::string("m "), true},
      {std::string("p"), std::nullopt, false},      {std::nullopt, std::string("m"), false},
      {std::string("  "), std::string("m"), false}, {std::string("p"), std::string(""), false},
  };
  for (const auto& [provider, model, accepted] : pairs) {
    auto set = agents_thread_set_provider_impl(db(), "t", provider, model);
    EXPECT_EQ(set.has_value(), accepted) << provider.value_or("-") << "/" << model.value_or("-");
    if (!accepted) {
      EXPECT_EQ(set.error().text(),
                "a thread override needs both a provider and a model, or neither");
    }
  }
  // The four refused pairs left the accepted one in place. Its padding is kept, since the texts
  // are checked but not trimmed, and updated_at is still the seeded 1.
  EXPECT_EQ(cli("SELECT provider_id || '|' || model_id || '|' || updated_at FROM threads;"),
            " p |m |1\n");
  EXPECT_EQ(agents_thread_update_title_impl(db(), clock_, "t", " \t").error().text(),
            "thread title must not be empty");
  // Unlike the override, a title is trimmed before it is stored, and the edit moves updated_at to
  // the clock's time.
  ASSERT_TRUE(agents_thread_update_title_impl(db(), clock_, "t", "  word  "));
  EXPECT_EQ(cli("SELECT title || '|' || updated_at FROM threads;"), "word|1700000000000\n");
  EXPECT_EQ(agents_thread_update_title_impl(db(), clock_, "gone", "x").error().message(),
            "Not found: thread 'gone' not found");
  EXPECT_EQ(agents_message_insert_impl(db(), clock_, {"gone", MessageRole::User, {nullptr}})
                .error()
                .message(),
            "Not found: thread gone");
  auto stored = agents_message_insert_impl(db(), clock_, {"t", MessageRole::Tool, {nullptr}, "r"});
  ASSERT_TRUE(stored);
  // A JSON null is stored as the text "null". An SQL NULL would have made the whole concatenation
  // null and printed an empty line.
  EXPECT_EQ(cli("SELECT role || '|' || content || '|' || run_id FROM messages;"), "tool|null|r\n");
}

}  // namespace
}  // namespace kelvo::agents::testing
