// The item record, the tree rules, the icon reference forms and the id codec.

#include <gtest/gtest.h>

#include <stdexcept>

#include "kelvo/base/json.h"

#include "argument_value.h"
#include "icon.h"
#include "kelvo/base/base64.h"
#include "kelvo/extension_tray/item.h"
#include "path.h"
#include "validation.h"

namespace kelvo::extension_tray {
namespace {

using json = kelvo::Json;

// Throws std::invalid_argument with the refusal, as the command would refuse it.
StatusBarItem parse(const json& value) {
  // A refusal from the reader comes back as an error value. Turning it into an exception lets the
  // tests use the returned item directly and check unreadable input with EXPECT_ANY_THROW.
  auto read = kelvo::testing::argument_value<StatusBarItem>(value);
  if (!read) throw std::invalid_argument(read.error());
  return std::move(*read);
}

// Returns the refusal text of the tree rules, or an empty string when the item is accepted. The
// value goes through parse first, so input that cannot be read throws instead of returning a
// message. The kind is checked with EXPECT, which does not stop the function, so the text still
// reaches the caller's comparison.
std::string validation_message(const json& value) {
  auto valid = validate_top_level(parse(value));
  if (valid) return "";
  EXPECT_EQ(valid.error().kind(), "validation_failure");
  return valid.error().text();
}

// Id and text are the same string, so row("a") is a plain child that breaks no row rule, and a
// case can break one rule at a time.
json row(const std::string& id) { return {{"id", id}, {"text", id}}; }

// The comparison is on the dumped string, so a changed key order fails as surely as a changed
// value. The separator is set to false and must be written as false, which keeps "absent" (null)
// distinct from "given as false".
TEST(StatusBarItemTest, WritesEveryKeyInOrderAbsentOnesNull) {
  StatusBarItem child;
  child.id = "a";
  child.text = "A";
  StatusBarItem item = child;
  item.id = "main";
  item.icon = "*";
  item.title = "T";
  // The child was copied into item before item's own fields were set. The outer object therefore
  // carries the text "A" from the child, while the nested one still has id "a" and null for icon
  // and title.
  item.submenu = std::vector<StatusBarItem>{child};
  item.separator = false;
  EXPECT_EQ(json(item).dump(),
            R"({"id":"main","extensionId":null,"icon":"*","iconPath":null,"title":"T",)"
            R"("text":"A","checked":null,"submenu":[{"id":"a","extensionId":null,"icon":null,)"
            R"("iconPath":null,"title":null,"text":"A","checked":null,"submenu":null,)"
            R"("enabled":null,"separator":null}],"enabled":null,"separator":false})");
}

// An explicit null reads as absent, an unknown key is ignored, and submenu rows are read by the
// same rules as the item that holds them.
TEST(StatusBarItemTest, ReadsObjectAndPositionalForms) {
  auto item = parse({{"id", "main"},
                     {"extensionId", "weather"},
                     {"icon", nullptr},
                     {"submenu", json::array({row("a")})},
                     {"unknown", 1}});
  EXPECT_EQ(item.id, "main");
  EXPECT_EQ(item.extension_id, "weather");
  EXPECT_FALSE(item.icon.has_value());
  ASSERT_TRUE(item.submenu);
  EXPECT_EQ((*item.submenu)[0].text, "a");

  // Array elements are matched to fields in the written key order: id, extensionId, icon,
  // iconPath, title. The fifth element, "22°", is therefore the title, and fields past the end of
  // the array keep their defaults, which for text is the empty string.
  auto positional = parse(json::array({"main", "weather", "☀", nullptr, "22°"}));
  EXPECT_EQ(positional.icon, "☀");
  EXPECT_EQ(positional.title, "22°");
  EXPECT_EQ(positional.text, "");
  EXPECT_EQ(parse(json(positional)), positional);  // written form reads back equal

  // Eleven elements against ten fields. The sixth is "" and not null because text refuses null, so
  // the excess length is what is left to cause the refusal.
  EXPECT_ANY_THROW(parse(json::array(
      {"a", nullptr, nullptr, nullptr, nullptr, "", nullptr, nullptr, nullptr, nullptr, nullptr})));
  // Unlike icon or title, id and text do not take null, although text may be left out altogether.
  // A submenu has to be a list.
  EXPECT_ANY_THROW(parse({{"id", nullptr}}));
  EXPECT_ANY_THROW(parse({{"id", "a"}, {"text", nullptr}}));
  EXPECT_ANY_THROW(parse({{"id", "a"}, {"submenu", "rows"}}));
}

// The 200 wrappings must still be readable, since parse would throw otherwise; the refusal has to
// come from the depth rule. The icon is set on the outermost node so that the missing-icon rule
// cannot be what refuses the tree.
TEST(StatusBarItemTest, AbsurdlyDeepTreeIsRefused) {
  json tree = row("leaf");
  for (int i = 0; i < 200; ++i) tree = {{"id", "n"}, {"submenu", json::array({tree})}};
  tree["icon"] = "☀";
  EXPECT_EQ(validation_message(tree), "Status-bar submenu nested deeper than max depth 4");
}

// chain(4) gives main > l2 > l3 > deepest, and chain(5) puts l4 above deepest, one level past the
// limit. The smallest useful argument is 2, because the last nested list is added in the return
// statement whatever the argument.
json chain(int levels) {  // top level plus `levels - 1` nested lists
  json node = row("deepest");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Builds from the innermost node outwards. With levels = 4 it runs for i = 3 and then 2, each
  // time wrapping the previous node as the single row of a new submenu.
  for (int i = levels - 1; i > 1; --i)
    node = {{"id", "l" + std::to_string(i)}, {"submenu", json::array({node})}};
#pragma GCC diagnostic pop
  return {{"id", "main"}, {"icon", "☀"}, {"submenu", json::array({node})}};
}

// Each case changes the same valid base, so an expected message can be traced to the patch beside
// it.
TEST(ValidationTest, TopLevelAndRowRules) {
  const json base = {{"id", "main"}, {"icon", "☀"}};
  // Works on a copy, so cases do not affect each other. A merge patch deletes a key whose patch
  // value is null: {"icon", nullptr} removes the icon, leaving iconPath alone to satisfy the icon
  // rule.
  auto with = [&](json patch) {
    json item = base;
    item.merge_patch(patch);
    return item;
  };
  // Each emoji is one character but four bytes in UTF-8. The accepted title has 32 characters in
  // 128 bytes, and one more "a" is refused, so the limit has to count characters, not bytes.
  std::string emoji32, emoji33;
  for (int i = 0; i < 32; ++i) emoji32 += "😀";
  emoji33 = emoji32 + "a";
  const std::string tab_title = "a\tb";
  // Some cases pin the order of checks. A title that is too long and also ends in a newline
  // reports the length, and a row with an empty id but duplicate children reports the duplicate.
  // Others pin presence over value: "checked" false, an empty child title and an empty separator
  // submenu are refused just for being given. An empty submenu counts towards depth too, so main >
  // a > b > c with an empty list under c is too deep. Ids are compared untrimmed, so "a" and "a "
  // may be siblings, although a blank id counts as empty.
  const struct {
    json item;
    std::string message;
  } cases[] = {
      {base, ""},
      {with({{"title", emoji32}}), ""},
      {with({{"title", ""}}), ""},
      {with({{"title", emoji33}}), "Status-bar title exceeds 32 characters"},
      {with({{"title", emoji33 + "\n"}}), "Status-bar title exceeds 32 characters"},
      {with({{"title", tab_title}}),
       "Status-bar title cannot contain control characters or newlines"},
      {with({{"title", "a\u0085"}}),
       "Status-bar title cannot contain control characters or newlines"},
      {with({{"title", "a\u2028"}}),
       "Status-bar title cannot contain control characters or newlines"},
      {with({{"id", "   "}}), "Status-bar item id must not be empty"},
      {with({{"separator", true}}), "Top-level status-bar items cannot be separators"},
      {with({{"checked", false}}), "Top-level status-bar items cannot have a checked state"},
      {with({{"enabled", true}}), ""},
      {with({{"enabled", false}}), "Top-level status-bar items cannot be disabled"},
      {with({{"icon", ""}}), "Top-level status-bar item 'main' must provide `icon` or `iconPath`"},
      {with({{"icon", nullptr}, {"iconPath", "relative.png"}}), ""},
      {with({{"submenu", json::array()}}), ""},
      {chain(4), ""},
      {chain(5), "Status-bar submenu nested deeper than max depth 4"},
      {with({{"submenu",
              json::array({{{"id", "a"},
                            {"submenu",
                             json::array({{{"id", "b"},
                                           {"submenu",
                                            json::array({{{"id", "c"},
                                                          {"submenu", json::array()}}})}}})}}})}}),
       "Status-bar submenu nested deeper than max depth 4"},
      {with({{"submenu", json::array({{{"id", ""}, {"separator", true}},
                                      {{"id", ""}, {"separator", true}}})}}),
       ""},
      {with({{"submenu", json::array({row("a"), row("a")})}}),
       "Duplicate sibling id 'a' inside submenu"},
      {with({{"submenu", json::array({row("a"), row("a ")})}}), ""},
      {with({{"submenu", json::array({{{"id", "p"}, {"submenu", json::array({row("a")})}},
                                      {{"id", "q"}, {"submenu", json::array({row("a")})}}})}}),
       ""},
      {with({{"submenu", json::array({{{"id", "s"}, {"separator", true}, {"checked", false}}})}}),
       "Separator rows cannot be checkable"},
      {with({{"submenu",
              json::array({{{"id", "s"}, {"separator", true}, {"submenu", json::array()}}})}}),
       "Separator rows cannot have a submenu"},
      {with({{"submenu", json::array({{{"id", "a"}, {"title", ""}}})}}),
       "Submenu children cannot have a title"},
      {with({{"submenu",
              json::array({{{"id", ""}, {"submenu", json::array({row("x"), row("x")})}}})}}),
       "Duplicate sibling id 'x' inside submenu"},
      {with({{"submenu", json::array({row(" ")})}}), "Submenu item id must not be empty"},
  };
  // The dumped item is printed on failure, because the cases have no names to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(validation_message(c.item), c.message) << c.item.dump();
}

// Width has no limit of its own, unlike depth, so 10000 distinct rows must pass.
TEST(ValidationTest, TenThousandWideMenuIsChecked) {
  json rows = json::array();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 10000; ++i) rows.push_back(row("r" + std::to_string(i)));
#pragma GCC diagnostic pop
  json item = {{"id", "main"}, {"icon", "☀"}, {"submenu", rows}};
  EXPECT_EQ(validation_message(item), "");
  // The repeated id belongs to the last of the original rows, so the duplicate is found only if
  // the check covers the list to its very end.
  item["submenu"].push_back(row("r9999"));
  EXPECT_EQ(validation_message(item), "Duplicate sibling id 'r9999' inside submenu");
}

// Builds a payload of exactly the given decoded size: the signature followed by zeros. With png
// set, bytes must be at least 8, because the copy writes the whole signature into the payload.
std::string data_uri(std::size_t bytes, bool png = true) {
  std::vector<std::uint8_t> payload(bytes, 0);
  const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (png) std::copy(std::begin(signature), std::end(signature), payload.begin());
  return "data:image/png;base64," + base64_encode(payload);
}

// An extension path is refused when it climbs out, when it is absolute after the id, as in
// x//etc/passwd, and when it resolves to no file below the directory, as in x/a/../.. . The sizes
// 262144 and 262145 both encode to 349528 base64 characters, so the cap has to be applied to the
// decoded size. Adding "A" to the largest accepted URI also spoils its base64, yet the size is
// what gets reported.
TEST(ParseSpecTest, AcceptedFormsAndErrors) {
  const struct {
    std::string text;
    std::string message;  // empty: accepted
  } cases[] = {
      {"", "iconPath must not be empty"},
      {"kelvo-extension://weather",
       "kelvo-extension:// iconPath 'kelvo-extension://weather' is missing the relative file path"},
      {"kelvo-extension:///a.png",
       "kelvo-extension:// iconPath 'kelvo-extension:///a.png' has an empty extension id"},
      {"kelvo-extension://weather/",
       "kelvo-extension:// iconPath 'kelvo-extension://weather/' has an empty file path"},
      {"kelvo-extension://x/../../etc/passwd",
       "kelvo-extension:// iconPath 'kelvo-extension://x/../../etc/passwd' must name a file "
       "inside the extension's directory"},
      {"kelvo-extension://x//etc/passwd",
       "kelvo-extension:// iconPath 'kelvo-extension://x//etc/passwd' must name a file inside "
       "the extension's directory"},
      {"kelvo-extension://x/a/../..",
       "kelvo-extension:// iconPath 'kelvo-extension://x/a/../..' must name a file inside the "
       "extension's directory"},
      {"data:image/png;base64,", "data: iconPath payload is not a PNG image"},
      {"data:image/png;base64,/9j/4AAQSkZJRg==", "data: iconPath payload is not a PNG image"},
      {"data:image/png;base64,iVBORw0KGgo", "data: iconPath has invalid base64: "},
      {"data:image/jpeg;base64,/9j/4AAQ",
       "Unsupported data: iconPath; only data:image/png;base64,... is accepted"},
      {"file:///tmp/a.png",
       "Unsupported iconPath scheme 'file://'; use kelvo-extension:// or an absolute path"},
      {"~/a.png", "iconPath '~/a.png' must be an absolute path or an kelvo-extension:// URI"},
      {"/tmp/a.png", ""},
      {data_uri(262144), ""},
      {data_uri(262145), "data: iconPath is too large (decoded cap is 262144 bytes)"},
      {data_uri(262144) + "A", "data: iconPath is too large (decoded cap is 262144 bytes)"},
  };
  for (const auto& c : cases) {
    auto spec = parse_spec(c.text);
    // The largest URIs run to about 350,000 characters, so failure output shows just the start.
    const auto shown = c.text.substr(0, 60);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on an
      // accepted spec.
      EXPECT_TRUE(spec.has_value()) << shown << ": " << spec.error().text();
    } else {
      // Must be an ASSERT: the next line reads error(), which exists only on a refusal.
      ASSERT_FALSE(spec.has_value()) << shown;
      // Compares just the beginning, because the invalid base64 message goes on with details after
      // its colon.
      EXPECT_EQ(spec.error().text().substr(0, c.message.size()), c.message) << shown;
    }
  }
  // The path is stored normalised: "icons/./a.png" becomes "icons/a.png", with the extension id
  // split off.
  auto file = parse_spec("kelvo-extension://weather/icons/./a.png");
  ASSERT_TRUE(file);
  EXPECT_EQ(std::get<ExtensionFile>(*file), (ExtensionFile{"weather", "icons/a.png"}));
  EXPECT_EQ(std::get<AbsolutePath>(*parse_spec("/tmp/a.png")).path, "/tmp/a.png");
  EXPECT_EQ(std::get<PngData>(*parse_spec(data_uri(16))).bytes.size(), 16u);
}

// Encoding joins the extension id and the item ids with ':', and decoding splits them again. There
// is no escaping, so an id that itself contains ':' has to be refused, or it would decode into
// different segments.
TEST(PathCodecTest, EncodesAndDecodes) {
  EXPECT_EQ(*encode("weather", {"main"}), "weather:main");
  EXPECT_EQ(*encode("weather", {"main", "units", "celsius"}), "weather:main:units:celsius");
  auto decoded = decode("weather:main:units:celsius");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->extension_id, "weather");
  EXPECT_EQ(decoded->segments, (std::vector<std::string>{"main", "units", "celsius"}));

  const struct {
    std::string extension_id;
    std::vector<std::string> segments;
    std::string message;
  } bad_encodes[] = {
      {"", {"a"}, "Tray path encoding requires a non-empty extensionId"},
      {"w", {}, "Tray path encoding requires at least one item id"},
      {"w:x", {"a"}, "Extension id 'w:x' contains the path separator ':'"},
      {"w", {"a", ""}, "Tray path segment must not be empty"},
      {"w", {"a", "b:c"}, "Tray path segment 'b:c' contains the path separator ':'"},
  };
  for (const auto& c : bad_encodes)
    EXPECT_EQ(encode(c.extension_id, c.segments).error().text(), c.message);

  // Without any separator the item path is missing; with one, as in "weather:", the path is there
  // but its segment is empty. Empty segments are refused at the start, middle and end alike.
  const struct {
    std::string id;
    std::string what;
  } bad_decodes[] = {
      {"", "missing extension segment"},    {":a", "missing extension segment"},
      {"weather", "missing item path"},     {"weather:", "empty path segment"},
      {"weather::a", "empty path segment"}, {"weather:a:", "empty path segment"},
  };
  for (const auto& c : bad_decodes)
    EXPECT_EQ(decode(c.id).error().text(), "Invalid tray menu-item id '" + c.id + "': " + c.what);
}

}  // namespace
}  // namespace kelvo::extension_tray
