/*
 * Checks how Json objects grow, keep order, find, remove and compare their members. Objects are
 * filled through operator[] and judged by dump(), at() and size(), with member counts taken around
 * kJsonIndexFrom.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelvo/base/json.h"

namespace kelvo {
namespace {

// Wraps from the inside out, so depth 2 gives {"a":{"a":1}}. Both moves matter: a copy at either
// step would recurse through the levels already wrapped.
Json deep_value(std::size_t depth) {
  Json value = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    Json outer = Json::object();
    outer["a"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

// Growing moves the members already there: a copy of a deep one would
// recurse once per level and overflow the stack.
TEST(JsonObjectTest, GrowingMovesEarlierMembersInsteadOfCopyingThem) {
  Json object = Json::object();
  object["deep"] = deep_value(300'000);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 1000; ++i) object["k" + std::to_string(i)] = i;
#pragma GCC diagnostic pop
  EXPECT_EQ(object.size(), 1001U);
  EXPECT_EQ(object.begin().key(), "deep");
  EXPECT_EQ(object.at("k999"), 999);
}

TEST(JsonObjectTest, MembersKeepTheirOrderAndAreFoundOnEitherSideOfTheIndex) {
  // With kJsonIndexFrom + 1 members, the two removals below take the object back under the bound
  // and the re-added one returns it to exactly kJsonIndexFrom.
  for (const std::size_t members : {kJsonIndexFrom, kJsonIndexFrom + 1, 3 * kJsonIndexFrom}) {
    Json object = Json::object();
    std::string expected = "{";
    // Counting down makes the order of adding differ from sorted order: three members must print
    // as {"m3":3,"m2":2,"m1":1}.
    for (std::size_t i = members; i > 0; --i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
      object["m" + std::to_string(i)] = i;
#pragma GCC diagnostic pop
      expected += (i == members ? "\"m" : ",\"m") + std::to_string(i) + "\":" + std::to_string(i);
    }
    EXPECT_EQ(object.dump(), expected + "}") << members;

    EXPECT_EQ(object.erase("m1"), 1U);
    EXPECT_EQ(object.erase("m1"), 0U);
    // Removes the first member, so those behind it change place; the loop below checks that each
    // is still found.
    object.erase(object.find("m" + std::to_string(members)));
    // A removed name comes back at the end, not in its old place.
    object["m1"] = "back";
    EXPECT_EQ(object.size(), members - 1) << members;
    EXPECT_EQ(std::prev(object.end()).key(), "m1") << members;
    EXPECT_EQ(object.at("m1"), "back") << members;
    EXPECT_FALSE(object.contains("m" + std::to_string(members))) << members;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (std::size_t i = 2; i < members; ++i)
      EXPECT_EQ(object.at("m" + std::to_string(i)), i) << members << " m" << i;
#pragma GCC diagnostic pop

    const Json copy = object;
    EXPECT_EQ(copy.at("m2"), 2) << "a copy finds its members too";
  }
}

TEST(JsonObjectTest, ObjectsAreEqualWhateverTheOrderOfTheirMembers) {
  Json forward = Json::object();
  Json backward = Json::object();
  for (int i = 0; i < 40; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    forward["k" + std::to_string(i)] = {{"x", i}, {"y", i + 1}};
    // Reverses both levels: i = 0 adds k39 as {"y":40,"x":39}, matching forward's {"x":39,"y":40}.
    backward["k" + std::to_string(39 - i)] = {{"y", 40 - i}, {"x", 39 - i}};
#pragma GCC diagnostic pop
  }
  EXPECT_EQ(forward, backward);
  backward["k0"]["y"] = 0;
  EXPECT_NE(forward, backward);
  // A smaller object whose members all match must still differ.
  EXPECT_NE(Json({{"a", 1}}), Json({{"a", 1}, {"b", 2}}));
}

}  // namespace
}  // namespace kelvo
