/*
 * Holds the event reader to the answers of nlohmann's parser. Each text goes through
 * read_json_events into a tree builder and through json::parse, and expect_alike compares
 * acceptance, tree and, where the library side has words, the refusal. Generated texts also go
 * through parse_json, as a view and as a stream. The remaining tests ask the fast reader alone
 * which texts it decides, pin the exact words for a NUL, and check that a handler returning false
 * ends the reading.
 */
#include "kelvo/base/json_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo {
namespace {

using json = kelvo::Json;

// The same tree, down to each number's kind and each object's key order,
// which == on values does not look at.
bool same_tree(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      // Equal sizes let the iterator over b advance in step with a without passing its end.
      if (a.size() != b.size()) return false;
      auto other = b.items().begin();
      for (const auto& [key, value] : a.items()) {
        // Members are paired by position: {"z":1,"a":2} against {"a":2,"z":1} fails at the first
        // name.
        if (key != other.key() || !same_tree(value, other.value())) return false;
        ++other;
      }
      return true;
    }
    case json::value_t::array:
      // The size test comes before b[i], so a shorter b is never read past its end. An empty a
      // skips the loop, and the return below then tells [] from [1].
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a.size() != b.size() || !same_tree(a[i], b[i])) return false;
      return a.size() == b.size();
    case json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      // Bytes are compared because == takes -0.0 and 0.0 as equal; a reader that lost the sign of
      // "-0.0" would pass otherwise.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

// What one reader made of a text. A refused text carries a null tree, so two refusals compare
// alike however much either reader had built before stopping.
struct Read {
  bool accepted;
  json tree;
  std::string refusal;  // the reader's words, when it refuses
};

// The library's tree builder, keeping the words of a refusal.
struct RefusalKeepingBuilder : nlohmann::detail::json_sax_dom_parser<json> {
  using json_sax_dom_parser::json_sax_dom_parser;
  // Hides the base's function of the same name, which is not virtual. It is a template because the
  // library reports bad syntax as parse_error but a number too large, such as 1e400, as
  // out_of_range. The base's error flag stays unset, so a caller must go by the reader's return
  // value.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    refusal = error.what();
    return false;
  }
  std::string refusal;
};

Read read_ours(std::string_view text) {
  json tree;
  // With false the builder reports a refusal by its return value instead of throwing.
  RefusalKeepingBuilder builder(tree, false);
  const bool accepted = read_json_events(text, builder);
  return {accepted, accepted ? tree : json(), builder.refusal};
}

// The library's reader took a NUL for the end of the text; read to the real
// end, it refuses one wherever it stands, as JSON has no place for it.
Read read_librarys(std::string_view text) {
  // The empty refusal tells expect_alike that there are no words to compare, only the fact of
  // refusal.
  if (text.find('\0') != std::string_view::npos) return {false, json(), ""};
  try {
    return {true, json::parse(text), ""};
  } catch (const json::exception& error) {
    // json::exception is the base of both parse_error and out_of_range, so 1e400 counts as refused
    // rather than escaping the test.
    return {false, json(), error.what()};
  }
}

// The same text through parse_json, the tree reader behind the same input;
// from a stream, which is never looked through for a NUL first.
Read parse_ours(std::string_view text, bool from_stream) {
  try {
    if (!from_stream) return {true, parse_json(text), ""};
    // Braces are needed: with parentheses this line would declare a function. The string copy
    // keeps the view's full length, including a NUL inside it.
    std::istringstream stream{std::string(text)};
    return {true, parse_json(stream), ""};
  } catch (const json::exception& error) {
    return {false, json(), error.what()};
  }
}

void expect_alike(std::string_view text, const Read& ours, const Read& theirs) {
  // A failed ASSERT leaves only this function, so a caller that loops must ask for the failure
  // itself.
  ASSERT_EQ(ours.accepted, theirs.accepted) << ::testing::PrintToString(std::string(text));
  EXPECT_TRUE(same_tree(ours.tree, theirs.tree))
      << ::testing::PrintToString(std::string(text)) << "\n ours: " << ours.tree.dump()
      << "\n the library's: " << theirs.tree.dump();
  // Empty when the library accepted the text, and when the text holds a NUL.
  if (!theirs.refusal.empty()) {
    EXPECT_EQ(ours.refusal, theirs.refusal) << ::testing::PrintToString(std::string(text));
  }
}

void expect_read_as_the_library_reads(std::string_view text) {
  expect_alike(text, read_ours(text), read_librarys(text));
}

// Tells whether the fast reader decided the text, not what it decided. An empty result is no
// refusal: [18446744073709551616] gives one although the library reads it as a float.
bool read_fast(std::string_view text) {
  json tree;
  nlohmann::detail::json_sax_dom_parser<json> builder(tree, false);
  JsonEventsOf events(builder);
  return read_json_events_fast(text, events).has_value();
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonEvents, ReadsEveryTextAsTheLibrarysReaderDoes) {
  // Texts with a NUL in them are given a length, since a plain literal would end at the NUL. The
  // last text is three bytes longer than kFastJsonReadMaxBytes, and valid.
  const std::vector<std::string> texts = {
      // Numbers: the library keeps unsigned, signed and float apart.
      "0", "-0", "[-0]", "{\"a\":-0}", "-0.0", "-0e0", "1e-0", "7", "-7", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "1e400", "-1e400", "1e-400", "-1e-400", "1.5e-3", "1E+2",
      "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308", "0.1",
      "0.1000000000000000055511151231257827021181583404541015625", "01", "1.", ".5", "+1", "-",
      "1e", "[--1]", "1e99999999999", "1e-99999999999",
      // Strings: escapes, surrogates, UTF-8 as written and as refused.
      "\"\\u0000\"", "\"\\ud83d\\ude00\"", "\"\\uDBFF\\uDFFF\"", "[\"\\uD800\"]", "[\"\\uDC00\"]",
      "[\"\\uD800\\u0041\"]", "\"\\u12G4\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\'\"",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"\x01\"", "\"\x7f\"", "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xff\"", "\"2026-01-05\"", "\"a -0, b\"", "\"",
      std::string("[\"a\0b\"]", 7),
      // Structure, whitespace and what may follow the value.
      "{\"a\":1,\"a\":2,\"b\":{\"a\":[]}}", "{\"z\":1,\"a\":2}", "[1,]", "[1,2", "{\"a\" 1}",
      "{\"a\":}", "{1:2}", "{} x", "1 2", " {} ", "{}\n", "[1]\r\n", "\t[1]", "\f[1]",
      std::string("[1]\0", 4), std::string("[1]\0x", 5), "\xEF\xBB\xBF{}", "", "   ", "nul", "null",
      "true", "false", "tru", "[]", "{}", nested(1024), nested(1025), nested(5000),
      "[" + std::string(kFastJsonReadMaxBytes, ' ') + "1]"};
  for (const auto& text : texts) expect_read_as_the_library_reads(text);
}

TEST(JsonEvents, OrdinaryTextsTakeTheFastPathAndTheUndecidedOnesDoNot) {
  // Only [1e-0] must be left undecided: it carries the characters -0 outside a string, though its
  // value is 1. The date has -0 twice inside a string and must still go fast.
  for (const std::string_view text :
       {"{\"id\":1,\"window\":\"main\",\"args\":{\"query\":\"te\",\"at\":\"2026-01-05\"}}",
        "[0.5,-3]", "\"x\"", "[1e-0]"})
    EXPECT_EQ(read_fast(text), text != "[1e-0]") << text;
  // Except for [1] x, the library reads all of these, the leading byte order mark included, so the
  // fast reader must leave them undecided instead of calling them bad.
  for (const std::string& text :
       {std::string("\xEF\xBB\xBF{}"), std::string("[18446744073709551616]"), std::string("[-0]"),
        std::string("{\"a\":-0}"), nested(1025), std::string("[1] x"),
        "[" + std::string(kFastJsonReadMaxBytes, ' ') + "]"})
    EXPECT_FALSE(read_fast(text)) << text.substr(0, 40);
}

// simdjson refuses a NUL anywhere, so each text holding one is read by the
// library's reader, to its real end: refused where the NUL stands.
TEST(JsonEvents, ANulIsRefusedWhereItStandsInTheLibrarysWords) {
  using namespace std::string_literals;
  const std::string stray = "syntax error while parsing value - invalid literal; last read: ";
  // Columns count from 1 and include the NUL: in [1,\0] it is the fourth byte. The "last read"
  // part starts at the latest string or number and gathers the punctuation after it, hence '1,'
  // without the bracket.
  const struct {
    const char* what;
    std::string text;
    std::string refusal;  // after "parse error at "
  } cases[] = {
      {"before a value", "\0{}"s, "line 1, column 1: " + stray + "'<U+0000>'"},
      {"in place of the value", "\0"s, "line 1, column 1: " + stray + "'<U+0000>'"},
      {"white space, then in place of the value", "\r\n\0"s,
       "line 2, column 1: " + stray + "'<U+000D><U+000A><U+0000>'"},
      {"in place of an element", "[1,\0]"s, "line 1, column 4: " + stray + "'1,<U+0000>'"},
      {"in place of a member's value", "{\"a\":\0}"s,
       "line 1, column 6: " + stray + "'\"a\":<U+0000>'"},
      {"after an element", "[1\0]"s,
       "line 1, column 3: syntax error while parsing array - invalid literal; last read: "
       "'1<U+0000>'; expected ']'"},
      {"inside a string", "[\"a\0b\"]"s,
       "line 1, column 4: syntax error while parsing value - invalid string: control character "
       "U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
      {"after a value", "[1]\0"s,
       "line 1, column 4: " + stray + "'1]<U+0000>'; expected end of input"},
      {"after a value, then bytes",
       "{\"id\":1,\"window\":\"main\",\"command\":\"get_system_locale\"}\0x"s,
       "line 1, column 55: " + stray + "'\"get_system_locale\"}<U+0000>'; expected end of input"},
      {"after a value, then a second value", "{}\0{}"s,
       "line 1, column 3: " + stray + "'{}<U+0000>'; expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Were the fast reader to decide the text, the words checked below would not be the library's.
    EXPECT_FALSE(read_fast(c.text));
    const Read ours = read_ours(c.text);
    EXPECT_FALSE(ours.accepted);
    EXPECT_EQ(ours.refusal, "[json.exception.parse_error.101] parse error at " + c.refusal);
  }
}

TEST(JsonEvents, AHandlerThatStopsStopsTheReading) {
  struct StopAtSecondKey : nlohmann::detail::json_sax_dom_parser<json> {
    using json_sax_dom_parser::json_sax_dom_parser;
    bool key(json::string_t& name) {
      if (++keys == 2) return false;
      return json_sax_dom_parser::key(name);
    }
    int keys = 0;
  };
  // The byte order mark keeps the second text from the fast reader, so the stop is tried on the
  // library's path as well.
  for (const std::string text : {"{\"a\":1,\"b\":2}", "\xEF\xBB\xBF{\"a\":1,\"b\":2}"}) {
    json tree;
    StopAtSecondKey handler(tree, false);
    EXPECT_FALSE(read_json_events(text, handler)) << text;
    // Exactly two: going on after the stop, or starting the text over with the other reader, would
    // call key() again and raise the count.
    EXPECT_EQ(handler.keys, 2) << text;
  }
}

// Texts made from a small grammar, many of them then broken by a byte
// dropped, added or changed, each read by both readers.
class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : random_(seed) {}

  std::string text() {
    std::string out;
    value(out, 0);
    // Zero, one or two breaks. The test for an empty text matters: dropping the only byte of "7"
    // would otherwise lead to pick(0), whose range 0 to -1 is not allowed.
    const int breaks = pick(3);
    for (int i = 0; i < breaks && !out.empty(); ++i) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(out.size())));
      static const char kBytes[] = "\"\\{}[],:-0.eE+ \t\n\x00\xff\xed\xa0u1";
      // sizeof rather than strlen, because a NUL is among the bytes to draw; the minus 1 leaves
      // out the literal's own terminator.
      const char byte = kBytes[pick(sizeof kBytes - 1)];
      switch (pick(3)) {
        case 0:
          out.erase(at, 1);
          break;
        case 1:
          out.insert(at, 1, byte);
          break;
        default:
          out[at] = byte;
      }
    }
    return out;
  }

 private:
  // Gives 0 to n - 1, both included, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void value(std::string& out, int depth) {
    // From depth 4 on only cases 0 to 4 can be drawn, which are scalars, so containers nest at
    // most four deep. Numbers and strings hold two cases each and come up twice as often as the
    // words.
    switch (pick(depth < 4 ? 7 : 5)) {
      case 0:
        out += pick(2) ? "true" : (pick(2) ? "false" : "null");
        return;
      case 1:
      case 2:
        number(out);
        return;
      case 3:
      case 4:
        string(out);
        return;
      case 5: {
        out += '[';
        for (int i = pick(4); i > 0; --i) {
          value(out, depth + 1);
          if (i > 1) out += ',';
        }
        out += ']';
        return;
      }
      default: {
        out += '{';
        // Up to three members, whose names come from the same few pieces, so an object may repeat
        // a name.
        for (int i = pick(4); i > 0; --i) {
          string(out);
          out += pick(2) ? ":" : " : ";
          value(out, depth + 1);
          if (i > 1) out += ',';
        }
        out += '}';
      }
    }
  }

  void number(std::string& out) {
    // 1e400 overflows and is refused even in an unbroken text, while -1e-400 underflows to -0.0
    // and is read. 9223372036854775808 is the first integer past the signed range.
    static const char* kNumbers[] = {"0",     "-0",   "7",      "-12",  "18446744073709551615",
                                     "1e400", "2.50", "-0.0",   "3e-5", "9223372036854775808",
                                     "1E+2",  "0.1",  "-1e-400"};
    out += kNumbers[pick(sizeof kNumbers / sizeof *kNumbers)];
  }

  void string(std::string& out) {
    static const char* kPieces[] = {
        "a",       "key",      "\\n",  "\\u00e9",          "\\ud83d\\ude00",
        "\\uD800", "\xC3\xA9", "\\\"", "\xF0\x9F\x98\x80", "-0",
        " ",       "\\/"};
    out += '"';
    for (int i = pick(4); i > 0; --i) out += kPieces[pick(sizeof kPieces / sizeof *kPieces)];
    out += '"';
  }

  std::mt19937 random_;
};

TEST(JsonEvents, MadeAndBrokenTextsReadAsTheLibraryReadsThem) {
  TextMaker maker(20261219);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = maker.text();
    expect_read_as_the_library_reads(text);
    // Nested far less deep than its limit, each reads alike through parse_json too.
    for (const bool from_stream : {false, true})
      expect_alike(text, parse_ours(text, from_stream), read_librarys(text));
    accepted += read_librarys(text).accepted;
    // Stops at the first text read differently, also when the ASSERT in expect_alike only left
    // that function.
    if (::testing::Test::HasFailure()) break;
  }
  // Both kinds are well represented.
  EXPECT_GT(accepted, 4000);
  // Accepted texts must lie between a fifth and four fifths of the 20000. Changing the piece
  // tables or the breaks shifts that share, and an early break above can fail the lower bound too.
  EXPECT_LT(accepted, 16000);
}

}  // namespace
}  // namespace kelvo
