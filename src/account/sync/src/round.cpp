/*
 * Runs one sync round: it pulls pages until the server has no more, then uploads what the local
 * items still need. Each page is decrypted, merged with the journal and committed together with
 * its cursor before the next is requested. The push phase reads the journal after those commits
 * and drops uploads of items the pull has just applied, then encrypts, batches and sends the rest,
 * recording each accepted batch before the next. Storage work goes through `await_blocking`, while
 * the network calls are awaited directly. Once a page is committed, an error no longer discards
 * the report but is returned inside it. The JSON functions read the caller's items and write the
 * report.
 */
#include "kelvo/sync/round.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::sync {

namespace {

namespace journal = storage::cloud_sync_state;
namespace messages = sync_messages;
using storage::Connection;

void info(const std::string& text) { log_info("kelvo::sync", text); }

// A wall clock set before 1970 gives 0 instead of a negative time.
std::int64_t now_ms(const Clock& clock) { return std::max<std::int64_t>(0, clock.wall_millis()); }

// Tells errors that would meet the next batch as well, such as a lost network or a used-up quota,
// from those that concern just the batch at hand. The former end the push phase; the latter let it
// go on.
bool stops_push(const AppError& error) {
  switch (error.variant()) {
    case AppError::Variant::Network:
    case AppError::Variant::Auth:
    case AppError::Variant::SyncQuotaExceeded:
    case AppError::Variant::SyncRateLimited:
    case AppError::Variant::SyncServerUnavailable:
      return true;
    default:
      return false;
  }
}

kelvo::Json texts(const std::vector<std::string>& values) {
  kelvo::Json out = kelvo::Json::array();
  for (const auto& v : values) out.push_back(v);
  return out;
}

// What merging one page gives the round: its journal records, the cursor
// after it, and the ids whose stored hash before the pull matters for the push.
struct PageOutcome {
  MergeReport merge;
  std::vector<journal::PulledRecord> records;
  // Absence has two meanings here: an id without an entry had no journal row, while an entry
  // without a value had a row with no uploaded hash.
  std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>> hash_before;
  std::int64_t cursor = 0;
  bool more = false;
};

// Reads the rows, merges and commits on one connection. An error at any step returns no outcome,
// so the round does not count the page as applied.
Expected<PageOutcome, AppError> merge_and_commit(const storage::DataStore& data,
                                                 const messages::ItemPullPage& page,
                                                 const std::unordered_set<std::string>& plaintext,
                                                 std::int64_t cursor, std::int64_t max_version,
                                                 bool page_more, std::int64_t now) {
  return storage::on_connection(
      data, [&](Connection& c) -> Expected<PageOutcome, storage::StorageError> {
        std::vector<std::string> ids;
        ids.reserve(page.items.size());
        for (const auto& record : page.items) ids.push_back(record.id);
        auto rows = journal::get_by_ids(c, ids);
        if (!rows) return Unexpected(std::move(rows).error());
        PageOutcome out;
        out.merge = merge_pull(page.items, index_journal(*rows));
        // Copied before the commit below, which may replace these hashes; the push phase needs the
        // old ones to tell whether the local item was edited.
        for (const auto& row : *rows) out.hash_before.emplace(row.item_id, row.last_uploaded_hash);
        // Skipped records get no journal entry, yet the cursor still moves past them.
        for (const auto& decision : out.merge.decisions) {
          if (const auto* apply = std::get_if<download::Apply>(&decision)) {
            out.records.push_back(
                {apply->item_id, apply->category_id,
                 std::vector<std::uint8_t>(apply->content_hash.begin(), apply->content_hash.end()),
                 apply->version, false, plaintext.contains(apply->item_id)});
          } else if (const auto* gone = std::get_if<download::ApplyTombstone>(&decision)) {
            out.records.push_back(
                {gone->item_id, gone->category_id, std::nullopt, gone->version, true});
          }
        }
        out.more = page_more;
        // While more pages follow, the cursor may go no further than the versions seen, or the
        // records in between would be missed. With a cursor of 10, a page reaching 40 and a server
        // version of 90, it becomes 40 if more follows and 90 if not. The maximum keeps the last
        // page from moving it back.
        out.cursor = out.more ? max_version : std::max(cursor, page.server_version);
        if (auto committed = journal::commit_pull_page(c, out.records, out.cursor, now); !committed)
          return Unexpected(std::move(committed).error());
        return out;
      });
}

struct PushPlan {
  std::vector<journal::ItemJournalEntry> rows;
  std::string device_id;
};

// The synced tombstones are cleared before the rows are read, since `decide_uploads` would
// otherwise send every one that is left again.
Expected<PushPlan, AppError> prepare_push(const storage::DataStore& data) {
  return storage::on_connection(data,
                                [](Connection& c) -> Expected<PushPlan, storage::StorageError> {
                                  if (auto cleared = journal::clear_synced_tombstones(c); !cleared)
                                    return Unexpected(std::move(cleared).error());
                                  auto rows = journal::get_all(c);
                                  if (!rows) return Unexpected(std::move(rows).error());
                                  auto device = journal::device_id(c);
                                  if (!device) return Unexpected(std::move(device).error());
                                  return PushPlan{std::move(*rows), std::move(*device)};
                                });
}

}  // namespace

auth::ApiResult<messages::ItemPullPage> ApiSyncClient::pull_items_since(std::string token,
                                                                        std::int64_t since,
                                                                        std::uint32_t limit) const {
  return client_.pull_items_since(std::move(token), since, limit);
}

auth::ApiResult<messages::ItemPushBatchResponse> ApiSyncClient::push_items_batch(
    std::string token, messages::ItemPushBatchRequest request) const {
  return client_.push_items_batch(std::move(token), std::move(request));
}

// Kept by hand: the push failure is written in a shorter form than an error's own.
kelvo::Json to_json(const SyncRunReport& report) {
  kelvo::Json out;
  out["uploaded"] = texts(report.uploaded);
  out["skipped"] = texts(report.skipped);
  auto& failed = out["failed"] = kelvo::Json::array();
  for (const auto& f : report.failed) {
    kelvo::Json item;
    item["itemId"] = f.item_id;
    item["reason"] = f.reason;
    failed.push_back(std::move(item));
  }
  out["appliedFromPull"] = texts(report.applied_from_pull);
  auto& applied = out["appliedRecords"] = kelvo::Json::array();
  for (const auto& r : report.applied_records) {
    kelvo::Json item;
    item["itemId"] = r.item_id;
    item["categoryId"] = r.category_id;
    // A deletion has no content and is written as an explicit null, so the key is present in each
    // record.
    item["content"] = r.content ? kelvo::Json(*r.content) : kelvo::Json(nullptr);
    item["deleted"] = r.deleted;
    applied.push_back(std::move(item));
  }
  out["lwwWarnings"] = texts(report.lww_warnings);
  out["serverVersion"] = report.server_version;
  if (report.push_failure) {
    kelvo::Json failure;
    failure["kind"] = std::string(report.push_failure->kind());
    failure["message"] = report.push_failure->message();
    auto& context = failure["context"] = kelvo::Json::object();
    for (const auto& [key, value] : report.push_failure->context()) context[key] = value;
    out["pushFailure"] = std::move(failure);
  } else {
    // Written as null so a reader can tell success from failure without testing for the key.
    out["pushFailure"] = nullptr;
  }
  return out;
}

// Each source is either an object or an array of three or four values in the order of the keys
// below. One bad entry refuses the whole list, with its index in the message. `["a", "notes",
// "text"]` gives an item that is not a tombstone.
Expected<std::vector<LocalItemSource>, AppError> parse_sources(const kelvo::Json& sources) {
  auto refuse = [](std::size_t i, std::string_view why) {
    return Unexpected(
        AppError::validation("sources[" + std::to_string(i) + "]: " + std::string(why)));
  };
  if (!sources.is_array()) return Unexpected(AppError::validation("sources: expected an array"));
  std::vector<LocalItemSource> out;
  out.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& item = sources[i];
    // Both forms are brought down to pointers into `sources`, so the checks below are written
    // once. Null marks a field that was not given.
    const kelvo::Json* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    if (item.is_object()) {
      const char* keys[4] = {"itemId", "categoryId", "content", "isTombstone"};
      for (int k = 0; k < 4; ++k)
        if (auto found = item.find(keys[k]); found != item.end()) fields[k] = &*found;
    } else if (item.is_array() && (item.size() == 3 || item.size() == 4)) {
      for (std::size_t k = 0; k < item.size(); ++k) fields[k] = &item[k];
    } else {
      return refuse(i, "expected an object");
    }
    // All three are required even for a tombstone, whose content is not used for the upload.
    for (int k = 0; k < 3; ++k)
      if (fields[k] == nullptr || !fields[k]->is_string())
        return refuse(i, "itemId, categoryId and content must be strings");
    // Leaving the flag out means false, but an explicit null is refused because it is not a
    // boolean.
    if (fields[3] != nullptr && !fields[3]->is_boolean())
      return refuse(i, "isTombstone must be a boolean");
    out.push_back({fields[0]->get<std::string>(), fields[1]->get<std::string>(),
                   fields[2]->get<std::string>(), fields[3] != nullptr && fields[3]->get<bool>()});
  }
  return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// `mode` is a reference, so the caller must keep it alive until the coroutine ends; the context
// and the sources are the coroutine's own. The blocking lambdas may refer to locals because the
// coroutine waits for each of them.
auth::ApiResult<SyncRunReport> sync_run_inner(RoundContext context,
                                              std::vector<LocalItemSource> sources,
                                              const e2ee::E2eeMode& mode) {
  // Refused before the first pull, so a locked account leaves the journal and cursor as they were.
  if (e2ee::is_locked(mode)) co_return Unexpected(AppError::sync_e2ee_locked());
  const bool unlocked = std::holds_alternative<e2ee::Unlocked>(mode);
  SyncRunReport report;
  auto reading = host::await_blocking(context.blocking, [&] {
    return storage::on_connection(*context.data,
                                  [](Connection& c) { return journal::get_cursor(c); });
  });
  auto start = co_await std::move(reading);
  if (!start) co_return Unexpected(std::move(start).error());
  std::int64_t cursor = start->cursor;
  bool committed = false;
  // Ids this round's pull applied, with the hash their row held before.
  std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>> applied_before;
  // Of those, the ones it brought content for (not a deletion).
  std::unordered_set<std::string> applied_live;

  // Decides how a failure leaves the round. Before the first commit nothing has changed and the
  // plain error is returned. After it, the caller must still learn which records were applied, so
  // the report goes out with the error in `push_failure`, even when it was a later pull that
  // failed.
  auto end_with = [&](AppError error) -> Expected<SyncRunReport, AppError> {
    if (!committed) return Unexpected(std::move(error));
    report.server_version = cursor;
    report.push_failure = std::move(error);
    return std::move(report);
  };

  for (;;) {
    auto pulling = context.client.pull_items_since(context.token, cursor, kPullPageLimit);
    auto page = co_await std::move(pulling);
    if (!page) co_return end_with(std::move(page).error());
    std::int64_t max_version = std::numeric_limits<std::int64_t>::min();
    std::unordered_set<std::string> plaintext;
    for (const auto& record : page->items) {
      max_version = std::max(max_version, record.version);
      // Must be noted before decryption, after which the prefix no longer tells which payloads
      // arrived unencrypted.
      if (unlocked && record.payload &&
          !record.payload->starts_with(storage::crypto::cipher::kPrefix))
        plaintext.insert(record.id);
    }
    // `has_more` alone is not trusted to continue: the page must also hold items and reach beyond
    // the cursor. Otherwise, with the cursor at 40 and a highest version of 40, the same request
    // would be repeated without end.
    const bool more = page->has_more && !page->items.empty() && max_version > cursor;
    auto decrypted = e2ee::decrypt_pull_page(mode, std::move(*page));
    if (!decrypted) co_return end_with(std::move(decrypted).error());
    // A record that cannot be decrypted is reported as failed and does not stop the round.
    for (auto& [id, why] : decrypted->undecryptable)
      report.failed.push_back({id, "not applied: " + why});
    auto merging = host::await_blocking(context.blocking, [&] {
      return merge_and_commit(*context.data, decrypted->page, plaintext, cursor, max_version, more,
                              now_ms(context.clock));
    });
    auto outcome = co_await std::move(merging);
    if (!outcome) co_return end_with(std::move(outcome).error());
    committed = true;
    cursor = std::max(cursor, outcome->cursor);
    for (auto& decision : outcome->merge.decisions) {
      if (auto* apply = std::get_if<download::Apply>(&decision)) {
        auto before = outcome->hash_before.find(apply->item_id);
        // `emplace` keeps the first entry, so if a later page brings the same id again, the hash
        // from before the round stays and not the one an earlier page stored.
        applied_before.emplace(
            apply->item_id, before == outcome->hash_before.end() ? std::nullopt : before->second);
        applied_live.insert(apply->item_id);
        report.applied_from_pull.push_back(apply->item_id);
        report.applied_records.push_back(
            {apply->item_id, apply->category_id, std::move(apply->payload), false});
      } else if (auto* gone = std::get_if<download::ApplyTombstone>(&decision)) {
        // No hash is kept for a deletion, so a local push of this id is dropped below without a
        // further warning.
        applied_before.emplace(gone->item_id, std::nullopt);
        report.applied_from_pull.push_back(gone->item_id);
        report.applied_records.push_back({gone->item_id, gone->category_id, std::nullopt, true});
      }
    }
    for (auto& id : outcome->merge.lww_warnings) report.lww_warnings.push_back(std::move(id));
    if (!outcome->more) break;
  }

  // Runs after the last page is committed, so the rows already hold what the pull changed.
  auto preparing =
      host::await_blocking(context.blocking, [&] { return prepare_push(*context.data); });
  auto plan = co_await std::move(preparing);
  if (!plan) co_return end_with(std::move(plan).error());

  auto decisions = decide_uploads(std::move(sources), plan->rows);
  // The providers take the server's version of what this round pulled: sending
  // the local one too would undo it on the service.
  std::erase_if(decisions, [&](UploadDecision& decision) {
    if (const auto* tombstone = std::get_if<upload::PushTombstone>(&decision)) {
      if (!applied_before.contains(tombstone->item_id)) return false;
      // A local deletion loses to the newer content pulled; a pulled deletion needs none.
      const bool warned = std::find(report.lww_warnings.begin(), report.lww_warnings.end(),
                                    tombstone->item_id) != report.lww_warnings.end();
      // `merge_pull` may have listed the id already; the check keeps it from appearing twice.
      if (applied_live.contains(tombstone->item_id) && !warned)
        report.lww_warnings.push_back(tombstone->item_id);
      return true;
    }
    auto* push = std::get_if<upload::Push>(&decision);
    // `Skip` and `Oversized` stay in the list, because the loop further down turns them into
    // report entries.
    if (push == nullptr) return false;
    const auto pulled = applied_before.find(push->item_id);
    if (pulled == applied_before.end()) return false;
    const auto& before = pulled->second;
    // Compares the local item with what was last uploaded before the pull. If that hash was A and
    // the pull brought B, a local A is merely out of date and is dropped quietly, while a local C
    // was edited and is dropped with a warning.
    const bool edited = !before || before->size() != push->content_hash.size() ||
                        !std::equal(before->begin(), before->end(), push->content_hash.begin());
    if (edited && before) report.lww_warnings.push_back(push->item_id);
    return true;
  });
  // Comes after the filtering, so nothing that will not be sent is encrypted.
  auto encrypted = e2ee::encrypt_decisions(mode, std::move(decisions));
  if (!encrypted) co_return end_with(std::move(encrypted).error());

  // Collected before `chunk_for_upload` consumes the decisions. Tombstones have no entry, which
  // later leaves their stored hash empty.
  std::unordered_map<std::string, Hash> pushed_hashes;
  for (const auto& decision : *encrypted) {
    if (const auto* push = std::get_if<upload::Push>(&decision)) {
      pushed_hashes[push->item_id] = push->content_hash;
    } else if (const auto* tombstone = std::get_if<upload::PushTombstone>(&decision)) {
      info("[sync] push-phase: emitting PushTombstone for id=" + tombstone->item_id +
           " category=" + tombstone->category_id);
    } else if (const auto* skip = std::get_if<upload::Skip>(&decision)) {
      report.skipped.push_back(skip->item_id);
    } else if (const auto* big = std::get_if<upload::Oversized>(&decision)) {
      report.failed.push_back({big->item_id, "oversized: " + std::to_string(big->size) +
                                                 " bytes (cap " + std::to_string(kMaxContentBytes) +
                                                 " bytes)"});
    }
  }
  auto batches = chunk_for_upload(std::move(*encrypted));
  info("[sync] push-phase: " + std::to_string(batches.size()) + " chunk(s) to upload");

  // Stays unset unless the keys are unlocked, so a batch names a key version just when one is in
  // use.
  std::optional<std::uint64_t> key_version;
  if (const auto* keys = std::get_if<e2ee::Unlocked>(&mode))
    key_version = static_cast<std::uint64_t>(keys->key_version);
  for (auto& batch : batches) {
    // The batch is moved into the request, so the ids and categories needed for the report and the
    // journal are copied first.
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::string> categories;
    for (const auto& item : batch) {
      ids.push_back(item.id);
      categories[item.id] = item.category_id;
    }
    messages::ItemPushBatchRequest request{plan->device_id, key_version, std::move(batch)};
    auto pushing = context.client.push_items_batch(context.token, std::move(request));
    auto pushed = co_await std::move(pushing);
    if (!pushed) {
      // The remaining batches are not sent and their items are not listed as failed; the report
      // keeps what was uploaded so far.
      if (stops_push(pushed.error())) {
        report.push_failure = std::move(pushed).error();
        break;
      }
      // Any other error counts against each item of this batch, and the next batch is still tried.
      for (const auto& id : ids) report.failed.push_back({id, pushed.error().message()});
      continue;
    }
    // Recorded before the next batch goes out, so a later failure does not lose the versions
    // already assigned.
    auto recording = host::await_blocking(context.blocking, [&]() -> Expected<void, AppError> {
      return storage::on_connection(
          *context.data, [&](Connection& c) -> Expected<void, storage::StorageError> {
            std::vector<journal::UploadedRecord> records;
            records.reserve(pushed->items.size());
            // Follows the server's answer and not the request, so an item the server gave no
            // version for is neither recorded nor reported as uploaded.
            for (const auto& assignment : pushed->items) {
              const auto category = categories.find(assignment.id);
              const auto hash = pushed_hashes.find(assignment.id);
              std::optional<std::vector<std::uint8_t>> stored;
              if (hash != pushed_hashes.end())
                stored = std::vector<std::uint8_t>(hash->second.begin(), hash->second.end());
              records.push_back({assignment.id,
                                 category == categories.end() ? "" : category->second,
                                 std::move(stored), assignment.version});
            }
            if (auto done = journal::record_uploaded_batch(c, records); !done) return done;
            // Reached after the journal write has succeeded, so `uploaded` names just items whose
            // new version is stored.
            for (const auto& record : records) report.uploaded.push_back(record.item_id);
            return {};
          });
    });
    auto recorded = co_await std::move(recording);
    // At least one page has been committed by now, so this returns the report with the error
    // inside it.
    if (!recorded) co_return end_with(std::move(recorded).error());
  }
  // This is the position the pull reached; versions assigned during the push do not raise it.
  report.server_version = cursor;
  co_return std::move(report);
}
#pragma GCC diagnostic pop

}  // namespace kelvo::sync
