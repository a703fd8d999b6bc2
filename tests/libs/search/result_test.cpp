/*
 * Checks how search rows, merged replies and rows from outside pass to and from JSON. Writing has
 * two routes that must agree: conversion to a Json value that is then dumped, and text appended
 * straight to a string. Scores get the closest look, because they are floats that are read back
 * through a double and must still be the same float. Reading takes a row as an object or as a
 * positional array and yields either the row or an error text. Random inputs come from fixed
 * seeds, so a failing round can be repeated.
 */
#include "kelvo/search/result.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"

namespace kelvo::search {
namespace {

using json = kelvo::Json;

TEST(SearchResultJson, OptionalFieldsLeftOutNeverNull) {
  SearchResult row;
  row.object_id = "app_x";
  row.name = "X";
  row.result_type = "application";
  row.score = 0.1f;
  // The dumped text is compared whole, which pins the key order and the spelling of 0.1 as well as
  // the values. Tier 6 and the three false flags come from the row's defaults, as nothing sets
  // them here.
  kelvo::Json ordered;
  to_json(ordered, row);
  EXPECT_EQ(
      ordered.dump(),
      R"({"objectId":"app_x","name":"X","type":"application","score":0.1,"hasArguments":false,"favorite":false,"tier":6,"isRunning":false})");

  row.path = "/p";
  row.icon = ResolvedIcon{ResolvedIcon::Glyph{"star", std::nullopt}};
  row.extension_id = "e";
  row.description = "d";
  row.type_label = "t";
  row.style = "large";
  row.alias = "a";
  row.tier = 0;
  // JSON has no NaN or infinity, so such a score is written as null. The key itself stays, unlike
  // an optional field without a value.
  row.score = std::numeric_limits<float>::quiet_NaN();
  const json full = row;
  EXPECT_TRUE(full["score"].is_null());
  // The glyph was built without a second value, and the comparison of the whole object shows that
  // no key is written for it.
  EXPECT_EQ(full["icon"], (json{{"kind", "glyph"}, {"name", "star"}}));
  // The bare row above has eight keys and seven optional fields were filled since, so 8 + 7 = 15.
  EXPECT_EQ(full.size(), 15u);
  row.score = -std::numeric_limits<float>::infinity();
  EXPECT_TRUE(json(row)["score"].is_null());
}

TEST(SearchResultJson, ScoresUseTheShortestSinglePrecisionForm) {
  // Widened to double, 0.1f would print as 0.10000000149011612; the shortest text that still gives
  // the same float is 0.1. The table also holds 16777216, which is 2^24, where floats stop holding
  // each whole number, and the largest finite float.
  const std::pair<float, std::string_view> cases[] = {{0.1f, "0.1"},
                                                      {-1.0f, "-1"},
                                                      {1.0f, "1"},
                                                      {0.5f, "0.5"},
                                                      {1e-7f, "1e-07"},
                                                      {16777216.0f, "16777216"},
                                                      {3.4028235e38f, "3.4028235e+38"},
                                                      {0.0025f, "0.0025"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_score(value), text);
  EXPECT_EQ(format_score(std::nanf("")), "null");

  // Whole scores travel as integers; every score reads back as the same float.
  for (const auto& [value, text] :
       {std::pair{-1.0f, "-1"}, {0.5f, "0.5"}, {0.1f, "0.1"}, {0.0f, "0"}}) {
    SearchResult row;
    row.score = value;
    EXPECT_EQ(json(row)["score"].dump(), text);
  }
  // Random bit patterns reach tiny, huge, subnormal and negative floats alike, which a draw from a
  // numeric range would rarely do. The memcpy reinterprets the bits without breaking the aliasing
  // rules.
  std::mt19937 random(11);
  for (int i = 0; i < 20'000; ++i) {
    float value;
    const std::uint32_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    // These are written as null and leave no number to read back.
    if (!std::isfinite(value)) continue;
    SearchResult row;
    row.score = value;
    const std::string written = json(row)["score"].dump();
    // The text is rounded twice here, first to a double and then to a float, and must still land
    // on the starting value.
    const float back = static_cast<float>(json::parse(written).get<double>());
    ASSERT_EQ(back, value) << written << " vs " << format_score(value);
    float direct = 0;
    const std::string shortest = format_score(value);
    // This reads the short form directly as a float, with a single rounding. A failed parse leaves
    // direct at 0, which the comparison catches for a nonzero value.
    std::from_chars(shortest.data(), shortest.data() + shortest.size(), direct);
    ASSERT_EQ(direct, value) << shortest;
  }
}

TEST(MergedSearchResponseJson, OnlyResultsWhenNothingElse) {
  MergedSearchResponse response;
  // An empty result list is still written as [], while the alias match and scope hint vanish when
  // unset.
  EXPECT_EQ(json(response).dump(), R"({"results":[]})");
  response.alias_match = AliasMatch{"cmd_a", "command", true};
  response.scope_hint = ScopeHint{"coffee", "Coffee"};
  const json out = response;
  EXPECT_EQ(out["aliasMatch"],
            (json{{"objectId", "cmd_a"}, {"itemType", "command"}, {"autoExecute", true}}));
  EXPECT_EQ(out["scopeHint"], (json{{"extensionId", "coffee"}, {"extensionName", "Coffee"}}));
}

// The reply written straight to text reads byte for byte as its tree
// written by the wire writer: key order, left-out fields, escapes, repaired
// bytes, every kind of score and icon.
TEST(MergedSearchResponseJson, TextWrittenStraightIsTheTreesText) {
  // Besides plain text and escapes there are valid two and four byte characters, a stray 0xFF, an
  // encoded surrogate (ED A0 80) and a three byte character cut after its second byte.
  const std::vector<std::string> texts = {"",
                                          "Safari",
                                          "quote \" back \\ slash",
                                          "tab\tnew\nline\x01\x1f",
                                          "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                          "bad \xff byte",
                                          "\xed\xa0\x80",
                                          "cut \xe2\x82"};
  // Negative zero, the smallest subnormal and the values that turn into null are listed by name,
  // since random bits would seldom hit them.
  const std::vector<float> scores = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     -1.0f,
                                     0.1f,
                                     1e-7f,
                                     3.4e38f,
                                     123456.7f,
                                     16777216.0f,
                                     1e20f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::denorm_min()};
  // Optional parts appear both set and unset. The glyph name is split into two literals because
  // "\xffd" would be read as one longer hex escape.
  const std::vector<ResolvedIcon> icon_cases = {
      ResolvedIcon{ResolvedIcon::Glyph{"star", std::nullopt}},
      ResolvedIcon{ResolvedIcon::Glyph{"b\xff"
                                       "d",
                                       icons::TileColor::Teal}},
      ResolvedIcon{ResolvedIcon::Emoji{"\xF0\x9F\x98\x80"}},
      ResolvedIcon{ResolvedIcon::Image{"/a.png", std::nullopt, std::nullopt}},
      ResolvedIcon{ResolvedIcon::Image{"/a.png", "/dark\n.png", false}},
      ResolvedIcon{ResolvedIcon::Remote{"https://example.test/i?a=\"1\""}}};
  std::mt19937 random(53);
  auto pick_text = [&] { return texts[random() % texts.size()]; };
  // One draw in three gives no value. The others may give an empty string, which is present and
  // has to be written, unlike a missing one.
  auto maybe_text = [&]() -> std::optional<std::string> {
    if (random() % 3 == 0) return std::nullopt;
    return pick_text();
  };
  for (int round = 0; round < 400; ++round) {
    MergedSearchResponse response;
    const std::size_t rows = random() % 6;
    for (std::size_t i = 0; i < rows; ++i) {
      SearchResult row;
      row.object_id = pick_text();
      row.name = pick_text();
      row.result_type = pick_text();
      // Half the scores come from the list above, the other half from raw bits, which may also
      // form NaN.
      row.score = random() % 2 == 0 ? scores[random() % scores.size()]
                                    : std::bit_cast<float>(static_cast<std::uint32_t>(random()));
      row.path = maybe_text();
      if (random() % 2 == 0) row.icon = icon_cases[random() % icon_cases.size()];
      row.extension_id = maybe_text();
      row.description = maybe_text();
      row.type_label = maybe_text();
      row.has_arguments = random() % 2 == 0;
      row.favorite = random() % 2 == 0;
      row.style = maybe_text();
      row.alias = maybe_text();
      row.tier = static_cast<std::uint8_t>(random() % 256);
      row.is_running = random() % 2 == 0;
      response.results.push_back(std::move(row));
    }
    // Braced initialisers are evaluated left to right, so the two draws keep their order and the
    // seed gives the same reply with any compiler.
    if (random() % 2 == 0) response.alias_match = AliasMatch{pick_text(), pick_text(), true};
    if (random() % 2 == 0) response.scope_hint = ScopeHint{pick_text(), pick_text()};
    // Starting from a filled string shows that the writer appends and leaves earlier text alone.
    std::string written = "prefix ";
    append_json_text(written, response);
    ASSERT_EQ(written, "prefix " + to_json_text(json(response))) << round;
  }
}

TEST(ExternalSearchResultJson, AcceptsTheDeclaredShapes) {
  // An unknown key is skipped, and a whole number is accepted as a score.
  const auto minimal = external_result_from_json(
      json::parse(R"({"objectId":"o","name":"n","type":"command","score":1,"unknown":[1]})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->score, 1.0f);
  EXPECT_FALSE(minimal->priority || minimal->icon || minimal->description);
  // An explicit null in an optional field counts the same as leaving the field out.
  const auto nulls = external_result_from_json(json::parse(
      R"({"objectId":"o","name":"n","type":"command","score":0.5,"description":null,"icon":null,"extensionId":null,"category":null,"style":null,"priority":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->priority);
  // The array form goes by position: the extension id is seventh and the priority tenth and last.
  // A null in the third slot is accepted.
  const auto top = external_result_from_json(
      json::parse(R"(["o","n",null,"command",2.5,"icon:x","ext","builtin","large","top"])"));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->priority, ResultPriority::Top);
  EXPECT_EQ(top->extension_id, "ext");
  // 1e300 is a valid double but far above the float maximum of about 3.4e38, so it becomes
  // infinity and the row is kept. The array also shows that the slots after the score may be left
  // out.
  const auto huge = external_result_from_json(json::parse(R"(["o","n",null,"command",1e300])"));
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->score));
}

TEST(ExternalSearchResultJson, RefusesBrokenRows) {
  struct Case {
    const char* text;
    std::string error;  // empty: any
  };
  // With both type and score missing, the type is the one reported. Priority names are case
  // sensitive, so "Top" fails where "top" passes. The two arrays lie on either side of the allowed
  // length: four slots lack the score, eleven are one too many.
  const Case refused[] = {
      {R"({"name":"n","type":"command","score":1})", "missing field `objectId`"},
      {R"({"score":1,"type":"command","objectId":"o"})", "missing field `name`"},
      {R"({"objectId":"o","name":"n"})", "missing field `type`"},
      {R"({"objectId":"o","name":"n","type":"command"})", "missing field `score`"},
      {R"({"objectId":"o","name":"n","type":"command","score":"1"})", ""},
      {R"({"objectId":"o","name":"n","type":"command","score":1,"priority":"Top"})", ""},
      {R"({"objectId":"o","name":"n","type":"command","score":1,"priority":1})", ""},
      {R"({"objectId":"o","name":"n","type":"command","score":null})", ""},
      {R"(["o","n",null,"command"])", ""},
      {R"(["o","n",null,"command",1,null,null,null,null,null,null])", ""},
      {R"("row")", ""},
  };
  for (const Case& c : refused) {
    const auto decoded = external_result_from_json(json::parse(c.text));
    // The check has to stop the test here, because error() below is only meaningful on a refused
    // row.
    ASSERT_FALSE(decoded) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace kelvo::search
