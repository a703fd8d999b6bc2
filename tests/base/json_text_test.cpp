/*
 * Pins the exact text to_json_text writes for a JSON value, since a change in number formatting
 * would still parse and go unnoticed. The first two tests compare literal cases; the last compares
 * random numbers with what std::to_chars gives. They share no state and can run in any order.
 */
#include "kelvo/base/json_text.h"

#include <charconv>
#include <random>

namespace kelvo {
namespace {

using nlohmann::json;

TEST(JsonTextTest, WritesCompactJsonTheLibraryReadsBack) {
  // The keys go in as b, a, empty and come out as a, b, empty, because nlohmann::json keeps object
  // keys sorted.
  const json value = {{"b", {1, -2, 3.5, nullptr, true}}, {"a", "x\"y\n"}, {"empty", json::object()}};
  const std::string text = to_json_text(value);
  EXPECT_EQ(text, R"({"a":"x\"y\n","b":[1,-2,3.5,null,true],"empty":{}})");
  EXPECT_EQ(json::parse(text), value);
}

TEST(JsonTextTest, EdgeValues) {
  struct Case {
    json value;
    const char* text;
  };
  // JSON has no NaN or infinity, so both become null; 1e300 * 1e300 overflows to infinity.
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
    // to_chars writes a whole number such as 5 without a point, while a JSON double is written
    // "5.0".
    if (shortest.find_first_of(".e") == std::string::npos) shortest += ".0";
    ASSERT_EQ(to_json_text(json(carried)), shortest) << score;
  }
}

}  // namespace
}  // namespace kelvo
