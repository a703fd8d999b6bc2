// The dynamic command registry: whole-list replacement and its diff, object
// ids, and the reading of registrations from parsed IPC values.

#include <gtest/gtest.h>

#include "kelvo/dynamic_commands/registry.h"

namespace kelvo::dynamic_commands {
namespace {

// Members other than id and name keep their defaults. Order and repeats pass through untouched, so
// a test can hand the registry the same id twice.
std::vector<RegisteredCommand> commands(
    std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<RegisteredCommand> out;
  for (const auto& [id, name] : list) out.push_back({.id = id, .name = name});
  return out;
}

using Ids = std::vector<std::string>;

TEST(DynamicRegistry, ReplacementDiffs) {
  DynamicCommandRegistry registry;
  auto first = registry.replace_for_extension(
      "ext", commands({{"b", "B"}, {"B", "B"}, {"a-1", "A"}, {"a_0", "A"}}));
  // The list came in as b, B, a-1, a_0, but a diff reports ids in byte order: "B" (0x42) sorts
  // before "a" (0x61), and "a-1" before "a_0" because '-' (0x2D) is below '_' (0x5F).
  EXPECT_EQ(first.added, (Ids{"B", "a-1", "a_0", "b"}));
  auto again = registry.replace_for_extension(
      "ext", commands({{"b", "B"}, {"B", "B"}, {"a-1", "A"}, {"a_0", "A"}}));
  EXPECT_TRUE(again.added.empty());
  EXPECT_TRUE(again.removed.empty());
  // An id counts as kept when the previous list had it too, so sending an identical list moves all
  // four ids from added to kept.
  EXPECT_EQ(again.kept, (Ids{"B", "a-1", "a_0", "b"}));

  auto twice = registry.replace_for_extension("ext", commands({{"x", "first"}, {"x", "second"}}));
  // An id repeated inside one list is reported once, and its later entry wins: "second" is the
  // name that can be looked up.
  EXPECT_EQ(twice.added, Ids{"x"});
  EXPECT_EQ(twice.removed, (Ids{"B", "a-1", "a_0", "b"}));
  EXPECT_EQ(registry.get_meta("ext", "x")->name, "second");
  EXPECT_FALSE(registry.get_meta("ext", "X"));

  // An empty list is a valid replacement that removes whatever was there. Clearing afterwards
  // finds nothing and returns an empty list, not an error.
  auto emptied = registry.replace_for_extension("ext", {});
  EXPECT_EQ(emptied.removed, Ids{"x"});
  EXPECT_FALSE(registry.get_meta("ext", "x"));
  EXPECT_TRUE(registry.clear_for_extension("ext").empty());

  registry.replace_for_extension("other", commands({{"c", "C"}, {"a", "A"}}));
  // Clearing reports the dropped ids in the same sorted order, although "c" was registered before
  // "a".
  EXPECT_EQ(registry.clear_for_extension("other"), (Ids{"a", "c"}));
  EXPECT_TRUE(registry.clear_for_extension("never").empty());
}

TEST(DynamicRegistry, ObjectIds) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  // The split falls on the last "_dyn_", so "cmd_ext_dyn_a_dyn_b" yields extension "ext_dyn_a" and
  // command "b". The refused ids lack the "cmd_" prefix, lack the separator, or leave the
  // extension or the command part empty.
  const std::vector<std::pair<std::string, Parts>> cases = {
      {"cmd_weather_dyn_city-paris", std::pair{"weather", "city-paris"}},
      {"cmd_ext_dyn_a_dyn_b", std::pair{"ext_dyn_a", "b"}},
      {"weather_dyn_city", std::nullopt},
      {"cmd_weather_city", std::nullopt},
      {"cmd__dyn_city", std::nullopt},
      {"cmd_weather_dyn_", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(parse_dynamic_object_id(id), expected) << id;
}

TEST(DynamicRegistry, ReadingRegistrations) {
  auto read = [](const char* json) { return read_registrations(kelvo::Json::parse(json)); };
  // A registration may arrive as an object or as an array of values in field order. The array here
  // stops after five of seven values, which is accepted, and the extra key "mode" does not cause a
  // refusal.
  auto full = read(
      R"([{"id":"a","name":"A","mode":"x","description":null,"arguments":[{"name":"q","type":"text"}],"requireAnyOf":null},
                       ["b","B","d","icon:star","Label"]])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)[0].arguments.size(), 1u);
  EXPECT_FALSE((*full)[0].description);
  EXPECT_EQ((*full)[1].type_label, "Label");

  // Null is accepted for description but refused for arguments, which must be a sequence when
  // present. The array form needs at least id and name, so one value is too short, and eight
  // exceed the seven fields.
  const std::vector<std::pair<const char*, std::string>> refusals = {
      {R"([{"id":"a"}])", "missing field `name`"},
      {R"([{"name":"a"}])", "missing field `id`"},
      {R"([5])", "invalid type: integer `5`, expected struct RegisteredCommand"},
      {R"([["a"]])", "invalid length 1, expected struct RegisteredCommand with 7 elements"},
      {R"([["a","A",null,null,null,[],null,1]])",
       "invalid length 8, expected struct RegisteredCommand with 7 elements"},
      {R"([{"id":"a","name":"A","arguments":null}])", "invalid type: null, expected a sequence"},
      {R"([{"id":"a","name":3}])", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& [json, message] : refusals) {
    auto result = read(json);
    ASSERT_FALSE(result) << json;
    EXPECT_EQ(result.error(), message) << json;
  }
}

}  // namespace
}  // namespace kelvo::dynamic_commands
