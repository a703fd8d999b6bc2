// Snippets, quicklinks, hotkeys and aliases read from the documents: the
// conversion tables and the edge cases of each reader.

#include <gtest/gtest.h>

#include "parse_helpers.h"

namespace kelvo::raycast_import::testing {
namespace {

// A parse failure is recorded with its message but does not end the test, because EXPECT_TRUE is
// non-fatal. The caller then gets a default-constructed Json and goes on to run its own checks
// against it.
kelvo::Json bundle_of(const std::string& document) {
  auto outcome = parse_export(bytes_of(document), std::nullopt);
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message());
  return outcome ? kelvo::Json(outcome->bundle) : kelvo::Json();
}

// The part after the last "::=::" is the application path, which the end of the Hotkeys test
// expects to find in the target. Since this id resolves to a target, a skip in a case that uses it
// comes from the hotkey or alias itself.
const std::string kNotes = "c:r:applications::*::application::=::/Applications/Notes.app";

// Both arguments are spliced in as text. The hotkey is raw JSON, which lets a case pass null,
// while the id lands between quotes without escaping and so must not hold a quote or a backslash.
std::string command_with_hotkey(const std::string& hotkey, const std::string& id = kNotes) {
  return R"({"commands":[{"id":")" + id + R"(","macosHotkey":)" + hotkey + "}]}";
}

// The modifiers are the inside of a JSON array, so an empty string gives an empty list. The code
// is raw JSON too: 40.0, -1 and 18446744073709551615 reach the parser as written, with no C++
// number type in between to round or wrap them.
std::string hotkey(const std::string& modifiers, const std::string& code,
                   const std::string& key_type = "LayoutIndependent",
                   const std::string& kind_type = "SingleStep") {
  return R"({"kind":{"type":")" + kind_type + R"(","shortcut":{"modifiers":[)" + modifiers +
         R"(],"key":{"type":")" + key_type + R"(","code":)" + code + "}}}}";
}

TEST(RaycastTranslation, Hotkeys) {
  struct Case {
    const char* label;
    std::string document;
    std::string shortcut;  // empty: skipped and counted
  };
  // Command comes first here, yet the expected text is "Shift+Super". The output order is Control,
  // Alt, Shift, Super, as the hyper case shows with the four together, and does not follow the
  // input.
  const std::string cmd_shift = R"({"modifier":"Command"},{"modifier":"Shift"})";
  // Ctrl and Control name the same modifier, so the repeats case yields a single Control. Names
  // are case-sensitive: Cmd is taken, cmd is not. A hotkey is skipped when it has no modifiers,
  // when its code has no key name (53, 127), or when the code is not a non-negative integer. The
  // fallback to windowsHotkey needs the macosHotkey field to be absent: if it is present and null,
  // the valid Windows entry is ignored and the command counts as one skip.
  const std::vector<Case> cases = {
      {"command shift K", command_with_hotkey(hotkey(cmd_shift, "40")), "Shift+Super+K"},
      {"hyper A", command_with_hotkey(hotkey(R"({"modifier":"Hyper"})", "0")),
       "Control+Alt+Shift+Super+A"},
      {"repeats",
       command_with_hotkey(
           hotkey(R"({"modifier":"Ctrl"},{"modifier":"Control"},{"modifier":"Option"})", "126")),
       "Control+Alt+ArrowUp"},
      {"backslash", command_with_hotkey(hotkey(R"({"modifier":"Meta"})", "42")), "Super+\\"},
      {"grave", command_with_hotkey(hotkey(R"({"modifier":"Cmd"})", "50")), "Super+`"},
      {"F11", command_with_hotkey(hotkey(R"({"modifier":"Alt"})", "103")), "Alt+F11"},
      {"F10", command_with_hotkey(hotkey(R"({"modifier":"Alt"})", "109")), "Alt+F10"},
      {"Insert", command_with_hotkey(hotkey(R"({"modifier":"Alt"})", "114")), "Alt+Insert"},
      {"no modifiers", command_with_hotkey(hotkey("", "40")), ""},
      {"small cmd", command_with_hotkey(hotkey(R"({"modifier":"cmd"})", "40")), ""},
      {"escape", command_with_hotkey(hotkey(R"({"modifier":"Shift"})", "53")), ""},
      {"code 127", command_with_hotkey(hotkey(R"({"modifier":"Shift"})", "127")), ""},
      {"code 2^64-1",
       command_with_hotkey(hotkey(R"({"modifier":"Shift"})", "18446744073709551615")), ""},
      {"code 40.0", command_with_hotkey(hotkey(R"({"modifier":"Shift"})", "40.0")), ""},
      {"code -1", command_with_hotkey(hotkey(R"({"modifier":"Shift"})", "-1")), ""},
      {"key type", command_with_hotkey(hotkey(cmd_shift, "40", "Physical")), ""},
      {"kind type", command_with_hotkey(hotkey(cmd_shift, "40", "LayoutIndependent", "Sequence")),
       ""},
      {"null hotkey", command_with_hotkey("null"), ""},
      {"no target", command_with_hotkey(hotkey(cmd_shift, "40"), "builtin:calc"), ""},
      {"windows when no macos",
       R"({"commands":[{"id":")" + kNotes + R"(","windowsHotkey":)" + hotkey(cmd_shift, "1") +
           "}]}",
       "Shift+Super+S"},
      {"macos wins",
       R"({"commands":[{"id":")" + kNotes + R"(","macosHotkey":null,"windowsHotkey":)" +
           hotkey(cmd_shift, "1") + "}]}",
       ""},
  };
  for (const Case& c : cases) {
    const kelvo::Json bundle = bundle_of(c.document);
    // A document holds one command, so it must give either one shortcut or one skip. Checking both
    // sides catches a hotkey that is dropped without being counted.
    if (c.shortcut.empty()) {
      EXPECT_TRUE(bundle["shortcuts"].empty()) << c.label;
      EXPECT_EQ(bundle["skipped"]["hotkeys"], 1) << c.label;
    } else {
      // This must be fatal because the next line reads element 0.
      ASSERT_EQ(bundle["shortcuts"].size(), 1u) << c.label;
      EXPECT_EQ(bundle["shortcuts"][0]["shortcut"], c.shortcut) << c.label;
      EXPECT_EQ(bundle["skipped"]["hotkeys"], 0) << c.label;
    }
  }
  // The cases above look at the shortcut text alone, so the target built from the id is checked
  // here, once, as exact JSON text.
  const kelvo::Json notes = bundle_of(command_with_hotkey(hotkey(cmd_shift, "40")));
  EXPECT_EQ(notes["shortcuts"][0]["target"].dump(),
            R"({"kind":"app","path":"/Applications/Notes.app"})");
}

TEST(RaycastTranslation, AliasesAndTargets) {
  struct Case {
    std::string alias_json;
    std::string id;
    std::string alias;  // empty: counted as skipped
  };
  // Nothing follows the last "::=::", so the quicklink id is empty. That still makes a valid
  // target, unlike "builtin:calc".
  const std::string portal = "c:r:quicklinks::*::quicklink::=::";
  // An alias is trimmed, Unicode spaces included, and lower-cased before it is judged, so " GH "
  // becomes "gh". Ten letters pass and eleven are skipped. A hyphen, an accented letter or a blank
  // alias is skipped as well, and so is a good alias whose id gives no target.
  const std::vector<Case> cases = {
      {R"(" GH ")", kNotes, "gh"},
      {"\"\\u3000x1\\u00a0\"", kNotes, "x1"},
      {R"("git-hub")", kNotes, ""},
      {R"("abcdefghijk")", kNotes, ""},
      {R"("abcdefghij")", kNotes, "abcdefghij"},
      {R"("   ")", kNotes, ""},
      {"\"\\u00e9t\\u00e9\"", kNotes, ""},
      {R"("gh")", "builtin:calc", ""},
      {R"("ql")", portal, "ql"},
  };
  for (const Case& c : cases) {
    const kelvo::Json bundle =
        bundle_of(R"({"commands":[{"id":")" + c.id + R"(","alias":)" + c.alias_json + "}]}");
    if (c.alias.empty()) {
      EXPECT_TRUE(bundle["aliases"].empty()) << c.alias_json;
      EXPECT_EQ(bundle["skipped"]["aliases"], 1) << c.alias_json;
    } else {
      ASSERT_EQ(bundle["aliases"].size(), 1u) << c.alias_json;
      EXPECT_EQ(bundle["aliases"][0]["alias"], c.alias) << c.alias_json;
    }
  }
  // An alias that is not a string is treated as absent, so nothing is counted even though the id
  // "x" gives no target.
  const kelvo::Json numeric = bundle_of(R"({"commands":[{"id":"x","alias":5}]})");
  EXPECT_EQ(numeric["skipped"]["aliases"], 0);
  // Here the alias is a string, so the missing target does count. Hotkey and alias are counted
  // apart: one command adds one to both counters.
  const kelvo::Json both = bundle_of(R"({"commands":[{"id":"x","alias":"a","macosHotkey":{}}]})");
  EXPECT_EQ(both["skipped"].dump(), R"({"hotkeys":1,"aliases":1})");
  const kelvo::Json empty_portal =
      bundle_of(R"({"commands":[{"id":")" + portal + R"(","alias":"p"}]})");
  EXPECT_EQ(empty_portal["aliases"][0]["target"].dump(),
            R"({"kind":"portal","raycastQuicklinkId":""})");
}

TEST(RaycastTranslation, SnippetsAndQuicklinks) {
  // A title wins over a name and a keyword over an alias; likewise link wins over url and id over
  // uuid. The preferred field decides even when its type is wrong: a title or link of 5 drops the
  // entry and does not fall back to the other field. For pinned, 0 is false and 2 is true, while
  // the string "true" is false. The last createdAt has no UTC offset, so that snippet is kept
  // without a date.
  const kelvo::Json bundle = bundle_of(R"({
    "snippets": [
      {"title": "T", "name": "N", "text": "a", "keyword": "k", "alias": "x", "pinned": 0},
      {"title": 5, "name": "N", "text": "dropped"},
      {"name": "P", "text": "b", "alias": "al", "pinned": 2},
      {"name": "S", "text": "c", "pinned": "true", "createdAt": "2024-01-01T00:00:00Z"},
      {"name": "D", "text": "d", "createdAt": "2024-01-01T00:00:00"}
    ],
    "quicklinks": {"quicklinks": [
      {"name": "L", "link": "https://l", "url": "https://u", "id": "i1", "uuid": "u1"},
      {"name": "U", "url": "https://u", "uuid": "u2"},
      {"name": "X", "link": 5, "url": "https://u"}
    ]}
  })");
  // The comparison is on the dumped text, so key order matters too, and so does the absence of the
  // keyword and createdAt keys where there is no value.
  EXPECT_EQ(bundle["snippets"].dump(),
            R"([{"name":"T","keyword":"k","expansion":"a","pinned":false},)"
            R"({"name":"P","keyword":"al","expansion":"b","pinned":true},)"
            R"({"name":"S","expansion":"c","pinned":false,"createdAt":1704067200000.0},)"
            R"({"name":"D","expansion":"d","pinned":false}])");
  EXPECT_EQ(
      bundle["portals"].dump(),
      "[{\"raycastId\":\"i1\",\"name\":\"L\",\"url\":\"https://l\",\"icon\":\"\xF0\x9F\x94\x97\"},"
      "{\"raycastId\":\"u2\",\"name\":\"U\",\"url\":\"https://u\",\"icon\":\"\xF0\x9F\x94\x97\"}]");
}

TEST(RaycastTranslation, Placeholders) {
  // The name runs from the first non-space character to the next space and is matched without
  // regard to case. Date, time and day keep what follows the name, as in "{day long}" to "{Weekday
  // long}", while argument and selection drop it. An unknown name leaves the text untouched. In
  // "{a {date}" the first brace pairs with the first closing one, so the name is "a" and the inner
  // date is not translated.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Hi {clipboard}!", "Hi {Clipboard Text}!"},
           {"{DATE short}", "{Date short}"},
           {"{cursor}", ""},
           {"{Argument}", "{query}"},
           {"{query}", "{query}"},
           {"{argument name=x}", "{query}"},
           {"{selection x}", "{Selected Text}"},
           {"{datetime}", "{Date & Time}"},
           {"{day long}", "{Weekday long}"},
           {"{uuid}", "{UUID}"},
           {"{unknown thing}", "{unknown thing}"},
           {"{}", "{}"},
           {"a { b", "a { b"},
           {"{ date}", "{Date}"},
           {"{ time  short }", "{Time short}"},
           {"{date \xC3\xA9t\xC3\xA9}", "{Date \xC3\xA9t\xC3\xA9}"},
           {"{a {date}", "{a {date}"},
           {"{clipboard}{cursor}{time}", "{Clipboard Text}{Time}"},
       })
    EXPECT_EQ(translate_placeholders(in), out) << in;
}

TEST(RaycastTranslation, DatesAndKeyCodes) {
  // Fractions are cut to milliseconds, not rounded: .9999 gives 999. The offset is subtracted, so
  // midnight at -23:59 lies 86,340,000 ms after midnight UTC: 1704067200000 + 86340000 =
  // 1704153540000. Second 60 is accepted and rolls into the next minute, but 61 is refused, as are
  // hour 24, an offset of 24:00, February 30 and a missing offset.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::optional<double>>>{
           {"2024-01-01T00:00:00Z", 1704067200000.0},
           {"2024-01-01T01:00:00+01:00", 1704067200000.0},
           {"2024-01-01T00:00:00.9999Z", 1704067200999.0},
           {"1969-12-31T23:59:59.5Z", -500.0},
           {"2023-12-31T23:59:60Z", 1704067200000.0},
           {"2024-01-01T23:59:00+23:59", 1704067200000.0},
           {"2024-01-01T00:00:00-23:59", 1704153540000.0},
           {"2024-01-01T00:00:00", std::nullopt},
           {"2024-02-30T00:00:00Z", std::nullopt},
           {"2024-01-01T24:00:00Z", std::nullopt},
           {"2024-01-01T00:00:61Z", std::nullopt},
           {"2024-01-01T00:00:00+24:00", std::nullopt},
           {"2024-01-01T00:00:00.Z", std::nullopt},
           {"not a date", std::nullopt},
       })
    EXPECT_EQ(rfc3339_millis(in), out) << in;
  const std::vector<std::pair<std::uint64_t, std::string>> named = {
      {0, "A"},    {9, "V"},           {11, "B"},         {17, "T"},         {18, "1"},
      {22, "6"},   {23, "5"},          {24, "="},         {29, "0"},         {30, "]"},
      {35, "P"},   {36, "Enter"},      {39, "'"},         {41, ";"},         {43, ","},
      {47, "."},   {48, "Tab"},        {49, "Space"},     {51, "Backspace"}, {96, "F5"},
      {99, "F3"},  {101, "F9"},        {111, "F12"},      {118, "F4"},       {120, "F2"},
      {122, "F1"}, {123, "ArrowLeft"}, {125, "ArrowDown"}};
  for (const auto& [code, name] : named) EXPECT_EQ(macos_keycode_to_key(code), name) << code;
  // Codes without a name give nullopt rather than an empty string. This is what makes the escape
  // case of the Hotkeys test, code 53, a skip.
  for (std::uint64_t code : {10u, 52u, 53u, 95u, 102u, 104u, 108u, 110u, 112u, 113u, 127u})
    EXPECT_EQ(macos_keycode_to_key(code), std::nullopt) << code;
}

}  // namespace
}  // namespace kelvo::raycast_import::testing
