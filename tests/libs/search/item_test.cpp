/*
 * Pins down how application and command items get their ids, their searchable names and their JSON
 * form. Tables pair inputs with exact ids, names, text or error messages, so a change of format
 * shows up as a literal mismatch. The JSON tests decode an item, encode it again and compare, and
 * one test sets the direct text writer against the dump of the JSON tree over 400 generated
 * rounds. Decoding yields a result that tests false on failure, checked before its value is read.
 */
#include "kelvo/search/item.h"

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"

namespace kelvo::search {
namespace {

using json = kelvo::Json;

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. Of C3 A9,
// the first byte masks to C0 and counts, the second masks to 80 and does not, which makes one
// character.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(BuildAppId, PlainFormUpTo64CharactersElseHashed) {
  struct Case {
    std::string_view stem, path, id;
  };
  // Safari needs 4 + 6 + 1 + 24 = 35 characters and stays plain, with slashes turned into
  // underscores. Bluetooth File Exchange would need 4 + 23 + 1 + 51 = 79, so 16 hash digits
  // replace the path. The last stem is cut to 43 characters as well, because 4 + 43 + 1 + 16 fills
  // the limit of 64.
  const Case cases[] = {
      {"Safari", "/Applications/Safari.app", "app_Safari__Applications_Safari.app"},
      {"Bluetooth File Exchange", "/Applications/Utilities/Bluetooth File Exchange.app",
       "app_Bluetooth_File_Exchange_89b56e1838044fb5"},
      {"Long Application Name That Goes On And On Forever",
       "/Applications/Long Application Name That Goes On And On Forever.app",
       "app_Long_Application_Name_That_Goes_On_And_On_F_1d6b9399737e477a"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_app_id(c.stem, c.path), c.id);
}

TEST(BuildAppId, CountsCharactersNotBytes) {
  // "app_" + stem + "_" + path: 4 + 5 + 1 + 54 characters.
  const std::string at_limit = build_app_id("abcde", "/" + std::string(53, 'p'));
  EXPECT_EQ(at_limit, "app_abcde__" + std::string(53, 'p'));
  // One more path character makes 65 and tips the id into the hashed form.
  const std::string over = build_app_id("abcde", "/" + std::string(54, 'p'));
  ASSERT_TRUE(over.starts_with("app_abcde_"));
  const std::string hex = over.substr(10);  // a short stem stays whole before the hash
  // Accepts one to sixteen digits, so the check also holds for a hash printed without leading
  // zeros.
  EXPECT_TRUE(!hex.empty() && hex.size() <= 16 &&
              hex.find_first_not_of("0123456789abcdef") == std::string::npos)
      << over;

  const std::string e = "\xC3\xA9";  // two bytes, one character
  std::string wide_stem;
  for (int i = 0; i < 80; ++i) wide_stem += e;
  const std::string hashed = build_app_id(wide_stem, "/x");
  // The limit is measured in characters, because the two-byte letters that are kept make the id
  // longer in bytes.
  EXPECT_LE(chars(hashed), 64u);
  EXPECT_TRUE(hashed.starts_with("app_" + e));
  // 4 + 2 + 1 + 31 = 38 characters, so the plain form applies and the accented letters pass
  // through unchanged.
  const std::string plain = build_app_id(e + e, "/" + std::string(30, 'p'));
  EXPECT_EQ(plain, "app_" + e + e + "__" + std::string(30, 'p'));
}

SearchableItem app(std::string name, std::string path) {
  Application a;
  a.name = std::move(name);
  a.path = std::move(path);
  return SearchableItem{std::move(a)};
}

TEST(SearchNames, NameThenADifferingFileStem) {
  struct Case {
    std::string name, path;
    std::vector<std::string_view> names;
  };
  // The name comes first, and the file stem follows if it differs by more than ASCII case: safari
  // and Safari give one entry, while an accented capital counts as a difference. A trailing slash
  // is ignored and just the last extension is dropped, which leaves Foo.Bar. A leading dot starts
  // no extension, so .hidden is a stem, whereas the root, a final .. and the shell: path add no
  // second name.
  const Case cases[] = {
      {"Visual Studio Code", "/Applications/Visual Studio Code.app", {"Visual Studio Code"}},
      {"Code", "/Applications/Visual Studio Code.app", {"Code", "Visual Studio Code"}},
      {"safari", "/Applications/Safari.app", {"safari"}},
      {"\xC3\xA9t\xC3\xA9",
       "/Applications/\xC3\x89t\xC3\xA9.app",
       {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"}},
      {"Foo", "/Apps/Foo.Bar.app/", {"Foo", "Foo.Bar"}},
      {"X", "shell:AppsFolder\\Microsoft.Foo", {"X"}},
      {"X", "/Apps/..", {"X"}},
      {"X", "/", {"X"}},
      {"X", "/home/.hidden", {"X", ".hidden"}},
  };
  // The comparison runs in the same full expression as the call, while the temporary item is still
  // alive, so the returned views may point into it.
  for (const Case& c : cases) EXPECT_EQ(search_names(app(c.name, c.path)), c.names) << c.path;
  Command cmd;
  cmd.name = "Run";
  EXPECT_EQ(search_names(SearchableItem{cmd}), std::vector<std::string_view>{"Run"});
}

TEST(ItemJson, CommandDefaultsAndRoundTrip) {
  // The decoder reads usageCount, not usage_count, so the 5 is ignored like the unknown extra key
  // and the count stays 0.
  const auto item = searchable_item_from_json(json::parse(
      R"({"category":"command","id":"cmd_a_b","name":"B","extension":"a","trigger":"b","type":"command","icon":"icon:star","usage_count":5,"extra":true})"));
  ASSERT_TRUE(item) << item.error();
  const Command& cmd = *item->command();
  EXPECT_EQ(cmd.usage_count, 0u);
  EXPECT_FALSE(cmd.last_used_at || cmd.subtitle || cmd.type_label);
  EXPECT_FALSE(cmd.has_arguments || cmd.is_dynamic);
  // Absent values are not treated alike: lastUsedAt is written as null, while the subtitle and
  // type label are left out.
  EXPECT_EQ(
      to_json_text(*item),
      R"({"category":"command","id":"cmd_a_b","name":"B","extension":"a","trigger":"b","type":"command","usageCount":0,"icon":"icon:star","lastUsedAt":null,"hasArguments":false,"isDynamic":false})");

  Command full = cmd;
  full.icon = ManifestIcon{ManifestIcon::Tile{"star", icons::TileColor::Red}};
  // The largest 32-bit value, which must survive the round trip without wrapping.
  full.last_used_at = 4'294'967'295u;
  full.subtitle = "s";
  full.type_label = "t";
  full.has_arguments = true;
  const std::string text = to_json_text(SearchableItem{full});
  const auto back = searchable_item_from_json_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json_text(*back), text);
  // The tree encoder has to agree with the text encoder too; comparing parsed trees leaves key
  // order to the text checks.
  EXPECT_EQ(json(SearchableItem{full}), json::parse(text));
}

TEST(ItemJson, ApplicationOptionalKeysLeftOut) {
  // The category comes last here, so decoding must not depend on its position. The missing id
  // becomes an empty string, not an error.
  const auto item = searchable_item_from_json(json::parse(
      R"({"name":"Safari","path":"/Applications/Safari.app","category":"application"})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id(), "");
  EXPECT_EQ(
      to_json_text(*item),
      R"({"category":"application","id":"","name":"Safari","path":"/Applications/Safari.app","usageCount":0,"lastUsedAt":null})");
  Application a = *item->application();
  a.bundle_id = "com.apple.Safari";
  // Encoding a bare Application writes no category; that key appears when the item wrapper is
  // encoded.
  json alone;
  to_json(alone, a);
  EXPECT_FALSE(alone.contains("category"));
  EXPECT_EQ(alone["bundleId"], "com.apple.Safari");
}

// The row text is written straight; it must be the tree's own dump, byte for
// byte, whatever the fields hold, so old and new readers see the same rows.
TEST(ItemJson, RowTextIsTheDumpOfTheTree) {
  // The NUL entry passes its length, since construction from the literal alone would stop after
  // "nul".
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "quote \" and \\ back",
                                          "tab\tline\nreturn\r",
                                          "\x01\x1f\x7f",
                                          std::string("nul\0in", 6),
                                          "caf\u00e9 \u2603 \U0001F600",
                                          "bad \xff\xfe end",
                                          "cut \xe2\x82",
                                          "\xc0\xaf overlong",
                                          "/Applications/A B.app"};
  const std::vector<std::optional<std::uint32_t>> numbers = {std::nullopt, 0u, 7u, 4'294'967'295u};
  const std::vector<std::optional<ManifestIcon>> icons_ = {
      std::nullopt, ManifestIcon{ManifestIcon::Short{"icon:star"}},
      ManifestIcon{ManifestIcon::Tile{"star", icons::TileColor::Red}},
      *manifest_icon_from_json(
          json::parse(R"({"source":"a.png","dark":"b\u00e9.png","tint":true})"))};
  // Runs on across all rounds, so adding or removing one pick changes the values that later fields
  // receive.
  std::size_t n = 0;
  auto pick = [&](const auto& options) {
    const std::size_t at = n++;
    // Steps by 7, plus one more after every third call. For the eleven texts, calls 0 to 3 compute
    // 0, 7, 14 and 22, which wrap to indexes 0, 7, 3 and 0.
    return options[(at * 7 + at / 3) % options.size()];
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<SearchableItem> items;
    // Hides the helper function app for the rest of the round.
    Application app;
    app.id = pick(texts);
    app.name = pick(texts);
    app.path = pick(texts);
    app.usage_count = pick(numbers).value_or(3);
    // The moduli 2, 3 and 5 vary which optional fields are present, and the combinations repeat
    // after 30 rounds.
    if (round % 2) app.icon = pick(texts);
    app.last_used_at = pick(numbers);
    if (round % 3) app.bundle_id = pick(texts);
    if (round % 5) app.exe_name = pick(texts);
    items.push_back(SearchableItem{app});
    Command cmd;
    cmd.id = pick(texts);
    cmd.name = pick(texts);
    cmd.extension = pick(texts);
    cmd.trigger = pick(texts);
    cmd.command_type = pick(texts);
    cmd.usage_count = pick(numbers).value_or(0);
    cmd.icon = pick(icons_);
    cmd.last_used_at = pick(numbers);
    if (round % 2) cmd.subtitle = pick(texts);
    if (round % 3) cmd.type_label = pick(texts);
    cmd.has_arguments = round % 4 == 1;
    cmd.is_dynamic = round % 7 == 2;
    items.push_back(SearchableItem{cmd});
    for (const auto& item : items) {
      json tree;
      to_json(tree, item);
      ASSERT_EQ(to_json_text(item), kelvo::dump_lossy(tree)) << round;
    }
  }
}

TEST(ItemJson, RefusesBadItems) {
  // Beyond missing keys, this pins the strict spots. The category is case-sensitive. A usageCount
  // must be written as an integer from 0 to 4294967295, so 1.0 and 1e2 fail although they are
  // whole numbers. A flag must be a real boolean, and an application's id may be absent but not
  // null.
  const char* refused[] = {
      R"({"id":"cmd_a","name":"x","extension":"e","trigger":"t","type":"c"})",
      R"({"category":"Command","id":"cmd_a","name":"x","extension":"e","trigger":"t","type":"c"})",
      R"({"category":"command","id":"cmd_a","name":"x","extension":"e","trigger":"t"})",
      R"({"category":"application","path":"/a"})",
      R"({"category":"application","name":"a"})",
      R"({"category":"application","name":"a","path":"/a","usageCount":-1})",
      R"({"category":"application","name":"a","path":"/a","usageCount":4294967296})",
      R"({"category":"application","name":"a","path":"/a","usageCount":1.0})",
      R"({"category":"application","name":"a","path":"/a","usageCount":1e2})",
      R"({"category":"application","name":"a","path":"/a","usageCount":null})",
      R"({"category":"application","name":"a","path":"/a","lastUsedAt":"1"})",
      R"({"category":"application","id":null,"name":"a","path":"/a"})",
      R"({"category":"command","id":"c","name":"x","extension":"e","trigger":"t","type":"c","isDynamic":null})",
      R"({"category":"command","id":"c","name":"x","extension":"e","trigger":"t","type":"c","hasArguments":1})",
      R"(["category","command"])",
  };
  for (const char* text : refused) EXPECT_FALSE(searchable_item_from_json_text(text)) << text;
  // An icon the model refuses costs the stored command its icon, not its place.
  for (
      const char* text : {
          R"({"category":"command","id":"c","name":"x","extension":"e","trigger":"t","type":"c","icon":{"dark":"d"}})",
          R"({"category":"command","id":"c","name":"x","extension":"e","trigger":"t","type":"c","icon":{"glyph":"star","color":"mauve"}})",
      }) {
    const auto item = searchable_item_from_json_text(text);
    ASSERT_TRUE(item) << text;
    ASSERT_TRUE(item->command());
    EXPECT_FALSE(item->command()->icon) << text;
  }
  // An explicit null counts as absent for lastUsedAt and icon, unlike the null usageCount refused
  // above.
  EXPECT_TRUE(searchable_item_from_json_text(
      R"({"category":"application","name":"a","path":"/a","lastUsedAt":null,"icon":null})"));
}

TEST(ItemJson, ListDecodesOnlyAsAWhole) {
  const auto ok = searchable_items_from_json_text(
      R"([{"category":"application","name":"a","path":"/a"},{"category":"command","id":"c","name":"x","extension":"e","trigger":"t","type":"c"}])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  // The second entry lacks a name and a path, which costs the caller the valid first entry as
  // well.
  EXPECT_FALSE(searchable_items_from_json_text(
      R"([{"category":"application","name":"a","path":"/a"},{"category":"application"}])"));
  EXPECT_FALSE(searchable_items_from_json_text("{}"));
  EXPECT_FALSE(searchable_items_from_json_text("[\"\xFF\"]"));
}

TEST(ManifestIconJson, FormsAndErrors) {
  const std::pair<const char*, const char*> round_trips[] = {
      {R"("icon:star")", R"("icon:star")"},
      {R"({"source":"a.png"})", R"({"source":"a.png"})"},
      {R"({"source":"a.png","dark":"b.png","tint":true})",
       R"({"source":"a.png","dark":"b.png","tint":true})"},
      {R"({"glyph":"star","color":"red"})", R"({"glyph":"star","color":"red"})"},
  };
  for (const auto& [in, out] : round_trips) {
    const auto icon = manifest_icon_from_json(json::parse(in));
    ASSERT_TRUE(icon) << in;
    EXPECT_EQ(json(*icon).dump(), out);
  }
  // The keys present decide the message: dark alone is taken as an unfinished source form, glyph
  // alone as an unfinished glyph form, and a mix is refused even when both forms are complete.
  const std::pair<const char*, const char*> errors[] = {
      {R"({})", "icon object needs { source } or { glyph, color }"},
      {R"({"dark":"d"})", "icon object needs a `source`"},
      {R"({"glyph":"star"})", "icon { glyph, color } needs both fields"},
      {R"({"source":"a","glyph":"g","color":"red"})",
       "icon uses either { source, dark, tint } or { glyph, color }, not both"},
      {R"(3)", "icon must be a string or an object"},
  };
  for (const auto& [in, message] : errors) {
    const auto icon = manifest_icon_from_json(json::parse(in));
    ASSERT_FALSE(icon) << in;
    EXPECT_EQ(icon.error(), message);
  }
}

}  // namespace
}  // namespace kelvo::search
