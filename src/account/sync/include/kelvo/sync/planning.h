#pragma once
// The pure decisions of a sync round: what to upload and in which batches,
// what of a pulled page to apply, and the status view of the journal.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/cloud_sync_state.h"
#include "kelvo/sync_messages/item_messages.h"

namespace kelvo::sync {

using storage::cloud_sync_state::CursorState;
using storage::cloud_sync_state::ItemJournalEntry;
using Hash = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxContentBytes = 2'097'152;
inline constexpr std::size_t kMaxBatchItems = 500;
inline constexpr std::size_t kMaxBatchBytes = 4'194'304;

struct LocalItemSource {
  std::string item_id;
  std::string category_id;
  std::string content;
  bool is_tombstone = false;
};

namespace upload {
struct Push {
  std::string item_id;
  std::string category_id;
  std::string payload;
  Hash content_hash;
};
struct PushTombstone {
  std::string item_id;
  std::string category_id;
};
struct Skip {
  std::string item_id;
};
struct Oversized {
  std::string item_id;
  std::string category_id;
  std::uint64_t size = 0;
};
}  // namespace upload
using UploadDecision =
    std::variant<upload::Push, upload::PushTombstone, upload::Skip, upload::Oversized>;

namespace download {
struct Apply {
  std::string item_id;
  std::string category_id;
  std::string payload;
  Hash content_hash;
  std::int64_t version = 0;
};
struct ApplyTombstone {
  std::string item_id;
  std::string category_id;
  std::int64_t version = 0;
};
struct Skip {
  std::string item_id;
};
}  // namespace download
using DownloadDecision = std::variant<download::Apply, download::ApplyTombstone, download::Skip>;

struct MergeReport {
  std::vector<DownloadDecision> decisions;
  std::vector<std::string> lww_warnings;
};

struct SyncStatus {
  std::int64_t cursor = 0;
  std::string device_id;
  std::optional<std::string> last_full_sync_at_iso;
  std::uint64_t dirty_count = 0;
  std::uint64_t pending_tombstone_count = 0;
};
// {"cursor", "deviceId", "lastFullSyncAtIso" (null when none), "dirtyCount",
// "pendingTombstoneCount"}
void to_json(kelvo::Json& out, const SyncStatus& status);

using JournalIndex = std::unordered_map<std::string_view, const ItemJournalEntry*>;
// Views into `rows`, which must outlive it.
JournalIndex index_journal(std::span<const ItemJournalEntry> rows);

Hash compute_content_hash(std::string_view bytes);
std::string bytes_to_hex(std::span<const std::uint8_t> bytes);
// 64 hexadecimal digits of either case; nothing otherwise.
std::optional<Hash> hex_to_hash(std::string_view text);

std::vector<UploadDecision> decide_uploads(std::span<const LocalItemSource> items,
                                           std::span<const ItemJournalEntry> journal);
// The same decisions, taking the items' ids and contents instead of copying them.
std::vector<UploadDecision> decide_uploads(std::vector<LocalItemSource>&& items,
                                           std::span<const ItemJournalEntry> journal);
std::vector<std::vector<sync_messages::ItemPushItem>> chunk_for_upload(
    std::vector<UploadDecision> decisions);
// `records` carry plaintext payloads.
MergeReport merge_pull(std::span<const sync_messages::ItemRecord> records,
                       const JournalIndex& journal);
SyncStatus build_sync_status(const CursorState& cursor, std::uint64_t dirty_count,
                             std::uint64_t pending_tombstone_count);
// "2025-03-04T05:06:07.089Z"; floor division, proleptic Gregorian, years of 4+ digits.
std::string format_iso_millis(std::int64_t unix_ms);

}  // namespace kelvo::sync
