// The reply shape check itself, on shapes made by hand: what it lets pass and
// what it names.

#include "reply_shape.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

namespace kelvo::contract {
namespace {

using ipc::FieldSchema;
using ipc::ValueKind;
using ipc::ValueSchema;

// The shapes refer to one another by address, so they are built from the leaf up: text, tag, list
// of tags, entry.
const ValueSchema kText{ValueKind::String};
const FieldSchema kTagFields[] = {{"label", true, &kText}};
const ValueSchema kTag{ValueKind::Object, 0, 0, nullptr, kTagFields};
const ValueSchema kTags{ValueKind::Array, 0, 0, &kTag};
// {"id", "note" written only when present, "tags": [{"label"}]}
const FieldSchema kEntryFields[] = {
    {"id", true, &kText}, {"note", false, &kText}, {"tags", true, &kTags}};
const ValueSchema kEntry{ValueKind::Object, 0, 0, nullptr, kEntryFields};

TEST(ReplyShapeTest, NamesWhatStraysFromTheDescription) {
  // With "tags" first, the cursor stops at the required "id", so the fault is one of order, not of
  // a missing key. This case needs a parser that keeps the keys as written. After "tags" no field
  // is left, so the fault for "extra" names no key that is due.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"id":"a","note":"n","tags":[{"label":"x"}]})", std::nullopt},
      {R"({"id":"a","tags":[]})", std::nullopt},
      {R"({"id":null,"tags":null})", std::nullopt},
      {R"({"tags":[],"id":"a"})",
       R"(key "tags" out of the described order at "", where "id" is due)"},
      {R"({"id":"a"})", R"(no "tags" at "")"},
      {R"({"id":"a","tags":[],"extra":1})", R"(key "extra" out of the described order at "")"},
      {R"({"id":"a","tags":[{"label":"x"},{"name":"y"}]})",
       R"(key "name" out of the described order at "/tags/1", where "label" is due)"},
      {R"({"id":"a","tags":{}})", R"(no array at "/tags")"},
      {R"([1])", R"(no object at "")"},
  };
  // The whole text is compared, so rewording a fault in reply_shape.cpp means changing the case
  // here.
  for (const auto& [reply, fault] : cases)
    EXPECT_EQ(shape_fault(kelvo::Json::parse(reply), kEntry), fault) << reply;
}

}  // namespace
}  // namespace kelvo::contract
