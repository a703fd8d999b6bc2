#include "kelvo/sync_messages/item_messages.h"

#include <algorithm>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/fields.h"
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
constexpr int kPullPageMaxDepth = 65;  // as every body: 64 levels below the page
constexpr fields::Options kPullPageOptions{.unknown_keys = fields::UnknownKeys::Skip,
                                           .refuse_repeats_in_skipped = true};

std::vector<ItemRecord> read_items(JsonCursor& cursor, const fields::Options& options) {
  if (cursor.peek() != '[') cursor.fail_type("an array");
  std::vector<ItemRecord> items;
  cursor.each_element([&] {
    if (cursor.peek() != '{') cursor.fail_type("an object");
    fields::read_at(cursor, options, items.emplace_back());
  });
  return items;
}

}  // namespace

KELVO_FIELDS(ItemRecord, id, category_id, payload, content_hash_hex, version, deleted,
             deleted_at_iso, updated_at_iso);
KELVO_FIELDS(ItemPullPage, items, has_more, server_version);
KELVO_FIELD_READER(ItemPullPage, items, read_items);
KELVO_FIELDS(ItemPushAssignment, id, version);
KELVO_FIELDS(ItemPushBatchResponse, items, server_version);

namespace {

// The reset answer as sent: {"deleted":{"items":n}}, either level may be absent.
struct ResetCounts {
  std::optional<std::uint64_t> items;
};
KELVO_FIELDS(ResetCounts, items);

struct ResetReply {
  std::optional<ResetCounts> deleted;
};
KELVO_FIELDS(ResetReply, deleted);

// The reader's "duplicate field `x`" in the words of every other body.
std::string body_wording(std::string message) {
  constexpr std::string_view kRepeat = "duplicate field `";
  if (message.starts_with(kRepeat) && message.ends_with('`'))
    return "repeated member \"" +
           message.substr(kRepeat.size(), message.size() - kRepeat.size() - 1) + "\"";
  return message;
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
  return read_reply<ItemPushBatchResponse>(body, "push reply");
}

Expected<ItemPullPage, std::string> read_pull_page(std::string_view body) {
  constexpr std::string_view kName = "pull page";
  if (!utf8::is_valid(body)) return Unexpected(std::string(kName) + ": not valid UTF-8");
  try {
    JsonCursor cursor(body, true, kPullPageMaxDepth);
    if (cursor.peek() != '{') cursor.fail_type("an object");
    ItemPullPage page;
    fields::read_at(cursor, kPullPageOptions, page);
    cursor.expect_end();
    return page;
  } catch (const JsonReadFailure& e) {
    std::string where = e.path.empty() ? std::string(kName) : std::string(kName) + "." + e.path;
    return Unexpected(where + ": " + body_wording(e.message) + " at line " +
                      std::to_string(e.line) + " column " + std::to_string(e.column));
  }
}

Expected<ResetResponse, std::string> read_reset_response(std::string_view body) {
  auto reply = read_reply<ResetReply>(body, "reset reply");
  if (!reply) return Unexpected(std::move(reply).error());
  return ResetResponse{reply->deleted ? reply->deleted->items.value_or(0) : 0};
}

}  // namespace kelvo::sync_messages
