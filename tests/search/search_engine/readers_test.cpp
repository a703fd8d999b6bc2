// Reading stored items and the sync's input records.

#include <gtest/gtest.h>

#include <sstream>

#include "argument_value.h"
#include "kelvo/base/json.h"
#include "kelvo/search/item.h"
#include "kelvo/search_engine/command_sync.h"

namespace kelvo::search_engine {
namespace {

using json = kelvo::Json;
using kelvo::testing::argument_value;

// The required keys of a command without braces and without "category", so that a case can put the
// category before or after them, or repeat a key.
const std::string kCommandKeys =
    R"("id":"cmd_a","name":"A","extension":"e","trigger":"a","type":"view")";

TEST(StoredItemTextTest, CasesFromTheRows) {
  struct Case {
    std::string text;
    const char* error_part;  // nullptr: reads
  };
  const Case cases[] = {
      {"{" + kCommandKeys + R"(,"category":"command"})", nullptr},
      {"{" + kCommandKeys +
           R"(,"category":"command"}  )"
           "\n",
       nullptr},
      {R"({"category":"command",)" + kCommandKeys + R"(,"extra":{"id":1,"id":2}})", nullptr},
      {R"({"category":"command",)" + kCommandKeys + R"(,"name":"B"})", "duplicate field `name`"},
      {R"({"category":"command","category":"command",)" + kCommandKeys + "}",
       "duplicate field `category`"},
      {R"({"category":"command",)" + kCommandKeys + "} {}", "line 1, column"},
      {"{\n\"category\":\"command\",\n" + kCommandKeys + ",}", "line 3, column"},
      {R"({"category":"command",)" + kCommandKeys + R"(,"usageCount":4294967296})", "usageCount"},
  };
  for (const auto& c : cases) {
    auto item = search::searchable_item_from_json_text(c.text);
    if (c.error_part == nullptr) {
      EXPECT_TRUE(item) << c.text << ": " << item.error();
    } else {
      ASSERT_FALSE(item) << c.text;
      // Only a part of the message is compared, which leaves the column and the rest of the
      // wording free.
      EXPECT_NE(item.error().find(c.error_part), std::string::npos) << item.error();
    }
  }
}

TEST(StoredItemTextTest, ListsReadFromAStreamWhole) {
  std::istringstream good("[{" + kCommandKeys + R"(,"category":"command"}])");
  auto items = search::searchable_items_from_json_stream(good);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items->size(), 1u);
  // The second "id" spoils the single element, and with it the whole list is refused.
  std::istringstream bad("[{" + kCommandKeys + R"(,"category":"command","id":"x"}])");
  EXPECT_FALSE(search::searchable_items_from_json_stream(bad));
}

// The input reads from an object with keys or from an array in field order, and both forms leave
// an unset optional field empty.
TEST(CommandSyncInputTest, ObjectAndPositionalForms) {
  const json object = json::parse(
      R"({"id":"cmd_e_a","name":"A","extension":"e","extensionName":"Ext","trigger":"a","type":"view","icon":"icon:star"})");
  const auto from_object = argument_value<CommandSyncInput>(object);
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(from_object->extension_name, "Ext");
  EXPECT_EQ(from_object->icon, search::ManifestIcon{search::ManifestIcon::Short{"icon:star"}});
  // The null in fourth place leaves the extension name unset, and the array ends before the icon,
  // which is then unset as well.
  const auto positional =
      argument_value<CommandSyncInput>(json::parse(R"(["cmd_e_a","A","e",null,"a","view"])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->id, "cmd_e_a");
  EXPECT_EQ(positional->command_type, "view");
  EXPECT_FALSE(positional->extension_name.has_value());
  EXPECT_FALSE(positional->icon.has_value());

  struct Case {
    const char* value;
    const char* refusal;
  };
  // A missing extension name is never reported, since it is optional. An array that is too short
  // is refused in the same words as an object without the key: two values reach id and name, so
  // "extension" is the first one missing.
  const Case cases[] = {
      {R"({"id":"cmd_x","name":"A","extension":"e","type":"view"})",
       "command read missing required key trigger"},
      {R"({"id":"cmd_x","name":"A","extension":"e","trigger":"a","type":"view","icon":7})",
       "icon must be a string or an object at value.icon"},
      {R"({"id":"cmd_x","name":"A","extension":"e","trigger":1,"type":"view"})",
       "invalid type: number, expected a string at value.trigger"},
      {R"(["cmd_x","A"])", "command read missing required key extension"},
      {R"("cmd_x")", "invalid type: string, expected an object"},
  };
  for (const auto& c : cases) {
    const auto read = argument_value<CommandSyncInput>(json::parse(c.value));
    // A value that reads by mistake gives "" here, which matches none of the refusals, so the case
    // fails and prints its input.
    EXPECT_EQ(read ? "" : read.error(), c.refusal) << c.value;
  }
}

TEST(UpdateCommandMetadataInputTest, SubtitleIsOptional) {
  // Null counts as no subtitle, the value with which the index clears one. The command's id, by
  // contrast, is required, as the last check shows.
  const auto cleared = argument_value<UpdateCommandMetadataInput>(
      json::parse(R"({"commandObjectId":"cmd_a","subtitle":null})"));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(cleared->subtitle.has_value());
  const auto positional =
      argument_value<UpdateCommandMetadataInput>(json::parse(R"(["cmd_a","3 new"])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->subtitle, "3 new");
  EXPECT_FALSE(argument_value<UpdateCommandMetadataInput>(json::parse(R"({"subtitle":"x"})")));
}

// Two icons are equal only when they have the same form and the same fields. A short icon and an
// image with the same text "a" differ, and an unset optional field differs from a set one.
TEST(ManifestIconTest, EqualityIsSameFormAndContents) {
  using Icon = search::ManifestIcon;
  EXPECT_EQ(Icon{Icon::Short{"a"}}, Icon{Icon::Short{"a"}});
  EXPECT_NE(Icon{Icon::Short{"a"}}, (Icon{Icon::Image{"a", std::nullopt, std::nullopt}}));
  EXPECT_NE((Icon{Icon::Image{"a", "b", std::nullopt}}),
            (Icon{Icon::Image{"a", std::nullopt, std::nullopt}}));
  EXPECT_NE((Icon{Icon::Image{"a", std::nullopt, true}}),
            (Icon{Icon::Image{"a", std::nullopt, false}}));
  EXPECT_EQ((Icon{Icon::Tile{"g", icons::TileColor::Red}}),
            (Icon{Icon::Tile{"g", icons::TileColor::Red}}));
  EXPECT_NE((Icon{Icon::Tile{"g", icons::TileColor::Red}}),
            (Icon{Icon::Tile{"g", icons::TileColor::Blue}}));
}

}  // namespace
}  // namespace kelvo::search_engine
