#include "kelvo/sync_messages/item_messages.h"

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "read_body.h"

namespace kelvo::sync_messages {

namespace {

kelvo::Json to_json(const ItemPushItem& item) {
  kelvo::Json out;
  out["id"] = item.id;
  out["categoryId"] = item.category_id;
  if (item.content_hash_hex) out["contentHashHex"] = *item.content_hash_hex;
  if (item.payload) out["payload"] = *item.payload;
  if (item.deleted) out["deleted"] = *item.deleted;
  return out;
}

ItemRecord read_record(const strict_json::Body& body) {
  ItemRecord record;
  record.id = body.text("id");
  record.category_id = body.text("categoryId");
  record.payload = body.optional_text("payload");
  record.content_hash_hex = body.optional_text("contentHashHex");
  record.version = body.int64("version");
  record.deleted = body.boolean("deleted");
  record.deleted_at_iso = body.optional_text("deletedAtIso");
  record.updated_at_iso = body.optional_text("updatedAtIso");
  return record;
}

std::string element_where(const strict_json::Body& body, std::string_view key, std::size_t i) {
  return body.where() + "." + std::string(key) + "[" + std::to_string(i) + "]";
}

}  // namespace

std::string to_json_text(const ItemPushBatchRequest& request) {
  kelvo::Json out;
  out["deviceId"] = request.device_id;
  if (request.key_version) out["keyVersion"] = *request.key_version;
  auto& items = out["items"] = kelvo::Json::array();
  for (const auto& item : request.items) items.push_back(to_json(item));
  return kelvo::dump_lossy(out);
}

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
  return read_body(body, "pull page", [](const strict_json::Body& b) {
    ItemPullPage out;
    const auto& items = b.array("items");
    out.items.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      out.items.push_back(read_record(strict_json::Body(items[i], element_where(b, "items", i))));
    out.has_more = b.boolean("hasMore");
    out.server_version = b.int64("serverVersion");
    return out;
  });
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
