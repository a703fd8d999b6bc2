// The argument model as the front end drives it: seeds, user-supplied and
// acknowledged values, the three missing lists, the group rule and payloads.

#include "kelvo/argument_model/argument_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/base/json.h"

namespace kelvo::argument_model {
namespace {

using json = kelvo::Json;

// Reads the wire form and records a test failure when it is refused. EXPECT_TRUE does not stop the
// caller, so a refused request turns into a default-constructed one and the case goes on to fail
// in its comparisons as well. The error is streamed on failure only, when there is one to read.
ResolveArgumentModelRequest request_of(const json& wire) {
  auto request = read_resolve_request(wire);
  EXPECT_TRUE(request) << request.error();
  return request ? std::move(*request) : ResolveArgumentModelRequest{};
}

// Goes from JSON to the request, through resolve, and back to JSON, so the expectations below are
// written in the member names and shapes of the wire and cover both conversions too.
json resolve_wire(const json& wire) { return json(resolve(request_of(wire))); }

// Takes its argument by value, so the caller's list keeps its order. It serves seededFromUser,
// whose order the test leaves open.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ArgumentModelTest, ExamplesOfTheFormResolveAsTheFrontEndExpects) {
  const json text_hello = {{"name", "q"}, {"type", "text"}, {"default", "hello"}};
  const json required_a = {{"name", "q"}, {"type", "text"}, {"default", "a"}, {"required", true}};
  // Copies text_hello before adding the seed, so the shared declaration stays without one for the
  // absent-seed case.
  const auto with_seed = [&](const char* seed) {
    json out = text_hello;
    out["seed"] = seed;
    return out;
  };
  struct Case {
    const char* name;
    json request;
    json expected;  // the members of the reply that the case is about
  };
  // The required cases all use the default "a". Confirming "q" acknowledges that default: the
  // field stays in unfilledRequired but leaves unfilledRequiredAcknowledged. Typing "  b  " and
  // marking it edited gives the trimmed "b" in userSupplied and the payload and empties the three
  // lists. Clearing the field puts "q" in all three despite the confirmation, while the payload
  // still falls back to "a". Names repeated in edited or confirmed change nothing.
  const std::vector<Case> cases = {
      {"no declarations",
       {{"args", json::array()}},
       {{"seeds", json::object()},
        {"seededFromUser", json::array()},
        {"lastUsedFields", json::array()},
        {"userSupplied", json::object()},
        {"acknowledged", json::object()},
        {"unfilledRequiredVisible", json::array()},
        {"unfilledRequired", json::array()},
        {"unfilledRequiredAcknowledged", json::array()},
        {"requireAnyOfUnsatisfied", false},
        {"payload", json::object()}}},
      {"no declarations, a group",
       {{"args", json::array()}, {"requireAnyOf", {"a", "b"}}},
       {{"requireAnyOfUnsatisfied", true}}},
      {"remembered value under an absent seed",
       {{"args", {text_hello}}, {"persisted", {{"q", "world"}}}},
       {{"seeds", {{"q", "world"}}},
        {"seededFromUser", {"q"}},
        {"lastUsedFields", {"q"}},
        {"userSupplied", {{"q", "world"}}},
        {"payload", {{"q", "world"}}}}},
      {"seed default ignores the remembered value",
       {{"args", {with_seed("default")}}, {"persisted", {{"q", "world"}}}},
       {{"seeds", {{"q", "hello"}}},
        {"seededFromUser", json::array()},
        {"lastUsedFields", json::array()},
        {"userSupplied", json::object()},
        {"payload", {{"q", "hello"}}}}},
      {"seed none starts empty and runs with the default",
       {{"args", {with_seed("none")}}, {"persisted", {{"q", "world"}}}},
       {{"seeds", {{"q", ""}}}, {"payload", {{"q", "hello"}}}}},
      {"a blank remembered value seeds but is not the user's",
       {{"args", {{{"name", "q"}, {"type", "text"}, {"default", "x"}, {"seed", "lastUsed"}}}},
        {"persisted", {{"q", "   "}}}},
       {{"seeds", {{"q", "   "}}}, {"seededFromUser", json::array()}, {"payload", {{"q", "x"}}}}},
      {"a password is never seeded nor remembered",
       {{"args", {{{"name", "p"}, {"type", "password"}, {"default", "d"}}}},
        {"persisted", {{"p", "secret"}}}},
       {{"seeds", {{"p", ""}}},
        {"seededFromUser", json::array()},
        {"lastUsedFields", json::array()},
        {"payload", {{"p", "d"}}}}},
      {"a required field filled by its default only",
       {{"args", {required_a}}},
       {{"unfilledRequiredVisible", json::array()},
        {"unfilledRequired", {"q"}},
        {"unfilledRequiredAcknowledged", {"q"}}}},
      {"the same field passed through",
       {{"args", {required_a}}, {"confirmed", {"q", "q"}}},
       {{"acknowledged", {{"q", "a"}}},
        {"unfilledRequired", {"q"}},
        {"unfilledRequiredAcknowledged", json::array()}}},
      {"a required field typed with spaces around",
       {{"args", {required_a}}, {"values", {{"q", "  b  "}}}, {"edited", {"q", "q"}}},
       {{"userSupplied", {{"q", "b"}}},
        {"unfilledRequiredVisible", json::array()},
        {"unfilledRequired", json::array()},
        {"unfilledRequiredAcknowledged", json::array()},
        {"payload", {{"q", "b"}}}}},
      {"a cleared field with a default",
       {{"args", {required_a}}, {"values", {{"q", ""}}}, {"edited", {"q"}}, {"confirmed", {"q"}}},
       {{"unfilledRequiredVisible", {"q"}},
        {"unfilledRequired", {"q"}},
        {"unfilledRequiredAcknowledged", {"q"}},
        {"payload", {{"q", "a"}}}}},
      {"white space other than ASCII is blank too",
       {{"args", {required_a}}, {"values", {{"q", "\u3000\u00a0"}}}, {"edited", {"q"}}},
       {{"unfilledRequiredVisible", {"q"}}, {"payload", {{"q", "a"}}}}},
      {"a group with a blank edit and a default-only member",
       {{"args",
         {{{"name", "a"}, {"type", "text"}}, {{"name", "b"}, {"type", "text"}, {"default", "z"}}}},
        {"values", {{"a", " "}}},
        {"edited", {"a"}},
        {"requireAnyOf", {"a", "b"}}},
       {{"requireAnyOfUnsatisfied", true}}},
      {"a group met by an edited member",
       {{"args",
         {{{"name", "a"}, {"type", "text"}}, {{"name", "b"}, {"type", "text"}, {"default", "z"}}}},
        {"values", {{"a", " "}}},
        {"edited", {"a", "b"}},
        {"requireAnyOf", {"a", "b"}}},
       {{"requireAnyOfUnsatisfied", false}}},
      {"a group met by a remembered value",
       {{"args", {{{"name", "a"}, {"type", "text"}}}},
        {"persisted", {{"a", "kept"}}},
        {"requireAnyOf", {"a", "missing"}}},
       {{"requireAnyOfUnsatisfied", false}}},
      {"values of undeclared names leave no trace",
       {{"args", {{{"name", "a"}, {"type", "text"}}}},
        {"values", {{"ghost", "boo"}}},
        {"edited", {"ghost"}},
        {"confirmed", {"ghost"}}},
       {{"seeds", {{"a", ""}}},
        {"userSupplied", json::object()},
        {"acknowledged", json::object()},
        {"payload", json::object()}}},
  };
  // Checks are non-fatal inside the loop, so one wrong member does not hide the remaining members
  // or cases; the trace names the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = resolve_wire(c.request);
    // Compares just the members a case lists. Any other member of the reply goes unchecked, so a
    // new rule needs its member added to the expected object.
    for (const auto& [key, expected] : c.expected.items()) {
      if (key == "seededFromUser") {
        EXPECT_EQ(sorted(reply[key].get<std::vector<std::string>>()),
                  sorted(expected.get<std::vector<std::string>>()));
      } else {
        // Exact comparison, which for the remaining lists includes the order of their elements.
        EXPECT_EQ(reply[key], expected) << key;
      }
    }
  }
}

// Three outcomes are told apart: text that reads as a finite number gives that number, text that
// is no number gives 0, and a non-finite result gives null. So "1e400" overflows to null, "1e-400"
// underflows to 0, and "infinite" is merely unreadable text and gives 0.
TEST(ArgumentModelTest, NumberPayloads) {
  const auto number_arg = [](json extra) {
    json out = {{"name", "n"}, {"type", "number"}};
    // An empty brace argument arrives as null, not as an empty object, so the merge is skipped for
    // declarations that add nothing.
    if (extra.is_object()) out.update(extra);
    return out;
  };
  struct Case {
    json declaration;
    // No value means that the request carries no values member at all, which differs from typing
    // an empty string.
    std::optional<std::string> typed;
    json expected;
  };
  // The last four rows type nothing, so the declaration decides. With seed none, the string
  // default "7" gives 0 while the number 7 gives 7, and true gives 0. With seed lastUsed the same
  // string "7" does give 7: there the default becomes the field's text and is read like typed
  // input.
  const Case cases[] = {
      {number_arg({}), "12.5", 12.5},
      {number_arg({}), "abc", 0.0},
      {number_arg({}), "1e3", 1000.0},
      {number_arg({}), " -2.5E-1 ", -0.25},
      {number_arg({}), "+7", 7.0},
      {number_arg({}), ".5", 0.5},
      {number_arg({}), "nan", nullptr},
      {number_arg({}), "-NaN", nullptr},
      {number_arg({}), "inf", nullptr},
      {number_arg({}), "-Infinity", nullptr},
      {number_arg({}), "1e400", nullptr},
      {number_arg({}), "1e-400", 0.0},
      {number_arg({}), "0x10", 0.0},
      {number_arg({}), "1,5", 0.0},
      {number_arg({}), "12abc", 0.0},
      {number_arg({}), "e5", 0.0},
      {number_arg({}), "infinite", 0.0},
      {number_arg({{"seed", "none"}, {"default", "7"}}), std::nullopt, 0.0},
      {number_arg({{"seed", "none"}, {"default", 7}}), std::nullopt, 7.0},
      {number_arg({{"seed", "lastUsed"}, {"default", "7"}}), std::nullopt, 7.0},
      {number_arg({{"seed", "none"}, {"default", true}}), std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration.dump() + " typed " + c.typed.value_or("(nothing)"));
    json request = {{"args", {c.declaration}}};
    // The name is the one number_arg declares. No edited list is sent, so these rows also show
    // that the payload follows values whether or not a field is marked as edited.
    if (c.typed) request["values"] = {{"n", *c.typed}};
    const json payload = resolve_wire(request)["payload"];
    // Fatal, because the constant payload is indexed next. A null result must still be present
    // under its name, so a missing member does not pass for null.
    ASSERT_TRUE(payload.contains("n"));
    // Null is handled apart, since it cannot be read as a double.
    if (c.expected.is_null()) {
      EXPECT_TRUE(payload["n"].is_null()) << payload;
    } else {
      EXPECT_DOUBLE_EQ(payload["n"].get<double>(), c.expected.get<double>());
    }
  }
}

// A string default yields its contents without quotes; any other kind yields its JSON text in
// compact form, so [1, "a"] loses the space after the comma. A float keeps its fraction: 2.0 stays
// "2.0" and does not become "2".
TEST(ArgumentModelTest, DefaultAsStringKeepsTheJsonText) {
  struct Case {
    // Raw JSON text, spliced into a declaration below, so that the manifest reader and not a C++
    // literal decides whether 2.0 is a float or an integer.
    const char* manifest_default;
    std::string expected;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {"2.0", "2.0"},
      {"2.5", "2.5"},
      {"7", "7"},
      {"-3", "-3"},
      {"true", "true"},
      {"[1, \"a\"]", R"([1,"a"])"},
      {R"({"k": [ ]})", R"({"k":[]})"},
      {"0.1", "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest_default);
    const std::string text =
        std::string(R"({"name":"x","type":"text","default":)") + c.manifest_default + "}";
    auto declaration = extension_manifest::read_command_argument_text(text);
    ASSERT_TRUE(declaration) << declaration.error().message;
    EXPECT_EQ(default_as_string(*declaration), c.expected);
  }
  // A declaration without a default gives the empty string, the same result as an empty string
  // default would.
  EXPECT_EQ(default_as_string(CommandArgument{.name = "x"}), "");
}

TEST(ArgumentModelTest, UnreadableRequestsAreRefused) {
  const json text_arg = {{"name", "a"}, {"type", "text"}};
  // Each entry breaks the request in its own way: args left out (an empty args array is accepted
  // above), a type in the wrong case, an unknown seed, a declaration without a name, a value that
  // is not a string, an explicit null for persisted, a bare string for edited, and arrays or
  // scalars of the wrong shape.
  const json cases[] = {
      json::object(),
      {{"args", {{{"name", "a"}, {"type", "Text"}}}}},
      {{"args", {{{"name", "a"}, {"type", "text"}, {"seed", "last"}}}}},
      {{"args", {{{"type", "text"}}}}},
      {{"args", {text_arg}}, {"values", {{"a", 5}}}},
      {{"args", {text_arg}}, {"persisted", nullptr}},
      {{"args", {text_arg}}, {"edited", "a"}},
      json::array(),
      json::array({json::array({text_arg}), {}, {}, {}, {}, nullptr, 1}),
      "args",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    EXPECT_FALSE(read_resolve_request(c));
  }
}

// The array form is positional: args first, values third, edited fourth. The empty object in
// second place must count the same as a member the object form leaves out, and the unknown member
// "extra" must be ignored.
TEST(ArgumentModelTest, ArrayRequestReadsLikeTheObject) {
  const json args = {{{"name", "a"}, {"type", "text"}, {"required", true}}};
  const json as_object = {
      {"args", args}, {"values", {{"a", "v"}}}, {"edited", {"a"}}, {"extra", 1}};
  const json as_array = {args, json::object(), {{"a", "v"}}, {"a"}};
  EXPECT_EQ(resolve_wire(as_array), resolve_wire(as_object));
  // Equality alone would also hold if both forms lost the value, so the content is checked once.
  EXPECT_EQ(resolve_wire(as_array)["userSupplied"], json({{"a", "v"}}));
  // Trailing positions may be left out: with args alone, the required field has neither value nor
  // default and is unfilled.
  EXPECT_EQ(resolve_wire(json::array({args}))["unfilledRequired"], json({"a"}));
}

}  // namespace
}  // namespace kelvo::argument_model
