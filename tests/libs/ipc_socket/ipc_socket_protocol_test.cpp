/*
 * Checks the line format of the socket in both directions. parse_line turns one line of text into
 * a call, a subscription, a refused call or an invalid line, and the tests look at which of these
 * came out before reading its fields. reply_line and event_line write the other way, one JSON
 * object and a newline per message. The tree builder used for reading is compared with the JSON
 * library's own parser, on texts that both accept and on texts that both refuse.
 */
#include "ipc_socket_protocol.h"

#include "json_tree_builder.h"
#include "kelvo/base/json_raw.h"

namespace kelvo::host::ipc_socket {
namespace {

using json = kelvo::Json;

TEST(IpcSocketProtocol, ReadsCallsAndSubscriptions) {
  auto call =
      parse_line(R"({"id":7,"window":"main","command":"get_system_locale","args":{"a":1}})");
  ASSERT_TRUE(std::holds_alternative<CallLine>(call));
  const auto& c = std::get<CallLine>(call);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.window, "main");
  EXPECT_EQ(c.command, "get_system_locale");
  EXPECT_EQ(*c.args, json({{"a", 1}}));

  auto no_args = parse_line(R"({"id":"x","window":"hud","command":"c"})");
  ASSERT_TRUE(std::holds_alternative<CallLine>(no_args));
  // Left-out arguments become an empty object, not null, so whoever handles the call can look up
  // keys without a special case.
  EXPECT_EQ(*std::get<CallLine>(no_args).args, json::object());

  auto subscribe = parse_line(R"({"id":1,"subscribe":"settings"})");
  ASSERT_TRUE(std::holds_alternative<SubscribeLine>(subscribe));
  EXPECT_EQ(std::get<SubscribeLine>(subscribe).window, "settings");
}

TEST(IpcSocketProtocol, RefusesMalformedLinesKeepingTheIdWhenThereIsOne) {
  struct Case {
    std::string line;
    json id;
  };
  // In the first two lines there is no object to take an id from, so it is null. The others are
  // valid JSON with a wrong shape: window missing or not a string, command missing, args an array,
  // subscribe not a string. Their id is kept so that the sender can match the error to its call.
  const std::vector<Case> cases = {
      {"not json", nullptr},
      {"[1,2]", nullptr},
      {R"({"id":3,"command":"c"})", 3},
      {R"({"id":3,"window":5,"command":"c"})", 3},
      {R"({"id":"a","window":"main"})", "a"},
      {R"({"id":4,"window":"main","command":"c","args":[1]})", 4},
      {R"({"id":5,"subscribe":true})", 5},
  };
  for (const auto& c : cases) {
    auto line = parse_line(c.line);
    ASSERT_TRUE(std::holds_alternative<InvalidLine>(line)) << c.line;
    EXPECT_EQ(std::get<InvalidLine>(line).id, c.id) << c.line;
  }
}

// A NUL is a byte of the line like any other, and JSON has no place for a
// raw one: a line that holds one is not JSON, wherever it stands, and no
// command is read from it.
TEST(IpcSocketProtocol, ALineHoldingANulIsNotJson) {
  using namespace std::string_literals;
  // Left without its closing brace so that the lines below can add arguments, a NUL or the end.
  const std::string call = R"({"id":1,"window":"main","command":"get_system_locale")";
  // The s suffix is needed because a plain literal turned into a string would end at its first
  // NUL. The places cover the start, between tokens, inside strings and after a complete object,
  // where a reader that stopped at the NUL would find a valid call.
  const std::string lines[] = {
      "\0"s + call + "}",
      " \0"s + call + "}",
      R"({"id":1,"window":)" + "\0"s + R"(,"command":"c"})",
      call + R"(,"args":{"a":[)" + "\0"s + "]}}",
      call + R"(,"args":{"a":[1)" + "\0"s + "]}}",
      call + R"(,"args":{"a":)" + "\0"s + "}}",
      R"({"id":1,"window":"ma)" + "\0"s + R"(in","command":"c"})",
      call + R"(,"args":{"a":"x)" + "\0"s + R"("}})",
      call + "}\0"s,
      call + "}\0any bytes"s,
      call + "}\0"s + call + "}",
      call + "} \t\0"s,
  };
  for (const std::string& text : lines) {
    auto line = parse_line(text);
    ASSERT_TRUE(std::holds_alternative<InvalidLine>(line)) << ::testing::PrintToString(text);
    // Unlike a line of the wrong shape, this one gives up its id too, even where a readable id
    // stood before the NUL.
    EXPECT_EQ(std::get<InvalidLine>(line).id, nullptr) << ::testing::PrintToString(text);
    EXPECT_EQ(std::get<InvalidLine>(line).reason, "the line is not JSON")
        << ::testing::PrintToString(text);
  }
}

// The texts are compared whole, which fixes the member order and the newline at the end. The id is
// written back as whatever JSON it was, be it number, string or array.
TEST(IpcSocketProtocol, WritesOneLineEach) {
  EXPECT_EQ(reply_line(1, true, json({{"a", 1}})), "{\"id\":1,\"ok\":true,\"result\":{\"a\":1}}\n");
  EXPECT_EQ(reply_line("q", false, "boom"), "{\"id\":\"q\",\"ok\":false,\"error\":\"boom\"}\n");
  EXPECT_EQ(event_line("main", "e", nullptr),
            "{\"event\":\"e\",\"window\":\"main\",\"payload\":null}\n");
  // Raw JSON goes into the line as it stands, not quoted as a string.
  EXPECT_EQ(reply_line(json::array({1, "a"}), true, raw_json(R"({"b":[2]})")),
            "{\"id\":[1,\"a\"],\"ok\":true,\"result\":{\"b\":[2]}}\n");
  // Bytes that are not UTF-8 do not break the line.
  EXPECT_EQ(reply_line(1, true, std::string("a\xff")),
            "{\"id\":1,\"ok\":true,\"result\":\"a\xEF\xBF\xBD\"}\n");
}

// The tree the socket builds is the JSON library's own, member order
// included, which equality of objects does not see: the dumps are compared.
// As arguments, a text that repeats a key is refused and any other passes
// whole.
TEST(IpcSocketProtocol, BuildsTheTreeTheLibrarysReaderBuilds) {
  struct Case {
    std::string text;
    // True when an object in the text names a key twice. Both readers accept such a text, but as
    // call arguments it must be refused.
    bool repeats_a_key = false;
  };
  std::string many_members = "{";
  // Keys run from k39 down to k0, so the order of arrival is the reverse of their numbers and a
  // wrong member order shows in the dump. The text ends with a comma, so a last member can be
  // added. In one case below that is k7 again, which was first set to [32].
  for (int i = 0; i < 40; ++i)
    many_members += "\"k" + std::to_string(39 - i) + "\":[" + std::to_string(i) + "],";
  // The numbers include the largest unsigned and smallest signed 64-bit integers and one too long
  // for either, since the builder must choose the same number type as the library. Other rows
  // cover escapes, empty containers, an empty key and a top level that is no object.
  const std::vector<Case> cases = {
      {R"({"query":"a","externalResults":[{"objectId":"x","name":"N","type":"command","score":0.5}],"minResults":10,"includeFiles":true})"},
      {R"({"s":"tab\t quote\" slash\\ \/ \u00e9 \ud83d\ude00 nul\u0000 end"})"},
      {"{\"caf\xc3\xa9\":\"\xe6\x97\xa5\xe6\x9c\xac\",\"emoji\":\"\xf0\x9f\x98\x80\"}"},
      {R"({"a":1,"b":{"c":[1,2,{"d":null}],"e":{}},"a":{"x":[]},"f":[[],[[]]]})", true},
      {R"({"n":[0,-0,-1,18446744073709551615,-9223372036854775808,1.5,-0.0,1e300,2e-308,12345678901234567890123]})"},
      {R"({"t":true,"f":false,"z":null,"":"empty key","k":"v","k":"w"})", true},
      {R"({"list":[{"a":1,"b":2,"c":3,"d":4,"e":5},"s",3,[{"x":{"y":{"z":[1]}}}]]})"},
      {many_members + "\"last\":{}}"},
      {many_members + "\"k7\":\"again\"}", true},
      {"  {\"spaced\" : [ 1 , 2 ] }  "},
      {R"([{"a":1},"not an object"])"},
      {R"("just a string")"},
  };
  for (const Case& c : cases) {
    json built;
    JsonTreeBuilder builder(built);
    ASSERT_TRUE(json::sax_parse(c.text, &builder)) << c.text;
    const json parsed = json::parse(c.text);
    // For repeated keys this also shows that the builder keeps the same value, in the same
    // position, as the library does.
    EXPECT_EQ(built.dump(), parsed.dump()) << c.text;
    EXPECT_EQ(built, parsed) << c.text;
    // Arguments must be an object, so the array and the plain string stop here.
    if (!parsed.is_object()) continue;
    for (const auto& [key, value] : parsed.items()) {
      // Checked first because indexing a missing key on a non-const tree would add it as null.
      // Looking up by key also tests that the built object can be searched, not just printed.
      ASSERT_TRUE(built.contains(key)) << key;
      EXPECT_EQ(built[key], value) << key;
    }
    // The original text is pasted in rather than the parsed tree, which would no longer hold the
    // repeated key.
    const auto line = parse_line(R"({"id":1,"window":"main","command":"c","args":)" + c.text + "}");
    if (c.repeats_a_key) {
      EXPECT_TRUE(std::holds_alternative<RefusedCall>(line)) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<CallLine>(line)) << c.text;
      EXPECT_EQ(std::get<CallLine>(line).args->dump(), parsed.dump()) << c.text;
    }
  }
  // In turn: a trailing comma, a missing colon, an unclosed array, a byte that is not UTF-8, a
  // number too large for a double, text after the end, and half of a surrogate pair.
  for (const std::string text : {"{\"a\":1,}", "{\"a\" 1}", "[1,2", "{\"s\":\"\xff\"}", "1e400",
                                 "{\"a\":1} x", "{\"s\":\"\\ud83d\"}"}) {
    json built;
    JsonTreeBuilder builder(built);
    EXPECT_FALSE(json::sax_parse(text, &builder)) << text;
    // The false turns exceptions off, so a failed parse comes back as a discarded value that can
    // be tested.
    EXPECT_TRUE(json::parse(text, nullptr, false).is_discarded()) << text;
  }
}

}  // namespace
}  // namespace kelvo::host::ipc_socket
