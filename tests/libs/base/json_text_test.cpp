#include "kelvo/base/json_text.h"

#include <charconv>
#include <random>

#include "kelvo/base/utf8.h"

namespace kelvo {
namespace {

using json = kelvo::Json;

TEST(JsonTextTest, WritesCompactJsonTheLibraryReadsBack) {
  const json value = {
      {"b", {1, -2, 3.5, nullptr, true}}, {"a", "x\"y\n"}, {"empty", json::object()}};
  const std::string text = to_json_text(value);
  EXPECT_EQ(text, R"({"b":[1,-2,3.5,null,true],"a":"x\"y\n","empty":{}})");
  EXPECT_EQ(json::parse(text), value);
}

TEST(JsonTextTest, EdgeValues) {
  struct Case {
    json value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {json(3.0), "3.0"},
      {json(-0.0), "-0.0"},
      {json(std::nan("")), "null"},
      {json(1e300 * 1e300), "null"},
      {json(1e21), "1e+21"},
      {json(std::string("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\""},
      {json(18446744073709551615ull), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.value), c.text) << c.text;
}

// Every ASCII byte, and a character of each UTF-8 length, at every place of
// a text longer than the eight bytes the writer skips at a time.
TEST(JsonTextTest, StringsAreEscapedAsTheLibraryEscapesThem) {
  std::vector<std::string> pieces;
  for (int byte = 0; byte < 0x80; ++byte) pieces.emplace_back(1, static_cast<char>(byte));
  for (const char* character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    pieces.emplace_back(character);
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 18; ++at) {
      std::string text(18, 'a');
      text.insert(at, piece);
      EXPECT_EQ(to_json_text(json(text)), json(text).dump()) << ::testing::PrintToString(text);
    }
  }
}

// Both writers repair bad bytes exactly as the one lossy conversion does, in
// keys as in values, so a repaired text reads back the same wherever it went.
TEST(JsonTextTest, BadBytesBecomeWhatLossyMakesOfThem) {
  const std::vector<std::string> cases = {
      "caf\xe9",  "\x80\xbf",  "\xc0\xaf",         "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\xe2\x82", "\xe2\x82x", "\xf0\x9f\x98\xe2", "\xff\xfe",     "ok",
  };
  for (const std::string& bytes : cases) {
    const json value = {{"args", {bytes}}, {bytes, bytes}};
    const json repaired = {{"args", {utf8::lossy(bytes)}},
                           {utf8::lossy(bytes), utf8::lossy(bytes)}};
    EXPECT_EQ(dump_lossy(value), repaired.dump()) << ::testing::PrintToString(bytes);
    EXPECT_EQ(dump_lossy(value, 2), repaired.dump(2)) << ::testing::PrintToString(bytes);
    EXPECT_EQ(to_json_text(value), repaired.dump()) << ::testing::PrintToString(bytes);
  }
}

// A single-precision value carried as the double of its shortest text leaves
// with exactly that text: what the library's own writer misses now and then.
TEST(JsonTextTest, SinglePrecisionValuesKeepTheirShortestText) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> scores(-100.0f, 100.0f);
  for (int i = 0; i < 200000; ++i) {
    const float score = scores(random);
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, score);
    std::string shortest(buffer, written.ptr);
    const double carried = std::strtod(shortest.c_str(), nullptr);
    if (shortest.find_first_of(".e") == std::string::npos) shortest += ".0";
    ASSERT_EQ(to_json_text(json(carried)), shortest) << score;
  }
}

}  // namespace
}  // namespace kelvo
