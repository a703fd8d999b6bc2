// Remembered argument values and search-bar accessory choices on a real
// database file.

#include "fixture.h"
#include "kelvo/storage/command_arg_defaults.h"
#include "kelvo/storage/searchbar_accessory.h"

namespace kelvo {
namespace {

namespace defaults = storage::command_arg_defaults;
namespace accessory = storage::searchbar_accessory;
using RememberedValuesTest = testing::DatabaseFixture;

TEST_F(RememberedValuesTest, ValuesAreReplacedWholeAndDynamicCommandsKeptApart) {
  auto& db = *connection;
  const auto dynamic = defaults::dynamic_command_id_key("c");
  EXPECT_EQ(dynamic, "dynamic:c");
  EXPECT_TRUE(defaults::get(db, "e", "c")->empty());

  ASSERT_TRUE(defaults::set(db, clock, "e", "c", {{"q", "a"}, {"r", "b"}}));
  // The new map replaces the old one and is not merged into it, so "r" disappears.
  ASSERT_TRUE(defaults::set(db, clock, "e", "c", {{"q", "c"}}));
  ASSERT_TRUE(defaults::set(db, clock, "e", dynamic, {{"q", "dyn"}}));
  EXPECT_EQ(*defaults::get(db, "e", "c"), (defaults::ArgumentValues{{"q", "c"}}));
  EXPECT_EQ(*defaults::get(db, "e", dynamic), (defaults::ArgumentValues{{"q", "dyn"}}));
  // The clock has not moved since the writes, so both rows carry its present time.
  EXPECT_EQ(cli("SELECT command_id, values_json, updated_at FROM command_arg_defaults "
                "ORDER BY command_id;"),
            "c|{\"q\":\"c\"}|" + std::to_string(clock.wall_millis()) +
                "\ndynamic:c|{\"q\":\"dyn\"}|" + std::to_string(clock.wall_millis()) + "\n");

  // Takes the bare id and adds the "dynamic:" prefix itself: the row "dynamic:c" goes and the row
  // "c" stays.
  ASSERT_TRUE(defaults::clear_for_dynamic_id(db, "e", "c"));
  EXPECT_TRUE(defaults::get(db, "e", dynamic)->empty());
  EXPECT_FALSE(defaults::get(db, "e", "c")->empty());

  // Setting an empty map deletes the row instead of storing an empty object.
  ASSERT_TRUE(defaults::set(db, clock, "e", "c", {}));
  EXPECT_EQ(cli("SELECT count(*) FROM command_arg_defaults;"), "0\n");
}

TEST_F(RememberedValuesTest, StoredTextThatIsNotAnObjectOfTextsReadsAsNothing) {
  // Three ways to be unusable: JSON that is not an object, an object whose value is not text, and
  // text that is not JSON.
  cli(R"(INSERT INTO command_arg_defaults VALUES ('e', 'array', '["a"]', 1);
         INSERT INTO command_arg_defaults VALUES ('e', 'number', '{"q":5}', 1);
         INSERT INTO command_arg_defaults VALUES ('e', 'garbage', '{not json', 1);
         INSERT INTO command_arg_defaults VALUES ('e', 'good', '{"q":"v"}', 1);)");
  for (const auto* command : {"array", "number", "garbage"}) {
    SCOPED_TRACE(command);
    auto values = defaults::get(*connection, "e", command);
    // Bad stored text is a success with no values, not an error, so a damaged row cannot make the
    // read fail.
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->empty());
  }
  EXPECT_EQ(*defaults::get(*connection, "e", "good"), (defaults::ArgumentValues{{"q", "v"}}));
  // Reading leaves the unusable rows in place.
  EXPECT_EQ(cli("SELECT count(*) FROM command_arg_defaults;"), "4\n");
}

TEST_F(RememberedValuesTest, AccessoryValuesAreStoredAsGiven) {
  auto& db = *connection;
  EXPECT_EQ(*accessory::get(db, "e", "c"), std::nullopt);
  ASSERT_TRUE(accessory::set(db, clock, "e", "c", "first"));
  // An empty accessory value is a real value that replaces "first" and keeps its row, unlike an
  // empty argument map, which removes it.
  ASSERT_TRUE(accessory::set(db, clock, "e", "c", ""));
  // The leading space is part of the command id and must not be trimmed.
  ASSERT_TRUE(accessory::set(db, clock, "e", " d", "x"));
  EXPECT_EQ(*accessory::get(db, "e", "c"), std::optional<std::string>(""));
  EXPECT_EQ(*accessory::get(db, "e", " d"), std::optional<std::string>("x"));
  EXPECT_EQ(cli("SELECT count(*) FROM searchbar_accessory_state;"), "2\n");
}

TEST_F(RememberedValuesTest, ClearingAnExtensionCountsItsRowsOfBothTables) {
  auto& db = *connection;
  ASSERT_TRUE(defaults::set(db, clock, "e", "c", {{"q", "1"}}));
  ASSERT_TRUE(defaults::set(db, clock, "e", "dynamic:c", {{"q", "2"}}));
  ASSERT_TRUE(defaults::set(db, clock, "other", "c", {{"q", "3"}}));
  ASSERT_TRUE(accessory::set(db, clock, "e", "c", "v"));
  ASSERT_TRUE(accessory::set(db, clock, "other", "c", "v"));
  // The rows "c" and "dynamic:c" both belong to the extension, so two are counted. The accessory
  // row is counted by its own call, since each call clears a single table.
  EXPECT_EQ(*defaults::clear_for_extension(db, "e"), 2u);
  EXPECT_EQ(*accessory::clear_for_extension(db, "e"), 1u);
  EXPECT_EQ(*defaults::clear_for_extension(db, "e"), 0u);
  // UNION ALL keeps duplicates, so one "other" shows for each table; a plain UNION would merge
  // them and hide a lost row.
  EXPECT_EQ(cli("SELECT extension_id FROM command_arg_defaults UNION ALL "
                "SELECT extension_id FROM searchbar_accessory_state;"),
            "other\nother\n");
}

}  // namespace
}  // namespace kelvo
