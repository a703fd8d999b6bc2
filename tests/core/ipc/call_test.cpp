/*
 * Decodes JSON arguments into C++ types through a call and checks the exact words of each refusal.
 * The small structs carry field descriptions or readers of their own, and one of them nests others
 * directly, in a list, in a map and as an optional, so the same rules are met at several depths.
 * The fixture wraps a value under a single key, builds a call on its stored request and reduces
 * the outcome to the reason for refusal, empty when decoding worked. The last tests shape the
 * request themselves or read an optional argument. In each case the request must be filled before
 * the call is built from it.
 */
#include "kelvo/ipc/call.h"

#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/fields.h"

namespace kelvo::ipc {
namespace {

using json = kelvo::Json;

enum class Shade { Light, Dark };
// These texts are what the JSON must contain, and a refusal lists them in this order.
constexpr std::array<std::string_view, 2> kShadeNames = {"light", "dark"};
KELVO_ENUM_NAMES(Shade, kShadeNames);

struct Leaf {
  std::string id;
  std::uint32_t count = 0;
  std::optional<Shade> shade;
  bool pinned = false;
  std::string default_value;
  double rank = 0;
};
// This order is also the position of each member in the array form, and it decides which missing
// key is reported first.
KELVO_FIELDS(Leaf, id, count, shade, pinned, default_value, rank);
// The key may be left out, but a null is refused.
KELVO_FIELD_DEFAULTED(Leaf, pinned);
// Here a null is accepted as well as a missing key; a value of the wrong type is still refused.
KELVO_FIELD_NULL_DEFAULTED(Leaf, rank);
KELVO_FIELD_KEY(Leaf, default_value, "default");
// Lets a Leaf also be given as an array, such as ["a", 1, null, true, "d"].
KELVO_FIELDS_ARRAY_FORM(Leaf);

struct Closed {
  std::optional<std::string> name;
};
KELVO_FIELDS(Closed, name);
// A key other than name is an error for this struct, where Leaf would skip it.
KELVO_FIELDS_UNKNOWN_KEYS(Closed, Refuse);

// A form no description states, with a reader of its own; one that reports
// a document reader's error.
struct Tagged {
  std::string tag;
};
// Returns only the reason; the decoder adds the path, as in "not a tag at value[1]".
kelvo::Expected<Tagged, std::string> read_tagged(const json& value) {
  if (!value.is_string()) return kelvo::Unexpected(std::string("not a tag"));
  return Tagged{value.get<std::string>()};
}
KELVO_VALUE_READER(Tagged, read_tagged);

struct Document {
  std::string id;
};
// Reports its error as a path and a message. The test below expects the message with the path of
// the value itself, so the "id" given here does not show in the refusal.
kelvo::Expected<Document, fields::Error> read_document(const json& value) {
  if (!value.is_object()) return kelvo::Unexpected(fields::Error{"id", "no document"});
  return Document{};
}
KELVO_VALUE_READER(Document, read_document);

// The first three members are required and closed may be missing, so a case can leave it out
// unless it is about unknown keys.
struct Tree {
  Leaf leaf;
  std::vector<Leaf> leaves;
  std::map<std::string, Leaf> named;
  std::optional<Closed> closed;
};
KELVO_FIELDS(Tree, leaf, leaves, named, closed);

class CallTest : public ::testing::Test {
 protected:
  // Replaces the arguments held by the fixture. The request stays a member because the call is
  // returned and used after this function has ended.
  Call call_with(json value) {
    request_.args = std::make_shared<const json>(json{{"value", std::move(value)}});
    return Call(request_, state_);
  }

  // The reason after the "invalid args" prefix, or "" when decoding worked.
  template <class T>
  std::string refusal(json value) {
    auto decoded = call_with(std::move(value)).template required<T>("value");
    if (decoded) return "";
    const std::string text = decoded.error().body().template get<std::string>();
    const std::string prefix = "invalid args `value` for command `show`: ";
    // Finding the prefix at position 0 means that the text starts with it. EXPECT is used because
    // ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return text.substr(prefix.size());
  }

  host::IpcRequest request_{"main", "", "show", nullptr};
  host::ManagedState state_;
};

// The bounds come from the requested type, so 256 fails for std::uint8_t and -129 for std::int8_t.
// The largest unsigned 64-bit number must be refused for std::int64_t without first wrapping to
// -1. Booleans and numeric strings are not converted.
TEST_F(CallTest, DecodesIntegersStrictly) {
  EXPECT_EQ(refusal<int>(42), "");
  EXPECT_EQ(refusal<int>(-42), "");
  EXPECT_EQ(refusal<std::uint64_t>(json(std::numeric_limits<std::uint64_t>::max())), "");
  EXPECT_EQ(refusal<std::int64_t>(json(std::numeric_limits<std::int64_t>::min())), "");

  EXPECT_EQ(refusal<int>(1.5), "invalid type: number, expected an integer");
  EXPECT_EQ(refusal<int>(true), "invalid type: boolean, expected an integer");
  EXPECT_EQ(refusal<int>("1"), "invalid type: string, expected an integer");
  EXPECT_EQ(refusal<int>(nullptr), "invalid type: null, expected an integer");
  EXPECT_EQ(refusal<std::uint32_t>(-1),
            "invalid value: -1, expected an integer from 0 to 4294967295");
  EXPECT_EQ(refusal<std::uint8_t>(256), "invalid value: 256, expected an integer from 0 to 255");
  EXPECT_EQ(refusal<std::int8_t>(-129),
            "invalid value: -129, expected an integer from -128 to 127");
  EXPECT_EQ(refusal<std::int64_t>(json(std::numeric_limits<std::uint64_t>::max())),
            "invalid value: 18446744073709551615, expected an integer from -9223372036854775808 "
            "to 9223372036854775807");
}

TEST_F(CallTest, DecodesOtherPlainTypesStrictly) {
  // A whole number is accepted as a double, while a fraction is not accepted as an integer.
  EXPECT_EQ(refusal<double>(2), "");
  EXPECT_EQ(refusal<double>(2.5), "");
  EXPECT_EQ(refusal<double>(false), "invalid type: boolean, expected a number");
  EXPECT_EQ(refusal<bool>(true), "");
  EXPECT_EQ(refusal<std::vector<std::string>>(json{"a", "b"}), "");
  EXPECT_EQ(refusal<std::string>(5), "invalid type: number, expected a string");
  EXPECT_EQ(refusal<std::string>(nullptr), "invalid type: null, expected a string");
  // Only the start of the text is checked here; the path after it is left open.
  EXPECT_THAT(refusal<std::vector<std::string>>(json{"a", 1}),
              ::testing::HasSubstr("invalid type: number, expected a string at"));
}

TEST_F(CallTest, DescribedStructsAreDecodedByTheSameRulesAtEveryDepth) {
  // The smallest valid object form: shade, pinned and rank are left out, and each case changes one
  // thing about it.
  const json leaf = {{"id", "a"}, {"count", 1}, {"default", "d"}};
  const auto tree = [&](json changed_leaf) {
    return json{
        {"leaf", std::move(changed_leaf)}, {"leaves", json::array()}, {"named", json::object()}};
  };
  // Sets or replaces one key in a copy of the base leaf, so the cases do not affect each other.
  const auto with = [&](const char* key, json value) {
    json changed = leaf;
    changed[key] = std::move(value);
    return tree(std::move(changed));
  };
  const auto without = [&](const char* key) {
    json changed = leaf;
    changed.erase(key);
    return tree(std::move(changed));
  };
  struct Case {
    const char* name;
    json value;
    std::string refusal;
  };
  // In the array form, five elements are enough because only rank is missing and it has a default.
  // With ["a", 1] the shade and pinned may be absent too, so the first member truly missing is
  // default. Seven elements exceed the six members and are refused by length.
  const std::vector<Case> cases = {
      {"every member given", with("shade", "dark"), ""},
      {"a defaulted member left out", without("pinned"), ""},
      {"a null-defaulted member as null", with("rank", nullptr), ""},
      {"a null-defaulted member of the wrong type", with("rank", "1"),
       "invalid type: string, expected a number at value.leaf.rank"},
      {"an unknown key where the struct skips them", with("extra", 1), ""},
      {"the array form", tree(json::array({"a", 1, nullptr, true, "d"})), ""},
      {"the array form without its last members", tree(json::array({"a", 1})),
       "command show missing required key default at value.leaf"},
      {"the array form with too many members",
       tree(json::array({"a", 1, nullptr, true, "d", 0, 0})),
       "invalid length 7, expected struct Leaf with 6 elements at value.leaf"},
      {"a missing key", without("id"), "command show missing required key id at value.leaf"},
      {"a renamed key under its member's name",
       [&] {
         json changed = leaf;
         changed.erase("default");
         // This struct skips unknown keys, so defaultValue goes unnoticed and the refusal is about
         // the missing default.
         changed["defaultValue"] = "d";
         return tree(std::move(changed));
       }(),
       "command show missing required key default at value.leaf"},
      {"a fraction for a count", with("count", 1.5),
       "invalid type: number, expected an integer at value.leaf.count"},
      {"a null for a defaulted member", with("pinned", nullptr),
       "invalid type: null, expected a boolean at value.leaf.pinned"},
      {"an enumeration by number", with("shade", 1),
       "invalid type: number, expected a string at value.leaf.shade"},
      {"an unknown enumerator", with("shade", "dim"),
       "unknown variant `dim`, expected one of `light`, `dark` at value.leaf.shade"},
      {"a wrong type in a list",
       json{{"leaf", leaf}, {"leaves", json::array({leaf, 3})}, {"named", json::object()}},
       "invalid type: number, expected an object at value.leaves[1]"},
      {"a missing key in a map",
       json{{"leaf", leaf}, {"leaves", json::array()}, {"named", {{"x", {{"id", "b"}}}}}},
       "command show missing required key count at value.named.x"},
      {"an unknown key where the struct refuses them",
       json{{"leaf", leaf},
            {"leaves", json::array()},
            {"named", json::object()},
            {"closed", {{"nam", "n"}}}},
       "unknown field `nam`, expected `name` at value.closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Tree>(c.value), c.refusal) << c.name;
}

TEST_F(CallTest, ValueReadersAndPairsWordTheirRefusalsAtTheValuesPath) {
  EXPECT_EQ(refusal<Tagged>("a"), "");
  // A refusal of the argument itself has no path; one appears only for a value nested inside it.
  EXPECT_EQ(refusal<Tagged>(1), "not a tag");
  EXPECT_EQ(refusal<std::vector<Tagged>>(json{"a", 1}), "not a tag at value[1]");
  using Documents = std::map<std::string, Document>;
  EXPECT_EQ(refusal<Documents>(json::object({{"x", 1}})), "no document at value.x");
  using Pair = std::pair<std::string, std::uint8_t>;
  EXPECT_EQ(refusal<std::vector<Pair>>(json::array({json::array({"a", 1})})), "");
  EXPECT_EQ(refusal<std::vector<Pair>>(json::array({json::array({"a", 1, 2})})),
            "invalid length 3, expected a tuple of size 2 at value[0]");
  // The path gives the index in the list first, then the position in the pair.
  EXPECT_EQ(refusal<std::vector<Pair>>(json::array({json::array({"a", 1.5})})),
            "invalid type: number, expected an integer at value[0][1]");
  EXPECT_EQ(refusal<Pair>("a"), "invalid type: string, expected a tuple of size 2");
}

TEST_F(CallTest, BytesPayloadRefusesEveryKey) {
  // A request without JSON arguments is treated as one that carried bytes.
  request_.args = nullptr;
  const Call call(request_, state_);
  const std::string expected =
      "invalid args `value` for command `show`: command show expected a value for key value but "
      "the IPC call used a bytes payload";
  EXPECT_EQ(call.required<int>("value").error().body(), json(expected));
  // Even an optional argument is refused here, not taken as absent.
  EXPECT_EQ(call.optional<int>("value").error().body(), json(expected));
}

TEST_F(CallTest, BodyThatIsNotAnObjectHasNoMembers) {
  // An array has no keys, so a required argument is missing and an optional one is simply empty.
  request_.args = std::make_shared<const json>(json::array({1, 2}));
  const Call call(request_, state_);
  EXPECT_EQ(
      call.required<int>("value").error().body(),
      json("invalid args `value` for command `show`: command show missing required key value"));
  auto absent = call.optional<int>("value");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST_F(CallTest, OptionalRefusesAWrongType) {
  // A value that is present but of the wrong type is an error; turning it into an empty optional
  // would hide the caller's mistake.
  auto decoded = call_with("three").optional<int>("value");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(
      decoded.error().body(),
      json("invalid args `value` for command `show`: invalid type: string, expected an integer"));
}

}  // namespace
}  // namespace kelvo::ipc
