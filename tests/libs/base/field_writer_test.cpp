/*
 * Writes described structs as JSON and compares the exact text, so member order, key names and the
 * treatment of absent values are all pinned. Entry gathers the member kinds: an enumeration,
 * optionals, a list and a map, a nested described struct, a type with its own to_json and a raw
 * Json value. Tag is also written and read back through its text.
 */
#include "kelvo/base/field_writer.h"

#include <gtest/gtest.h>

#include "kelvo/base/fields.h"

namespace kelvo::fields {
namespace {

enum class Kind { Plain, Secret };
inline constexpr std::string_view kKindNames[] = {"plain", "secret"};
// Names go with enumerators by position, so the array has to keep the order of the enumeration.
KELVO_ENUM_NAMES(Kind, kKindNames);

struct Tag {
  std::string label;
};
KELVO_FIELDS(Tag, label);

// A member type with a writer of its own, whose form the description does not give.
struct Stamp {
  int seconds = 0;
};
// It has to live in Stamp's namespace, where argument-dependent lookup finds it.
void to_json(kelvo::Json& out, const Stamp& stamp) { out = std::to_string(stamp.seconds) + "s"; }

struct Entry {
  std::string zeta_name;
  Kind kind = Kind::Plain;
  std::optional<std::int64_t> count;
  std::optional<std::string> note;
  std::vector<Tag> tags;
  std::map<std::string, bool> flags;
  Stamp stamp;
  std::optional<std::vector<Tag>> more;
  kelvo::Json extra;
};
KELVO_FIELDS(Entry, zeta_name, kind, count, note, tags, flags, stamp, more, extra);
KELVO_FIELD_KEY(Entry, zeta_name, "name");
// Without this rule an absent optional is written as null, as count and more are.
KELVO_FIELD_OMITTED_WHEN_ABSENT(Entry, note);
KELVO_FIELDS_TO_JSON(Entry);

TEST(FieldWriter, WritesMembersInTheOrderListed) {
  const Entry entry{.zeta_name = "a",
                    .kind = Kind::Secret,
                    .count = 3,
                    .note = "n",
                    .tags = {{"x"}, {"y"}},
                    .flags = {{"on", true}},
                    .stamp = {5},
                    .more = std::nullopt,
                    .extra = kelvo::Json::parse(R"({"b":1,"a":2})")};
  // The raw value keeps "b" before "a", so its keys are not sorted on the way through either.
  EXPECT_EQ(
      kelvo::Json(entry).dump(),
      R"({"name":"a","kind":"secret","count":3,"note":"n","tags":[{"label":"x"},)"
      R"({"label":"y"}],"flags":{"on":true},"stamp":"5s","more":null,"extra":{"b":1,"a":2}})");
}

TEST(FieldWriter, AbsentMembersAreNullOrLeftOutAsDescribed) {
  Entry entry;
  entry.zeta_name = "a";
  EXPECT_EQ(kelvo::Json(entry).dump(),
            R"({"name":"a","kind":"plain","count":null,"tags":[],"flags":{},"stamp":"0s",)"
            R"("more":null,"extra":null})");
}

TEST(FieldWriter, WhatItWritesReadsBack) {
  // The quote and the backslash must be escaped in JSON, while the last letter takes more than one
  // byte in UTF-8.
  const Tag tag{"quote \" and \\ and ü"};
  kelvo::Json out;
  write(out, tag);
  auto back = read<Tag>(out.dump());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->label, tag.label);
}

}  // namespace
}  // namespace kelvo::fields
