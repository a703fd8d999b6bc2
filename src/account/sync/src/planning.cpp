/*
 * Makes the decisions of a sync round from data handed in, without touching storage or the
 * network. For the upload, `decide_uploads` hashes each local item, compares it with the hash last
 * uploaded according to the journal, and `chunk_for_upload` packs the resulting pushes and
 * tombstones into batches. For the download, `merge_pull` weighs each pulled record against the
 * row found through `index_journal`, by version, hash and the row's dirty and tombstone flags.
 * Both journal indexes hold pointers into the caller's rows, so those rows must stay put while an
 * index is in use. The rest turns hashes into hex and back and builds the status with its ISO
 * time.
 */
#include "kelvo/sync/planning.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace kelvo::sync {

namespace {

// A missing stored hash, or one of another length, counts as different, so the caller goes on to
// upload or apply instead of skipping.
bool same_hash(const std::optional<std::vector<std::uint8_t>>& stored, const Hash& hash) {
  return stored && stored->size() == hash.size() &&
         std::equal(stored->begin(), stored->end(), hash.begin());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// C++ division rounds toward zero, which would put times before 1970 in the wrong second or day.
// For -1 and 1000, `a / b` is 0 with remainder -1; the signs differ, so the result becomes -1. `b`
// must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date.
CivilDate civil_from_days(std::int64_t z) {
  // Moves the origin to 0000-03-01. With years starting in March, the leap day falls at the end of
  // a year and needs no special case. Day 0 becomes 719468, which gives era 4 and day 135080
  // within it.
  z += 719468;
  // The Gregorian calendar repeats every 400 years, or 146097 days. Rounding down keeps `doe`
  // within 0 to 146096 for negative days too, so the cast to unsigned holds.
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  // Takes the leap days out before dividing by 365, so the last day of a leap year does not spill
  // into the next. For `doe` 135080 this is 134991 / 365 = 369, so `y` is 1969.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each run of five from there has 153 days. Day-of-year 306
  // gives `mp` 10 and day 1, which is January 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year:
  // 1969 becomes 1970 in the example.
  return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

KELVO_FIELDS(SyncStatus, cursor, device_id, last_full_sync_at_iso, dirty_count,
             pending_tombstone_count);
KELVO_FIELDS_TO_JSON(SyncStatus);

// The map points into `rows`, so it must not outlive them. When two rows share an id, the later
// one replaces the earlier.
JournalIndex index_journal(std::span<const ItemJournalEntry> rows) {
  JournalIndex index;
  index.reserve(rows.size());
  for (const auto& row : rows) index[row.item_id] = &row;
  return index;
}

// Yields a hash even if the fetch or the digest call fails, by falling back to the one-shot
// function. The fetched algorithm is kept for the life of the process and shared by all calls.
Hash compute_content_hash(std::string_view bytes) {
  // Fetched once: the one-shot SHA256() looks the algorithm up by name on every call.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Hash out;
  if (sha256 == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), out.data(), nullptr, sha256, nullptr) != 1)
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

// Writes two lowercase digits per byte, high half first: 0x4f becomes "4f".
std::string bytes_to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// Takes exactly 64 digits in either case, and one bad character refuses the whole text. The length
// check also keeps the reads at `2 * i + 1` within bounds.
std::optional<Hash> hex_to_hash(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Hash out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

namespace {

// The journal by item id for one planning pass: open addressing over one array,
// so a lookup among 100,000 rows touches a slot and its row, not a chain of
// nodes. A later row with the same id wins, as in `index_journal`.
class UploadJournalIndex {
 public:
  explicit UploadJournalIndex(std::span<const ItemJournalEntry> rows) {
    // The table is a power of two, so a mask can replace the modulo, and at least twice the row
    // count, so half the slots or more stay empty. 100 rows get 256 slots; an empty journal still
    // gets 16.
    std::size_t size = 16;
    while (size < rows.size() * 2) size <<= 1;
    slots_.resize(size);
    mask_ = size - 1;
    for (const auto& row : rows) {
      const std::size_t hash = std::hash<std::string_view>{}(row.item_id);
      std::size_t i = hash & mask_;
      while (slots_[i].row != nullptr && !holds(slots_[i], hash, row.item_id)) i = (i + 1) & mask_;
      // The probe stopped at an empty slot or at one with the same id; overwriting the latter is
      // what lets the later row win.
      slots_[i] = {hash, &row};
    }
  }

  const ItemJournalEntry* find(std::string_view item_id) const {
    const std::size_t hash = std::hash<std::string_view>{}(item_id);
    // The loop has no bound of its own: it ends because the table keeps empty slots. Filling it
    // completely would make a lookup for an unknown id spin forever.
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.row == nullptr) return nullptr;
      if (holds(slot, hash, item_id)) return slot.row;
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    const ItemJournalEntry* row = nullptr;
  };
  // Compares the full hash first, so ids are compared as text just when the hashes agree. The slot
  // must be occupied, since `row` is dereferenced; both callers test for null before.
  static bool holds(const Slot& slot, std::size_t hash, std::string_view item_id) {
    return slot.hash == hash && slot.row->item_id == item_id;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// `Item` is a const source when the caller keeps its items, a source to move from otherwise.
template <class Item>
std::vector<UploadDecision> decide_uploads_of(std::span<Item> items,
                                              std::span<const ItemJournalEntry> journal) {
  constexpr bool kTakes = !std::is_const_v<Item>;
  // Hands on a field by move or as const, depending on `Item`. In the moving case an item's text
  // is gone once its decision is built, so anything read from it must be read before that.
  const auto pass = [](auto& text) -> decltype(auto) {
    if constexpr (kTakes)
      return std::move(text);
    else
      return std::as_const(text);
  };
  const UploadJournalIndex index(journal);
  // The journal's tombstones that no offered item names are sent too; there are few.
  std::unordered_set<std::string_view> unnamed_tombstones;
  for (const auto& row : journal)
    if (row.is_tombstone) unnamed_tombstones.insert(row.item_id);
  std::vector<UploadDecision> out;
  out.reserve(items.size());
  for (auto& item : items) {
    // An id that the caller offers is decided by the offered item, even when the journal holds a
    // tombstone for it, so it is not sent a second time below.
    if (!unnamed_tombstones.empty()) unnamed_tombstones.erase(item.item_id);
    if (item.is_tombstone) {
      out.emplace_back(upload::PushTombstone{pass(item.item_id), pass(item.category_id)});
      continue;
    }
    // Tested before hashing, so oversized content costs no digest. Content of exactly
    // `kMaxContentBytes` still passes.
    if (item.content.size() > kMaxContentBytes) {
      out.emplace_back(
          upload::Oversized{pass(item.item_id), pass(item.category_id), item.content.size()});
      continue;
    }
    const Hash hash = compute_content_hash(item.content);
    const ItemJournalEntry* row = index.find(item.item_id);
    // An item without a row, or whose row has no uploaded hash, is pushed. The row's dirty flag
    // plays no part: equal content is skipped either way.
    if (row != nullptr && same_hash(row->last_uploaded_hash, hash)) {
      out.emplace_back(upload::Skip{pass(item.item_id)});
      continue;
    }
    out.emplace_back(
        upload::Push{pass(item.item_id), pass(item.category_id), pass(item.content), hash});
  }
  // Walks the journal and not the set, so these tombstones come out in journal order instead of
  // the set's unspecified order.
  for (const auto& row : journal) {
    if (row.is_tombstone && unnamed_tombstones.contains(row.item_id))
      out.emplace_back(upload::PushTombstone{row.item_id, row.category_id});
  }
  return out;
}

}  // namespace

std::vector<UploadDecision> decide_uploads(std::span<const LocalItemSource> items,
                                           std::span<const ItemJournalEntry> journal) {
  return decide_uploads_of(items, journal);
}

// Moves ids and contents out of `items`, which spares copying the payloads; the caller must not
// read the items afterwards. The overload above copies and leaves them whole.
std::vector<UploadDecision> decide_uploads(std::vector<LocalItemSource>&& items,
                                           std::span<const ItemJournalEntry> journal) {
  return decide_uploads_of(std::span<LocalItemSource>(items), journal);
}

// Keeps the order of the decisions and drops `Skip` and `Oversized`, so the caller must report
// those before handing the decisions over.
std::vector<std::vector<sync_messages::ItemPushItem>> chunk_for_upload(
    std::vector<UploadDecision> decisions) {
  std::vector<std::vector<sync_messages::ItemPushItem>> batches;
  std::vector<sync_messages::ItemPushItem> current;
  std::size_t bytes = 0;
  auto add = [&](sync_messages::ItemPushItem item) {
    const std::size_t size = item.payload ? item.payload->size() : 0;
    // Caps the sum at the largest value instead of letting it wrap, since a wrapped total would
    // look small enough for the current batch.
    const std::size_t total = size > std::numeric_limits<std::size_t>::max() - bytes
                                  ? std::numeric_limits<std::size_t>::max()
                                  : bytes + size;
    // The batch is closed before the item that would exceed a limit. The emptiness test lets a
    // payload larger than `kMaxBatchBytes` travel alone instead of producing an empty batch first.
    if (!current.empty() && (current.size() >= kMaxBatchItems || total > kMaxBatchBytes)) {
      batches.push_back(std::move(current));
      // A moved-from vector has unspecified contents, so it is cleared before reuse.
      current.clear();
      bytes = 0;
    }
    bytes += size;
    current.push_back(std::move(item));
  };
  for (auto& decision : decisions) {
    if (auto* push = std::get_if<upload::Push>(&decision)) {
      add({std::move(push->item_id), std::move(push->category_id), bytes_to_hex(push->content_hash),
           std::move(push->payload), std::nullopt});
    } else if (auto* tombstone = std::get_if<upload::PushTombstone>(&decision)) {
      add({std::move(tombstone->item_id), std::move(tombstone->category_id), std::nullopt,
           std::nullopt, true});
    }
  }
  if (!current.empty()) batches.push_back(std::move(current));
  return batches;
}

// Gives exactly one decision per record, in the order of the records. A warning names an id where
// a local change and the server's version compete.
MergeReport merge_pull(std::span<const sync_messages::ItemRecord> records,
                       const JournalIndex& journal) {
  MergeReport report;
  report.decisions.reserve(records.size());
  for (const auto& record : records) {
    const auto found = journal.find(record.id);
    const ItemJournalEntry* row = found == journal.end() ? nullptr : found->second;
    // A missing row or version counts as the lowest possible number, so practically any server
    // version is newer.
    const std::int64_t jv = row && row->server_version ? *row->server_version
                                                       : std::numeric_limits<std::int64_t>::min();
    if (record.deleted) {
      // A deletion already known is not applied again: with a tombstone at version 7, a deletion
      // at 7 is skipped and one at 8 is applied.
      if (row && row->is_tombstone && jv >= record.version) {
        report.decisions.emplace_back(download::Skip{record.id});
        continue;
      }
      if (row && row->is_dirty) report.lww_warnings.push_back(record.id);
      report.decisions.emplace_back(
          download::ApplyTombstone{record.id, record.category_id, record.version});
      continue;
    }
    const auto hash =
        record.content_hash_hex ? hex_to_hash(*record.content_hash_hex) : std::nullopt;
    // Without a readable hash and a payload there is nothing to apply or to record in the journal,
    // so the record is passed over.
    if (!hash || !record.payload) {
      report.decisions.emplace_back(download::Skip{record.id});
      continue;
    }
    if (row == nullptr) {
      report.decisions.emplace_back(
          download::Apply{record.id, record.category_id, *record.payload, *hash, record.version});
      continue;
    }
    // A local deletion not yet uploaded stands against pulled content; the warning is added when
    // the server's version is newer.
    if (row->is_tombstone && row->is_dirty) {
      if (record.version > jv) report.lww_warnings.push_back(record.id);
      report.decisions.emplace_back(download::Skip{record.id});
      continue;
    }
    // With the journal at version 5, a record at 4 is skipped, one at 5 is skipped if its hash
    // matches and applied if it differs, and one at 6 is applied.
    if (record.version < jv ||
        (record.version == jv && same_hash(row->last_uploaded_hash, *hash))) {
      report.decisions.emplace_back(download::Skip{record.id});
      continue;
    }
    // The row has local changes that the newer server content is about to replace.
    if (record.version > jv && row->is_dirty) report.lww_warnings.push_back(record.id);
    report.decisions.emplace_back(
        download::Apply{record.id, record.category_id, *record.payload, *hash, record.version});
  }
  return report;
}

SyncStatus build_sync_status(const CursorState& cursor, std::uint64_t dirty_count,
                             std::uint64_t pending_tombstone_count) {
  SyncStatus status;
  status.cursor = cursor.cursor;
  status.device_id = cursor.device_id;
  if (cursor.last_full_sync_at_ms)
    status.last_full_sync_at_iso = format_iso_millis(*cursor.last_full_sync_at_ms);
  status.dirty_count = dirty_count;
  status.pending_tombstone_count = pending_tombstone_count;
  return status;
}

// Rounding down keeps the parts positive before 1970. For -1, `seconds` is -1, `millis` 999,
// `days` -1 and `in_day` 86399, which gives 1969-12-31T23:59:59.999Z.
std::string format_iso_millis(std::int64_t unix_ms) {
  const std::int64_t seconds = floor_div(unix_ms, 1000);
  const auto millis = static_cast<unsigned>(unix_ms - seconds * 1000);
  const std::int64_t days = floor_div(seconds, 86400);
  const auto in_day = static_cast<unsigned>(seconds - days * 86400);
  const CivilDate date = civil_from_days(days);
  char year[32];
  // The sign is written separately because the width in `%04lld` counts it: -5 would come out as
  // -005 instead of -0005.
  if (date.year < 0) {
    std::snprintf(year, sizeof year, "-%04lld", static_cast<long long>(-date.year));
  } else {
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  }
  char rest[48];
  std::snprintf(rest, sizeof rest, "-%02u-%02uT%02u:%02u:%02u.%03uZ", date.month, date.day,
                in_day / 3600, in_day / 60 % 60, in_day % 60, millis);
  return std::string(year) + rest;
}

}  // namespace kelvo::sync
