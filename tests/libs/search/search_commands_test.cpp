// "classify_items" and "rank_items" as the front end reaches them.

#include "command_fixture.h"
#include "kelvo/search_engine/commands.h"

namespace kelvo::search_engine {
namespace {

using json = kelvo::Json;

// The constructor registers the commands, so they are in the router before a test body calls
// invoke.
class SearchCommandsTest : public testing::CommandFixture {
 protected:
  SearchCommandsTest() { router.add(kSearchCommands); }
};

// The items mix the object form and the positional form, with keywords empty in one and absent in
// the others.
const json kItems = json::parse(R"([
  {"id": "calendar", "title": "Calendar"},
  ["calculator", "Calculator"],
  {"id": "CAL", "title": "CAL", "keywords": []},
  {"id": "notes", "title": "Notes", "subtitle": "Write things down"}
])");

TEST_F(SearchCommandsTest, AnswerTiersAndRankedIds) {
  const auto classified = invoke("classify_items", {{"query", "cal"}, {"items", kItems}});
  ASSERT_TRUE(classified.ok) << *classified.body;
  // Lower-cased, "CAL" equals the query (tier 1), two titles start with it (tier 2) and "Notes"
  // does not match (tier 6).
  EXPECT_EQ(*classified.body,
            json::parse(R"([{"id":"calendar","tier":2},{"id":"calculator","tier":2},
                                              {"id":"CAL","tier":1},{"id":"notes","tier":6}])"));
  const auto ranked = invoke("rank_items", {{"query", "cal"}, {"items", kItems}});
  ASSERT_TRUE(ranked.ok);
  // Within tier 2 the lower-cased title decides: "calc" sorts before "cale". The unmatched "notes"
  // is dropped.
  EXPECT_EQ(*ranked.body, (json{"CAL", "calculator", "calendar"}));
  const auto blank = invoke("rank_items", {{"query", " "}, {"items", kItems}});
  EXPECT_EQ(*blank.body, (json{"calendar", "calculator", "CAL", "notes"}));
  EXPECT_EQ(*invoke("rank_items", {{"query", "x"}, {"items", json::array()}}).body, json::array());
}

TEST_F(SearchCommandsTest, RefuseArgumentsThatDoNotDecode) {
  // In order: no query, a number as query, no items, an item without title, null keywords, and an
  // array with only an id.
  const json refused[] = {
      {{"items", kItems}},
      {{"query", 1}, {"items", kItems}},
      {{"query", "q"}},
      {{"query", "q"}, {"items", {{{"id", "x"}}}}},
      {{"query", "q"}, {"items", {{{"id", "x"}, {"title", "t"}, {"keywords", nullptr}}}}},
      {{"query", "q"}, {"items", {json::array({"x"})}}},
  };
  for (const std::string command : {"classify_items", "rank_items"}) {
    for (const json& args : refused) {
      const auto reply = invoke(command, args);
      EXPECT_FALSE(reply.ok) << command << " " << args;
      ASSERT_TRUE(reply.body->is_string()) << *reply.body;
      // The message must name the command that refused.
      EXPECT_NE(reply.body->get<std::string>().find(command), std::string::npos) << *reply.body;
    }
  }
}

}  // namespace
}  // namespace kelvo::search_engine
