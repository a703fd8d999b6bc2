#include "kelvo/sync_messages/item_messages.h"

#include <algorithm>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"
#include "read_body.h"

namespace kelvo::sync_messages {

KELVO_FIELDS(ItemPushItem, id, category_id, content_hash_hex, payload, deleted);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ItemPushItem, content_hash_hex);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ItemPushItem, payload);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ItemPushItem, deleted);
KELVO_FIELDS(ItemPushBatchRequest, device_id, key_version, items);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ItemPushBatchRequest, key_version);

namespace {

// A pull page is the largest body the service sends, so it is read straight
// into records over the cursor rather than through a tree of the whole page.
// The rules stay those of every body: a repeated key anywhere refuses it,
// unknown keys are ignored (read, so their repeated keys count too),
// nesting is bounded, null is an absent optional.
constexpr int kPullPageMaxDepth = 65;  // as strict_json: 64 levels below the page

// Calls `on_key(key, first)` for each member; a key given twice fails.
template <class OnKey>
void each_unique_member(JsonCursor& cursor, OnKey&& on_key) {
  if (cursor.peek() != '{') cursor.fail_type("an object");
  std::vector<std::string> seen;
  cursor.each_member([&](const std::string& key) {
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      cursor.fail("repeated member \"" + key + "\"");
    seen.push_back(key);
    on_key(key);
  });
}

void read_unknown(JsonCursor& cursor) { static_cast<void>(cursor.read_value(true)); }

std::optional<std::string> read_optional_text(JsonCursor& cursor) {
  if (cursor.take_null()) return std::nullopt;
  return cursor.read_string();
}

std::int64_t read_int64(JsonCursor& cursor) { return cursor.read_i64(INT64_MIN, INT64_MAX, "i64"); }

ItemRecord read_record(JsonCursor& cursor) {
  ItemRecord record;
  bool id = false, category = false, version = false, deleted = false;
  each_unique_member(cursor, [&](const std::string& key) {
    if (key == "id") {
      record.id = cursor.read_string();
      id = true;
    } else if (key == "categoryId") {
      record.category_id = cursor.read_string();
      category = true;
    } else if (key == "payload") {
      record.payload = read_optional_text(cursor);
    } else if (key == "contentHashHex") {
      record.content_hash_hex = read_optional_text(cursor);
    } else if (key == "version") {
      record.version = read_int64(cursor);
      version = true;
    } else if (key == "deleted") {
      record.deleted = cursor.read_bool();
      deleted = true;
    } else if (key == "deletedAtIso") {
      record.deleted_at_iso = read_optional_text(cursor);
    } else if (key == "updatedAtIso") {
      record.updated_at_iso = read_optional_text(cursor);
    } else {
      read_unknown(cursor);
    }
  });
  if (!id) cursor.fail("missing field `id`");
  if (!category) cursor.fail("missing field `categoryId`");
  if (!version) cursor.fail("missing field `version`");
  if (!deleted) cursor.fail("missing field `deleted`");
  return record;
}

ItemPullPage read_page(JsonCursor& cursor) {
  ItemPullPage page;
  bool items = false, has_more = false, server_version = false;
  each_unique_member(cursor, [&](const std::string& key) {
    if (key == "items") {
      if (cursor.peek() != '[') cursor.fail_type("an array");
      cursor.each_element([&] { page.items.push_back(read_record(cursor)); });
      items = true;
    } else if (key == "hasMore") {
      page.has_more = cursor.read_bool();
      has_more = true;
    } else if (key == "serverVersion") {
      page.server_version = read_int64(cursor);
      server_version = true;
    } else {
      read_unknown(cursor);
    }
  });
  if (!items) cursor.fail("missing field `items`");
  if (!has_more) cursor.fail("missing field `hasMore`");
  if (!server_version) cursor.fail("missing field `serverVersion`");
  return page;
}

std::string element_where(const strict_json::Body& body, std::string_view key, std::size_t i) {
  return body.where() + "." + std::string(key) + "[" + std::to_string(i) + "]";
}

}  // namespace

std::string to_json_text(const ItemPushBatchRequest& request) {
  kelvo::Json out;
  fields::write(out, request);
  return kelvo::dump_lossy(out);
}

// Kept by hand: the count sits in a nested object that no member stands for.
kelvo::Json to_json(const ResetResponse& response) {
  kelvo::Json deleted;
  deleted["items"] = response.deleted_items;
  kelvo::Json out;
  out["deleted"] = std::move(deleted);
  return out;
}

Expected<ItemPushBatchResponse, std::string> read_push_batch_response(std::string_view body) {
  return read_body(body, "push reply", [](const strict_json::Body& b) {
    ItemPushBatchResponse out;
    const auto& items = b.array("items");
    out.items.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const strict_json::Body item(items[i], element_where(b, "items", i));
      out.items.push_back({item.text("id"), item.int64("version")});
    }
    out.server_version = b.int64("serverVersion");
    return out;
  });
}

Expected<ItemPullPage, std::string> read_pull_page(std::string_view body) {
  constexpr std::string_view kName = "pull page";
  if (!utf8::is_valid(body)) return Unexpected(std::string(kName) + ": not valid UTF-8");
  try {
    JsonCursor cursor(body, true, kPullPageMaxDepth);
    auto page = read_page(cursor);
    cursor.expect_end();
    return page;
  } catch (const JsonReadFailure& e) {
    std::string where = e.path.empty() ? std::string(kName) : std::string(kName) + "." + e.path;
    return Unexpected(where + ": " + e.what());
  }
}

Expected<ResetResponse, std::string> read_reset_response(std::string_view body) {
  return read_body(body, "reset reply", [](const strict_json::Body& b) {
    ResetResponse out;
    if (auto deleted = b.optional_object("deleted"))
      out.deleted_items = deleted->optional_uint64("items").value_or(0);
    return out;
  });
}

}  // namespace kelvo::sync_messages
