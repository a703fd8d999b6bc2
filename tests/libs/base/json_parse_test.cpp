/*
 * Holds the JSON reading functions to the library's own answers, apart from two rules: text nested
 * deeper than kJsonMaxDepth is refused in words of its own, and a NUL is refused where it stands.
 * refusal_of turns an outcome into text, so refusals compare word for word, while
 * parse_json_or_discarded must answer the same texts with a discarded value. Strings, views and
 * streams are tried, with and without a callback. Values at the depth limit are also used on a
 * thread whose stack size is set by hand.
 */
#include "kelvo/base/json_parse.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <sstream>
#include <string>

#include "kelvo/base/json.h"

namespace kelvo {
namespace {

// The smallest stack any of the program's threads has: a thread's default
// under the usual 8 MiB limit, and what the context thread asks for.
constexpr std::size_t kSmallestThreadStack = 8 * 1024 * 1024;

// Depth counts the objects alone: depth 2 gives {"a":{"a":1}}, and a scalar inside adds no level.
std::string nested_objects(std::size_t depth, const std::string& innermost = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += innermost;
  text.append(depth, '}');
  return text;
}

// The innermost array is empty, so depth 2 gives [[]].
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Two members give {"k0":0,"k1":1}, without spaces, so that dump() of the tree can be compared
// with the text itself.
std::string wide_object_text(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// An accepted text yields "accepted as array" or the like, which matches no refusal. Exceptions
// other than parse_error are let through and fail the test.
std::string refusal_of(const std::string& text, const Json::parser_callback_t& callback = nullptr) {
  try {
    return std::string("accepted as ") + parse_json(text, callback).type_name();
  } catch (const Json::parse_error& error) {
    return error.what();
  }
}

// Uses pthreads because std::thread has no way to set a stack size. The work is passed by address,
// which is sound because the join comes before the return. Nothing here catches an exception
// thrown by the work, so one would end the program.
void run_on_thread_with_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The result is kept and checked only after the attributes are destroyed, so they are released
  // on failure too; the check then returns before joining a thread that never started.
  const int created =
      ::pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
  ::pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ::pthread_join(thread, nullptr);
}

// The number is spelled out, so a change to kJsonMaxDepth needs one here. Unlike the library's
// messages, this one names no line or column.
constexpr const char* kTooDeep =
    "[json.exception.parse_error.101] parse error: nested deeper than 512 levels";

TEST(JsonParseTest, TextNestedBeyondTheLimitIsRefusedWithTheDepthNamed) {
  // The unclosed case must be refused for its depth and not for its missing end, so the limit has
  // to act while brackets are being opened, before the whole text is read.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"deep first member, then another", "{\"deep\":" + nested_objects(300'000) + ",\"b\":1}"},
      {"deep last member", "{\"b\":1,\"deep\":" + nested_objects(300'000) + "}"},
      {"deep arrays", nested_arrays(300'000)},
      {"unclosed", std::string(300'000, '[')},
      {"one past the limit, objects", nested_objects(kJsonMaxDepth + 1)},
      {"one past the limit, arrays", nested_arrays(kJsonMaxDepth + 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(c.text), kTooDeep) << c.name;
    EXPECT_TRUE(parse_json_or_discarded(c.text).is_discarded()) << c.name;
    std::istringstream stream(c.text);
    EXPECT_TRUE(parse_json_or_discarded(stream).is_discarded()) << c.name;
  }
}

TEST(JsonParseTest, ValueAtTheLimitIsReadAndSurvivesEveryRecursiveUseOnTheSmallestStack) {
  for (const auto& text : {nested_objects(kJsonMaxDepth), nested_arrays(kJsonMaxDepth)}) {
    // Stays false unless the work reaches its last line, so a thread that could not be started
    // fails the check as well.
    bool survived = false;
    run_on_thread_with_stack(kSmallestThreadStack, [&] {
      // Held by pointer so that reset() destroys the tree on the small stack, before survived is
      // set. Parsing, copying, comparing and writing happen on that stack too.
      auto value = std::make_unique<Json>(parse_json(text));
      const Json copy = *value;
      const bool equal = copy == *value;
      const std::string written = value->dump();
      value.reset();
      survived = equal && written == text;
    });
    EXPECT_TRUE(survived) << text.substr(0, 8);
    EXPECT_FALSE(parse_json_or_discarded(text).is_discarded());
  }
}

TEST(JsonParseTest, WideObjectIsReadInOrderAndFoundByKey) {
  // At this width, a reader that searched all earlier names for each new one would make about five
  // billion comparisons.
  constexpr std::size_t kMembers = 100'000;
  const std::string text = wide_object_text(kMembers);
  for (const Json& value : {parse_json(text), parse_json_or_discarded(text)}) {
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.size(), kMembers);
    EXPECT_EQ(value.begin().key(), "k0");
    EXPECT_EQ(value.at("k99999"), 99'999);
    EXPECT_EQ(value.dump(), text) << "members keep the order they were written in";
  }
}

// Every refusal but depth is the library's own, byte for byte, in each form.
TEST(JsonParseTest, OtherErrorsAreTheLibrarysOwn) {
  // Keeps everything, so the tree is unchanged, but the reading goes through the form that takes a
  // callback.
  const Json::parser_callback_t keep_all = [](int, Json::parse_event_t, Json&) { return true; };
  for (const std::string text :
       {"", "{", "[1,]", "{\"a\" 1}", "nul", "\"\\uD800\"", "1 2", "{} x", "\"a\nb\"", "01"}) {
    // Were the library to accept a text, this would hold its dump and the ASSERT below would stop
    // the test, so each text listed is proven invalid first.
    std::string expected;
    try {
      expected = Json::parse(text).dump();
    } catch (const Json::parse_error& error) {
      expected = error.what();
    }
    ASSERT_NE(expected.find("parse_error"), std::string::npos) << text;
    EXPECT_EQ(refusal_of(text), expected) << text;
    EXPECT_EQ(refusal_of(text, keep_all), expected) << text;
    EXPECT_TRUE(parse_json_or_discarded(text).is_discarded()) << text;
    EXPECT_TRUE(parse_json_or_discarded(text, keep_all).is_discarded()) << text;
  }
}

// The library's reader took a NUL for the end of the text. Read to the real
// end, a NUL is refused where it stands as any stray byte is there, or as
// the control character it is inside a string, and named U+0000.
TEST(JsonParseTest, ANulIsACharacterLikeAnyOther) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
    int line;
    int column;
    std::string message;
  };
  const std::string stray = "syntax error while parsing value - invalid literal; last read: ";
  // The cases with backslashes tell inside from outside. After "\" the quote is escaped and the
  // string still open, so a NUL at column 4 is a bad character in it. After "\\" the backslash is
  // the escaped one and the string has ended, so a NUL at column 5 follows a whole value.
  const Case cases[] = {
      {"before a value", "\0 1"s, 1, 1, stray + "'<U+0000>'"},
      {"in place of the value", "\0"s, 1, 1, stray + "'<U+0000>'"},
      {"white space, then in place of the value", " \n \0"s, 2, 2, stray + "' <U+000A> <U+0000>'"},
      {"in place of an element", "[\0]"s, 1, 2, stray + "'[<U+0000>'"},
      {"in place of a member's value", "{\"a\":\0}"s, 1, 6, stray + "'\"a\":<U+0000>'"},
      {"in place of a key", "{\0}"s, 1, 2,
       "syntax error while parsing object key - invalid literal; last read: '{<U+0000>'; "
       "expected string literal"},
      {"after an element", "[1\0]"s, 1, 3,
       "syntax error while parsing array - invalid literal; last read: '1<U+0000>'; expected ']'"},
      {"after a member's value", "{\"a\":1\0}"s, 1, 7,
       "syntax error while parsing object - invalid literal; last read: '1<U+0000>'; "
       "expected '}'"},
      {"inside a string", "\"a\0b\""s, 1, 3,
       "syntax error while parsing value - invalid string: control character U+0000 (NUL) must "
       "be escaped to \\u0000; last read: '\"a<U+0000>'"},
      {"inside a string, after an escaped quote", "\"\\\"\0\""s, 1, 4,
       "syntax error while parsing value - invalid string: control character U+0000 (NUL) must "
       "be escaped to \\u0000; last read: '\"\\\"<U+0000>'"},
      {"inside a member's name", "{\"a\0\":1}"s, 1, 4,
       "syntax error while parsing object key - invalid string: control character U+0000 (NUL) "
       "must be escaped to \\u0000; last read: '\"a<U+0000>'; expected string literal"},
      {"after a value", "123\0"s, 1, 4, stray + "'123<U+0000>'; expected end of input"},
      {"after a value, then bytes", "{\"id\":1}\0zz"s, 1, 9,
       stray + "'1}<U+0000>'; expected end of input"},
      {"after a value, then a second value", "[1]\0[2]"s, 1, 4,
       stray + "'1]<U+0000>'; expected end of input"},
      {"after a value and white space", "1 \t\0"s, 1, 4,
       stray + "'1 <U+0009><U+0000>'; expected end of input"},
      {"after a string ending in an escaped quote", "\"\\\"\"\0"s, 1, 5,
       stray + "'\"\\\"\"<U+0000>'; expected end of input"},
      {"after a string ending in an escaped backslash", "\"\\\\\"\0"s, 1, 5,
       stray + "'\"\\\\\"<U+0000>'; expected end of input"},
      {"after a value, on a later line", "[\n1\n]\0"s, 3, 2,
       stray + "'1<U+000A>]<U+0000>'; expected end of input"},
  };
  const Json::parser_callback_t keep_all = [](int, Json::parse_event_t, Json&) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = "[json.exception.parse_error.101] parse error at line " +
                                 std::to_string(c.line) + ", column " + std::to_string(c.column) +
                                 ": " + c.message;
    EXPECT_EQ(refusal_of(c.text), expected);
    EXPECT_EQ(refusal_of(c.text, keep_all), expected);
    try {
      static_cast<void>(parse_json(std::string_view(c.text)));
      // Reached only if the text was accepted; without it a missing exception would go unnoticed.
      ADD_FAILURE() << "a view was read";
    } catch (const Json::parse_error& error) {
      EXPECT_EQ(error.what(), expected) << "a view";
    }
    std::istringstream stream(c.text);
    try {
      // The stream is read with the callback, which tries both together.
      static_cast<void>(parse_json(stream, keep_all));
      ADD_FAILURE() << "a stream was read";
    } catch (const Json::parse_error& error) {
      EXPECT_EQ(error.what(), expected) << "a stream";
    }
    EXPECT_TRUE(parse_json_or_discarded(c.text).is_discarded());
    EXPECT_TRUE(parse_json_or_discarded(c.text, keep_all).is_discarded());
    EXPECT_FALSE(json_accepts(c.text));
    Json tree;
    // With true the builder throws the refusal it is given, so its words can be compared; with
    // false only a failed result would come back.
    nlohmann::detail::json_sax_dom_parser<Json> events(tree, true);
    try {
      static_cast<void>(parse_json_events(c.text, &events));
      ADD_FAILURE() << "the events were read";
    } catch (const Json::parse_error& error) {
      EXPECT_EQ(error.what(), expected) << "the events";
    }
  }
  // A character array is a C string: its terminating NUL is its end.
  EXPECT_EQ(parse_json("[1]"), Json::array({1}));
  // Every case above expects false from json_accepts, so one valid text shows that it does not
  // refuse everything.
  EXPECT_TRUE(json_accepts(std::string("{\"a\":[1]}")));
}

TEST(JsonParseTest, CallbackSeesTheLibrarysEventsAndDropsWhatItRefuses) {
  const Json::parser_callback_t drop_secret = [](int depth, Json::parse_event_t event,
                                                 Json& parsed) {
    // Names in the outermost object arrive at depth 1. The "secret" inside the array under "a"
    // arrives at depth 3 and is kept, as the dump below shows.
    return !(event == Json::parse_event_t::key && depth == 1 && parsed == "secret");
  };
  const std::string text = R"({"a":[1,{"secret":2}],"secret":3,"b":{}})";
  EXPECT_EQ(parse_json(text, drop_secret), Json::parse(text, drop_secret));
  EXPECT_EQ(parse_json(text, drop_secret).dump(), R"({"a":[1,{"secret":2}],"b":{}})");

  const Json::parser_callback_t drop_everything = [](int, Json::parse_event_t, Json&) {
    return false;
  };
  // The library turns a root dropped by the callback into null, which keeps it apart from the
  // discarded value that stands for a refusal.
  EXPECT_EQ(parse_json("[1]", drop_everything), Json::parse("[1]", drop_everything));
  // The limit counts levels in the text, not in the tree that is kept: the callback drops every
  // array here, and one level too many is still refused.
  EXPECT_EQ(refusal_of(nested_arrays(kJsonMaxDepth + 1), drop_everything), kTooDeep);
  EXPECT_TRUE(
      parse_json_or_discarded(nested_arrays(kJsonMaxDepth + 1), drop_everything).is_discarded());
}

}  // namespace
}  // namespace kelvo
