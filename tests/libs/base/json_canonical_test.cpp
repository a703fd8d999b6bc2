// Stored JSON text may be spliced into a reply only when writing its tree
// would give the same bytes: every text the check accepts must come back
// unchanged through the parser and to_json_text, and the stored forms of
// other writers must be turned away.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/base/json.h"
#include "kelvo/base/json_canonical.h"
#include "kelvo/base/json_text.h"

namespace kelvo {
namespace {

struct CanonicalCase {
  std::string text;
  bool spliced;
};

TEST(SortedCompactJson, OnlyWhatTheWriterWouldWriteIsSpliced) {
  const CanonicalCase cases[] = {
      {"{}", true},
      {"[]", true},
      {"null", true},
      {"true", true},
      {"false", true},
      {"0", true},
      {"-1", true},
      {"18446744073709551615", true},
      {"-9223372036854775808", true},
      {R"("a\"b\\c\b\f\n\r\t\u0000\u001f")", true},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"", true},
      {R"({"":1,"a":2,"b":{"a":[1,[],{}]}})", true},
      {R"({"text":"","toolUse":[{"id":"c1","input":{"q":"x"},"name":"builtin:s"}]})", true},
      {"[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]", true},
      // Another writer's forms.
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},
      {R"({ "a":1})", false},
      {"[1, 2]", false},
      {"1 ", false},
      {R"({"a\n":1})", false},
      {R"("\/")", false},
      {R"("\u00e9")", false},
      {R"("\u0008")", false},
      {R"("\u001F")", false},
      {R"("\ud83d\ude00")", false},
      // Numbers that read back as another value or another text.
      {"1.0", false},
      {"1e3", false},
      {"-0", false},
      {"18446744073709551616", false},
      {"-9223372036854775809", false},
      // Not JSON at all.
      {"", false},
      {"01", false},
      {"nul", false},
      {"[1,]", false},
      {"[1", false},
      {"{\"a\"}", false},
      {"{\"a\":}", false},
      {"{}{}", false},
      {"\"\x01\"", false},
      {"\"\xFF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"open", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sorted_compact_json(c.text), c.spliced) << c.text;
    if (c.spliced) {
      EXPECT_EQ(to_json_text(Json::parse(c.text)), c.text);
    }
  }
}

TEST(SortedCompactJson, EveryStoredFormWithoutFractionsIsSpliced) {
  const Json values[] = {
      {{"toolUse", {{{"name", "n"}, {"id", "c"}, {"input", {{"z", 1}, {"a", {-1, 0}}}}}}},
       {"text", "q\"u\\o\n\x01 \xE2\x82\xAC"}},
      Json::array({true, false, nullptr, Json::object(), Json::array(), "", 7}),
      {{"z", {{"y", {{"x", nullptr}}}}}, {"\xC3\xA9", 1}, {"A", 2}},
  };
  for (const auto& value : values) {
    const auto stored = dump_sorted_lossy(value);
    EXPECT_TRUE(is_sorted_compact_json(stored)) << stored;
    EXPECT_EQ(to_json_text(Json::parse(stored)), stored);
  }
  // Nesting costs no stack.
  std::string nested(100000, '[');
  nested += "1";
  nested.append(100000, ']');
  EXPECT_TRUE(is_sorted_compact_json(nested));
  nested.pop_back();
  EXPECT_FALSE(is_sorted_compact_json(nested));
}

// Long strings are skimmed a word at a time; whatever the check must see
// counts wherever it sits in a word, as the writer's own round trip judges it.
TEST(SortedCompactJson, EveryByteOfALongStringIsChecked) {
  const std::string pieces[] = {
      "\"",           "\\",  "\x01", "\x1f",    "\x7f",    "\xC3\xA9",        "\xFF",
      "\xED\xA0\x80", "\\n", "\\/",  "\\u0001", "\\u0041", "\xF0\x9F\x98\x80"};
  for (const auto& piece : pieces) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text = "\"" + std::string(24, 'a') + "\"";
      text.insert(1 + at, piece);
      const auto parsed = Json::parse(text, nullptr, false);
      const bool written_back = !parsed.is_discarded() && to_json_text(parsed) == text;
      EXPECT_EQ(is_sorted_compact_json(text), written_back) << ::testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace kelvo
