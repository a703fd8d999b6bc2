/*
 * Checks two ways of producing JSON text against to_json_text as the reference. The first test
 * wraps finished text with raw_json, sees it come out unchanged at the root and inside objects and
 * arrays, and then tells it apart from other values with raw_json_text and parsed_json. The second
 * calls the append functions on plain strings and compares their output with what the writer makes
 * of the same value held in a tree.
 */
#include "kelvo/base/json_raw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/base/json.h"
#include "kelvo/base/json_append.h"
#include "kelvo/base/json_text.h"

namespace kelvo {
namespace {

using json = kelvo::Json;

TEST(RawJsonTest, TextGoesOutAsItIsWhereverTheValueSits) {
  const json value = {{"a", raw_json("[1,{\"x\":\"y\"}]")},
                      {"b", json::array({raw_json("null"), 2})},
                      {"c", raw_json("\"caf\xC3\xA9\"")}};
  EXPECT_EQ(to_json_text(value), R"({"a":[1,{"x":"y"}],"b":[null,2],"c":"café"})");
  EXPECT_EQ(to_json_text(raw_json("{}")), "{}");

  // Only a value made by raw_json gives its text back. A JSON string with the same characters
  // yields nullopt, so the two can't be confused when written: one goes out bare, the other
  // quoted.
  EXPECT_EQ(raw_json_text(raw_json("[3]")), "[3]");
  EXPECT_EQ(raw_json_text(json("[3]")), std::nullopt);
  // Binary values of other kinds are neither text nor written as if they were.
  const json bytes = json::binary({'[', ']'}, 7);
  EXPECT_EQ(raw_json_text(bytes), std::nullopt);
  EXPECT_EQ(raw_json_text(json::binary({'[', ']'})), std::nullopt);
  EXPECT_EQ(to_json_text(bytes), dump_lossy(bytes));
  // An array pairing a binary value with a string is still an ordinary array, so it must be
  // written element by element like any other.
  const json lookalike = json::array({bytes, "[]"});
  EXPECT_EQ(raw_json_text(lookalike), std::nullopt);
  EXPECT_EQ(to_json_text(lookalike), dump_lossy(lookalike));

  // "k" stands before "a" on purpose: a reader that sorted its keys would swap them, and the texts
  // compared below would differ.
  const json written = {{"k", {1, 2.5, "z"}}, {"a", nullptr}};
  const json read = parsed_json(raw_json(to_json_text(written)));
  EXPECT_EQ(to_json_text(read), to_json_text(written)) << "order kept";
  // A value holding no raw text comes back equal to what went in.
  EXPECT_EQ(parsed_json(written), written);
}

// Each piece reads exactly as the same value written from a tree.
TEST(RawJsonTest, AppendedPiecesAreTheTreesText) {
  // The explicit length 7 keeps the zero byte and the two characters after it; built from the bare
  // literal, the string would end after "nul ". The entries with \xff, \xed\xa0\x80 and \xe2\x82
  // are not valid UTF-8, so both writers must repair them alike.
  const std::vector<std::string> strings = {"",
                                            "plain",
                                            "quote \" back \\ slash",
                                            "\b\f\n\r\t",
                                            std::string("nul \0 x", 7),
                                            "\x01\x1f\x7f",
                                            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                            "bad \xff byte",
                                            "\xed\xa0\x80",
                                            "\xe2\x82",
                                            "/ slash <tag> &amp;"};
  for (const std::string& text : strings) {
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, to_json_text(json(text))) << ::testing::PrintToString(text);
  }
  // These are the values where number writers tend to differ: the sign of -0.0, the ".0" kept on
  // whole numbers, the switch to an exponent as in 1e+21, and NaN and infinity, which JSON can't
  // express and which are written as null.
  const std::vector<double> doubles = {0.0,
                                       -0.0,
                                       3.0,
                                       0.1,
                                       1e21,
                                       1e-7,
                                       123456789.125,
                                       -2.5,
                                       std::numeric_limits<double>::max(),
                                       std::nan(""),
                                       std::numeric_limits<double>::infinity()};
  for (const double number : doubles) {
    std::string out;
    append_json_double(out, number);
    EXPECT_EQ(out, to_json_text(json(number))) << number;
  }
  // The smallest 64-bit integer has no positive counterpart, so a writer that simply negated it
  // before printing digits would overflow.
  for (const std::int64_t number :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    append_json_integer(out, number);
    EXPECT_EQ(out, to_json_text(json(number)));
  }
  // One string takes all three calls without being cleared, which shows that each call adds at the
  // end and puts in no separator. The number is 2^64 - 1, beyond the signed range covered above.
  std::string out;
  append_json_unsigned(out, std::numeric_limits<std::uint64_t>::max());
  append_json_bool(out, true);
  append_json_bool(out, false);
  EXPECT_EQ(out, "18446744073709551615truefalse");
}

}  // namespace
}  // namespace kelvo
