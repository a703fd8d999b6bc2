// The pure decisions of a round and the bodies it reads, by case tables.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <tuple>

#include "kelvo/base/json.h"
#include "kelvo/sync/planning.h"
#include "kelvo/sync_messages/e2ee_messages.h"
#include "kelvo/sync_messages/item_messages.h"

namespace kelvo::sync {
namespace {

using storage::cloud_sync_state::ItemJournalEntry;

// Copies the digest into a vector because a journal row stores its hash as an optional vector;
// upload::Push takes the digest as compute_content_hash returns it.
std::vector<std::uint8_t> hash_of(std::string_view text) {
  const auto h = compute_content_hash(text);
  return {h.begin(), h.end()};
}

// The braces fill ItemJournalEntry by position, so reordering its fields would shift these values,
// and the two adjacent bools could swap without a compile error. A nullopt version means that the
// service has not numbered the item yet.
ItemJournalEntry row(std::string id, std::optional<std::vector<std::uint8_t>> hash,
                     std::optional<std::int64_t> version, bool dirty, bool tombstone) {
  return {std::move(id), "notes", std::move(hash), version, dirty, tombstone};
}

// "push a", "tomb b", "skip c", "big d 2097153"
std::vector<std::string> describe(const std::vector<UploadDecision>& decisions) {
  // A variant holds one alternative at a time, so at most one test matches and the output keeps
  // the order of the decisions. An alternative not tested here would show up as a shorter list.
  std::vector<std::string> out;
  for (const auto& d : decisions) {
    if (const auto* p = std::get_if<upload::Push>(&d)) out.push_back("push " + p->item_id);
    if (const auto* t = std::get_if<upload::PushTombstone>(&d)) out.push_back("tomb " + t->item_id);
    if (const auto* s = std::get_if<upload::Skip>(&d)) out.push_back("skip " + s->item_id);
    if (const auto* o = std::get_if<upload::Oversized>(&d))
      out.push_back("big " + o->item_id + " " + std::to_string(o->size));
  }
  return out;
}

std::vector<std::string> describe(const MergeReport& report) {
  std::vector<std::string> out;
  for (const auto& d : report.decisions) {
    if (const auto* a = std::get_if<download::Apply>(&d)) out.push_back("apply " + a->item_id);
    if (const auto* t = std::get_if<download::ApplyTombstone>(&d))
      out.push_back("tomb " + t->item_id);
    if (const auto* s = std::get_if<download::Skip>(&d)) out.push_back("skip " + s->item_id);
  }
  for (const auto& w : report.lww_warnings) out.push_back("warn " + w);
  return out;
}

TEST(SyncPlanning, UploadDecisions) {
  // `d` is this string plus one byte and is expected as 2097153, so the cap is 2097152 bytes and
  // content exactly at it is still pushed.
  const std::string at_cap(kMaxContentBytes, 'x');
  // `a` is settled with a matching hash, `b` is dirty with no hash, and `z` is a settled deletion.
  // `t1` was deleted before it had a service version and `t0` after version 2; both are sent, so a
  // missing version does not hold a tombstone back.
  const std::vector<ItemJournalEntry> journal = {
      row("a", hash_of("same"), 3, false, false),
      row("b", std::nullopt, 4, true, false),  // after mark_all_dirty
      row("t1", std::nullopt, std::nullopt, true, true),
      row("t0", std::nullopt, 2, true, true),
      row("z", hash_of("old"), 2, false, true),  // offered live again
  };
  // `b` offers the same content as `a`, yet is pushed because its row is dirty and has no hash to
  // compare. `c`, `d` and `e` have no journal row, which means a push for live content within the
  // cap and a tombstone for a deletion.
  const std::vector<LocalItemSource> items = {
      {"a", "notes", "same", false}, {"b", "notes", "same", false},
      {"c", "notes", at_cap, false}, {"d", "notes", at_cap + "y", false},
      {"e", "notes", "", true},      {"z", "notes", "new", false},
  };
  // Journal tombstones not offered come last, in journal order.
  const std::vector<std::string> expected = {"skip a", "push b", "push c",  "big d 2097153",
                                             "tomb e", "push z", "tomb t1", "tomb t0"};
  const auto kept = decide_uploads(items, journal);
  // `items` is const, so std::move on it would still copy; a separate non-const vector is needed
  // to reach the path that takes the contents over.
  auto handed_over = items;
  const auto taken = decide_uploads(std::move(handed_over), journal);
  EXPECT_EQ(describe(kept), expected);
  EXPECT_EQ(describe(taken), expected);
  // Taking the items gives the same categories, contents and hashes as copying them.
  const auto pushed = [](const std::vector<UploadDecision>& decisions) {
    std::vector<std::string> out;
    for (const auto& d : decisions)
      if (const auto* p = std::get_if<upload::Push>(&d))
        out.push_back(p->category_id + " " + p->payload + " " + bytes_to_hex(p->content_hash));
    return out;
  };
  // describe() shows no contents for a push, so this comparison covers what a wrong move would
  // leave empty: category, payload and hash.
  EXPECT_EQ(pushed(kept), pushed(taken));
  EXPECT_EQ(pushed(kept).back(), "notes new " + bytes_to_hex(compute_content_hash("new")));
}

// g++ 12 places this false positive (GCC bug 105329) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(SyncPlanning, BatchesByCountAndBytes) {
  struct Case {
    std::string name;
    std::vector<std::size_t> payloads;
    std::vector<std::size_t> batch_sizes;
  };
  // A batch closes at 500 items or when its payloads would pass 4194304 bytes. 1001 one-byte items
  // give 500 + 500 + 1; two payloads of 2097152 add up to exactly the limit and share a batch,
  // while two of 2500000 add up to 5000000 and split. An item above the limit on its own still
  // goes out, alone.
  const std::vector<Case> cases = {
      {"count", std::vector<std::size_t>(1001, 1), {500, 500, 1}},
      {"over the byte cap", {2'500'000, 2'500'000}, {1, 1}},
      {"exactly the byte cap", {2'097'152, 2'097'152}, {2}},
      {"a huge first item alone", {5'000'000, 1, 1}, {1, 2}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<UploadDecision> decisions;
    for (std::size_t i = 0; i < c.payloads.size(); ++i)
      decisions.emplace_back(
          upload::Push{"i" + std::to_string(i), "c", std::string(c.payloads[i], 'p'), {}});
    // The skip must take no place in a batch: the "nothing" case consists of this one decision and
    // expects zero batches, not an empty one.
    decisions.emplace_back(upload::Skip{"s"});
    std::vector<std::size_t> sizes;
    for (const auto& batch : chunk_for_upload(std::move(decisions))) sizes.push_back(batch.size());
    EXPECT_EQ(sizes, c.batch_sizes) << c.name;
  }
}
#pragma GCC diagnostic pop

TEST(SyncPlanning, PushItemsCarryTheirKeysOnly) {
  std::vector<UploadDecision> decisions;
  decisions.emplace_back(upload::Push{"a", "notes", "hi", compute_content_hash("hi")});
  decisions.emplace_back(upload::PushTombstone{"b", "notes"});
  auto batches = chunk_for_upload(std::move(decisions));
  ASSERT_EQ(batches.size(), 1u);
  // With nullopt as key version the "keyVersion" key is left out rather than written as null. The
  // tombstone has neither hash nor payload, and the push has no "deleted" key.
  sync_messages::ItemPushBatchRequest plain{"dev", std::nullopt, batches[0]};
  EXPECT_EQ(sync_messages::to_json_text(plain),
            R"({"deviceId":"dev","items":[{"id":"a","categoryId":"notes","contentHashHex":")" +
                bytes_to_hex(compute_content_hash("hi")) +
                R"(","payload":"hi"},{"id":"b","categoryId":"notes","deleted":true}]})");
  sync_messages::ItemPushBatchRequest sealed{"dev", 3, {}};
  EXPECT_EQ(sync_messages::to_json_text(sealed), R"({"deviceId":"dev","keyVersion":3,"items":[]})");
}

TEST(SyncPlanning, MergeDecisions) {
  const auto h5 = hash_of("five");
  const std::string hex5 = bytes_to_hex(h5);
  std::string upper = hex5;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  const std::vector<ItemJournalEntry> journal = {
      row("clean5", h5, 5, false, false),         row("clean9", h5, 9, false, false),
      row("dirty", h5, 2, true, false),           row("dirtytomb", std::nullopt, 2, true, true),
      row("tomb7", std::nullopt, 7, false, true),
  };
  using sync_messages::ItemRecord;
  auto live = [](std::string id, std::optional<std::string> hex, std::int64_t version) {
    return ItemRecord{std::move(id), "notes", std::string("p"), std::move(hex),
                      version,       false,   std::nullopt,     std::nullopt};
  };
  auto gone = [](std::string id, std::int64_t version) {
    return ItemRecord{std::move(id), "notes", std::nullopt, std::nullopt,
                      version,       true,    std::nullopt, std::nullopt};
  };
  // A live record is weighed against its journal row's version and hash: clean5 at 4 is below the
  // row's 5 and is skipped, and at 5 it is applied only when the hash differs. A deletion is not
  // held back by version: clean9 is removed at 3 though its row says 9. An id without a row is
  // removed too, while tomb7 is already a tombstone.
  const std::vector<ItemRecord> records = {
      live("clean5", hex5, 5),                        // already applied
      live("clean5", bytes_to_hex(hash_of("x")), 5),  // same version, other hash
      live("clean5", hex5, 4),                        // stale
      live("new", upper, 1),                          // upper-case digits
      live("short", hex5.substr(1), 1),               // 63 digits
      live("dirty", hex5, 3),                         // newer over a dirty row
      live("dirtytomb", hex5, 3),                     // local deletion wins
      gone("clean9", 3),                              // a deletion applies whatever the version
      gone("unknown", 1),
      gone("tomb7", 7),
  };
  // Both dirty rows meet a newer record, version 3 over 2, and both give a warning because one
  // side's change is dropped: `dirty` loses its local edit, `dirtytomb` keeps its local deletion.
  // The malformed hash of `short` is skipped without a warning.
  const auto report = merge_pull(records, index_journal(journal));
  EXPECT_EQ(describe(report), (std::vector<std::string>{
                                  "skip clean5", "apply clean5", "skip clean5", "apply new",
                                  "skip short", "apply dirty", "skip dirtytomb", "tomb clean9",
                                  "tomb unknown", "skip tomb7", "warn dirty", "warn dirtytomb"}));
}

// GNU date as the oracle of the calendar.
std::string gnu_date(std::int64_t ms) {
  // The sign is taken off first because integer division truncates toward zero: -1 / 1000 is 0 and
  // would print without a minus. Printed separately, -1 becomes "@-0.001".
  const long long magnitude = ms < 0 ? -ms : ms;
  char command[160];
  // Doubled percent signs leave snprintf as single ones, so date receives +%FT%T.%3NZ. The
  // "%03lld" keeps leading zeros: 89 ms must be ".089", not ".89".
  std::snprintf(command, sizeof command, "date -u -d @%s%lld.%03lld +%%FT%%T.%%3NZ",
                ms < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
  char line[128] = {};
  if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) return "?";
  std::string out(line);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  // GNU marks years past 9999 with "+"; the digits are the oracle.
  if (out.starts_with('+')) out.erase(0, 1);
  return out;
}

TEST(SyncPlanning, StatusTimesMatchGnuDate) {
  // The values sit on calendar edges: one millisecond before 1970 and before 1900, 1 January of
  // the years 1, 10000 and 2100, and 29 February 2000. The largest falls in a six-digit year.
  for (const std::int64_t ms :
       {0LL, -1LL, 1741064767089LL, -2208988800001LL, -62135596800000LL, 253402300800000LL,
        4102444800123LL, 951782400000LL, 7000000000000000LL})
    EXPECT_EQ(format_iso_millis(ms), gnu_date(ms)) << ms;
  EXPECT_EQ(format_iso_millis(-1), "1969-12-31T23:59:59.999Z");
  const kelvo::Json status(build_sync_status({4, "dev", std::nullopt}, 2, 1));
  EXPECT_EQ(
      status.dump(),
      R"({"cursor":4,"deviceId":"dev","lastFullSyncAtIso":null,"dirtyCount":2,"pendingTombstoneCount":1})");
}

TEST(SyncMessages, PullPagesReadByTheRules) {
  struct Case {
    std::string body;
    bool accepted;
  };
  // Unknown keys are ignored and a null payload is accepted, but `version` and `deleted` must be
  // present. Numbers must be plain integers within int64: 1.0, 1e3 and 9223372036854775808 (2^63)
  // are refused, while -5 passes. Repeated keys, deep nesting and bytes that are not UTF-8 are
  // refused even under a key that is otherwise ignored, so ignoring a key does not mean leaving
  // its value unchecked.
  const std::vector<Case> cases = {
      {R"({"items":[{"id":"a","categoryId":"c","version":1,"deleted":false,"x":1}],"hasMore":false,"serverVersion":1,"extra":[]})",
       true},
      {R"({"items":[{"id":"a","categoryId":"c","version":1,"deleted":true,"payload":null}],"hasMore":false,"serverVersion":1})",
       true},
      {R"({"items":[{"id":"a","categoryId":"c","deleted":false}],"hasMore":false,"serverVersion":1})",
       false},
      {R"({"items":[{"id":"a","categoryId":"c","version":1}],"hasMore":false,"serverVersion":1})",
       false},
      {R"({"items":[],"hasMore":false,"serverVersion":1.0})", false},
      {R"({"items":[],"hasMore":false,"serverVersion":1e3})", false},
      {R"({"items":[],"hasMore":false,"serverVersion":18446744073709551616})", false},
      {R"({"items":[],"hasMore":false,"serverVersion":9223372036854775808})", false},
      {R"({"items":[],"hasMore":false,"hasMore":true,"serverVersion":1})", false},
      {R"({"items":[],"hasMore":"no","serverVersion":1})", false},
      {std::string(10000, '[') + std::string(10000, ']'), false},
      {"{\"items\":[],\"hasMore\":false,\"serverVersion\":1,\"s\":\"\xff\"}", false},
      {R"( {"items":[],"hasMore":false,"serverVersion":-5} )", true},
      {R"({"items":[],"hasMore":false,"serverVersion":1,"x":1,"x":2})", false},
      {R"({"items":[],"hasMore":false,"serverVersion":1,"x":{"a":1,"a":1}})", false},
      {R"({"items":[{"id":"a","id":"b","categoryId":"c","version":1,"deleted":false}],"hasMore":false,"serverVersion":1})",
       false},
      {R"({"items":[{"id":"a","categoryId":"c","version":1,"deleted":false,"payload":7}],"hasMore":false,"serverVersion":1})",
       false},
      {R"({"items":{},"hasMore":false,"serverVersion":1})", false},
      {R"({"items":[],"hasMore":false,"serverVersion":1} {})", false},
      {R"({"items":[],"hasMore":false,"serverVersion":1,"deep":)" + std::string(10000, '[') +
           std::string(10000, ']') + "}",
       false},
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync_messages::read_pull_page(c.body).has_value(), c.accepted) << c.body;

  const auto page = sync_messages::read_pull_page(
      R"({"serverVersion":9,"items":[{"id":"a","categoryId":"notes","payload":"p\u00e9","contentHashHex":"h","version":-3,"deleted":false,"deletedAtIso":null,"updatedAtIso":"u"},)"
      R"({"id":"b","categoryId":"c","version":9,"deleted":true,"deletedAtIso":"d"}],"hasMore":true})");
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->server_version, 9);
  ASSERT_EQ(page->items.size(), 2u);
  const auto& a = page->items[0];
  EXPECT_EQ(std::tie(a.id, a.category_id, a.payload, a.content_hash_hex, a.version, a.deleted,
                     a.deleted_at_iso, a.updated_at_iso),
            std::make_tuple(std::string("a"), std::string("notes"),
                            std::optional<std::string>("p\xc3\xa9"),
                            std::optional<std::string>("h"), std::int64_t{-3}, false,
                            std::optional<std::string>(), std::optional<std::string>("u")));
  const auto& b = page->items[1];
  EXPECT_EQ(std::tie(b.id, b.payload, b.version, b.deleted, b.deleted_at_iso),
            std::make_tuple(std::string("b"), std::optional<std::string>(), std::int64_t{9}, true,
                            std::optional<std::string>("d")));
  // The error names the path to the item and the place where the gap was noticed: column 53 is the
  // item's closing brace, since only there is it certain that `version` will not follow.
  EXPECT_EQ(
      sync_messages::read_pull_page(
          R"({"items":[{"id":"a","categoryId":"c","deleted":false}],"hasMore":false,"serverVersion":1})")
          .error(),
      "pull page.items[0]: missing field `version` at line 1 column 53");
}

TEST(SyncMessages, EncryptionStateAndResetBodies) {
  using namespace sync_messages;
  struct Case {
    std::string body;
    bool accepted;
  };
  // `enrolledAt` is required, while `mode` may be null. kdfMCost must fit 32 unsigned bits:
  // 4294967296 is 2^32, one past the largest value.
  const std::vector<Case> states = {
      {R"({"keyVersion":1,"enrolledAt":"t"})", true},
      {R"({"keyVersion":1,"enrolledAt":"t","mode":null,"other":1})", true},
      {R"({"keyVersion":1})", false},
      {R"({"keyVersion":1,"enrolledAt":"t","kdfMCost":-1})", false},
      {R"({"keyVersion":1,"enrolledAt":"t","kdfMCost":4294967296})", false},
      {R"({"keyVersion":-1,"enrolledAt":"t"})", false},
  };
  for (const auto& c : states) EXPECT_EQ(read_e2ee_state(c.body).has_value(), c.accepted) << c.body;
  E2eeStatePayload payload;
  EXPECT_EQ(to_json_text(payload), "{}");
  payload.mode = "device-key";
  payload.kcv = "K";
  EXPECT_EQ(to_json_text(payload), R"({"mode":"device-key","kcv":"K"})");
  EXPECT_EQ(read_reset_response("{}")->deleted_items, 0u);
  EXPECT_EQ(read_reset_response(R"({"deleted":{}})")->deleted_items, 0u);
  EXPECT_EQ(read_reset_response(R"({"deleted":{"items":7}})")->deleted_items, 7u);
  // There is no error result here: text that is not JSON gives 0, the same as a missing key, so a
  // caller cannot tell the two apart.
  EXPECT_EQ(read_conflict_plaintext_max_version("{}"), 0);
  EXPECT_EQ(read_conflict_plaintext_max_version("not json"), 0);
  EXPECT_EQ(read_conflict_plaintext_max_version(R"({"plaintextMaxVersion":42})"), 42);
  EXPECT_EQ(finalize_request_text(-3), R"({"pulledThroughVersion":-3})");
}

TEST(SyncMessages, PairingBodies) {
  using namespace sync_messages;
  EXPECT_EQ(to_json_text(PairingCreateRequest{"Ada's \"Mac\"", "cHVi"}),
            R"({"deviceName":"Ada's \"Mac\"","devicePublicKey":"cHVi"})");
  EXPECT_EQ(to_json_text(PairingApproveRequest{"c2Vl", "cHVi"}),
            R"({"sealedSeed":"c2Vl","approverPublicKey":"cHVi"})");
  struct Conflict {
    std::string body;
    std::string code;
    std::optional<std::string> status;
  };
  // Reading a conflict body reports no error: a repeated key, a wrong type or an empty body gives
  // an empty code and no status. The repeated `code` yields neither "c" nor "d".
  const std::vector<Conflict> conflicts = {
      {"{}", "", std::nullopt},
      {R"({"code":"sync.pairing.not-pending"})", "sync.pairing.not-pending", std::nullopt},
      {R"({"code":"c","status":"expired"})", "c", "expired"},
      {R"({"code":"c","code":"d"})", "", std::nullopt},
      {R"({"code":7})", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : conflicts) {
    const auto read = read_pairing_conflict(c.body);
    EXPECT_EQ(read.code, c.code) << c.body;
    EXPECT_EQ(read.status, c.status) << c.body;
  }
  EXPECT_TRUE(read_pairing_poll_response(R"({"status":"pending"})"));
  EXPECT_FALSE(read_pairing_poll_response(R"({"sealedSeed":"s"})"));
  EXPECT_FALSE(read_pairing_create_response(R"({"id":"p"})"));
  EXPECT_EQ(read_pending_pairings("[]")->size(), 0u);
  EXPECT_FALSE(read_pending_pairings("{}"));
}

}  // namespace
}  // namespace kelvo::sync
