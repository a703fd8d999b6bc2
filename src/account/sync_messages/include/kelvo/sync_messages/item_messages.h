#pragma once
// The bodies that carry synced items between this device and the account
// service: the push batch and its answer, the pulled page, the reset answer.
// Written compact in key order, optional keys left out; read with unknown
// keys ignored and a repeated key, a missing required key or a wrong type
// refusing the whole body (the error text says where).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::sync_messages {

struct ItemPushItem {
  std::string id;
  std::string category_id;
  std::optional<std::string> content_hash_hex;
  std::optional<std::string> payload;
  std::optional<bool> deleted;
};

struct ItemPushBatchRequest {
  std::string device_id;
  std::optional<std::uint64_t> key_version;
  std::vector<ItemPushItem> items;
};

struct ItemPushAssignment {
  std::string id;
  std::int64_t version = 0;
};

struct ItemPushBatchResponse {
  std::vector<ItemPushAssignment> items;
  std::int64_t server_version = 0;
};

struct ItemRecord {
  std::string id;
  std::string category_id;
  std::optional<std::string> payload;
  std::optional<std::string> content_hash_hex;
  std::int64_t version = 0;
  bool deleted = false;
  std::optional<std::string> deleted_at_iso;
  std::optional<std::string> updated_at_iso;
};

struct ItemPullPage {
  std::vector<ItemRecord> items;
  bool has_more = false;
  std::int64_t server_version = 0;
};

struct ResetResponse {
  std::uint64_t deleted_items = 0;
};

std::string to_json_text(const ItemPushBatchRequest& request);
// {"deleted":{"items":n}}
kelvo::Json to_json(const ResetResponse& response);

Expected<ItemPushBatchResponse, std::string> read_push_batch_response(std::string_view body);
Expected<ItemPullPage, std::string> read_pull_page(std::string_view body);
Expected<ResetResponse, std::string> read_reset_response(std::string_view body);

}  // namespace kelvo::sync_messages
