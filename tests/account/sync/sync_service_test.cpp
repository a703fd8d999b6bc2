// The sync service over the real client, a real database file and a fake
// key store, against the fake account service on 127.0.0.1; python3 with
// its cryptography package reads what the service stored.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <set>
#include <thread>

#include "fake_account_service.h"
#include "inline_executor.h"
#include "kelvo/auth/auth.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/sync/e2ee/mode.h"
#include "kelvo/sync/sync.h"
#include "temp_directory.h"

namespace kelvo::sync {
namespace {

using kelvo::Json;
using testing::FakeAccountService;
using testing::TempDir;

// Drives one coroutine to its end on the calling thread with an io_context of its own, so two
// threads can each wait at the same time. run() must come before get(): nothing else advances the
// coroutine, and get() would block. An exception thrown inside it surfaces from get().
template <class T>
Expected<T, AppError> wait(boost::asio::awaitable<Expected<T, AppError>> operation) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
  io.run();
  return done.get();
}

// Returns the script's standard output and ignores its exit status, so a failed Python assertion
// appears as missing output in the caller's comparison.
std::string run_python(const std::string& source) {
  TempDir dir;
  const auto script = dir.path() / "peer.py";
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(source.c_str(), f);
  std::fclose(f);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("python3 " + script.string()).c_str(), "r"),
                                             ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

// What the sqlite3 shell prints for `sql` over the database file.
std::string run_sqlite(const std::filesystem::path& db, const std::string& sql) {
  // The path stands in single quotes and the statement in double quotes for the shell, so `sql`
  // must contain no double quotes, dollar signs or backticks. The read-only flag keeps this look
  // from changing the database that the device still has open.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen(("sqlite3 -readonly '" + db.string() + "' \"" + sql + "\"").c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

std::string hash_hex(const std::string& content) {
  return bytes_to_hex(compute_content_hash(content));
}

std::vector<LocalItemSource> items(int count, const std::string& content = "c") {
  std::vector<LocalItemSource> out;
  for (int i = 0; i < count; ++i)
    out.push_back({"item" + std::to_string(i), "notes", content + std::to_string(i), false});
  return out;
}

// One device: its own data directory, key store and session.
struct Device {
  // Wires the parts by hand in the order they need each other: the database and client first, then
  // the session over the key store, then the service over all of them. Failures throw because a
  // constructor cannot use ASSERT.
  Device(const FakeAccountService& fake, const std::string& token,
         std::chrono::milliseconds request_timeout = std::chrono::seconds(10)) {
    auto opened = storage::DataStore::initialize(dir.path() / "data");
    if (!opened) throw std::runtime_error(opened.error().message());
    data = std::make_shared<storage::DataStore>(std::move(*opened));
    auth::ApiClientOptions options;
    options.base = fake.url();
    options.request_timeout = request_timeout;
    client = std::make_shared<auth::ApiClient>(options);
    // Subscribed before the sign-in below, so `events` also holds the event of that sign-in; tests
    // therefore look at the last entry. The handler captures `this`, so a Device must stay where
    // it was built.
    subscription =
        bus->subscribe_window("main", [this](const std::string& name, const Json& payload) {
          if (name == auth::kAuthChangedEvent) events.push_back(payload);
        });
    session = std::make_shared<auth::AuthSession>(
        std::make_shared<auth::AuthState>(),
        auth::SessionStore(host::JsonStore::open(dir.path() / "data" / "auth.dat"), keys), bus,
        pool);
    service = std::make_shared<SyncService>(client, session, keys, data, pool, clock);
    // An empty token leaves the device signed out. Otherwise the token is registered at the fake
    // first and then given to the session directly, without the login exchange, so that later
    // requests with it are accepted.
    if (!token.empty()) {
      fake.control("POST", "/_control/token", Json{{"token", token}}.dump());
      auto signed_in = session->sign_in(SecretString(token), {7, "Ada", "a@b", std::nullopt});
      if (!signed_in) throw std::runtime_error(signed_in.error().message());
    }
  }

  Expected<SyncRunReport, AppError> run(std::vector<LocalItemSource> sources) {
    return wait(service->run(std::move(sources)));
  }
  std::optional<std::string> seed() const {
    return keys->stored_text(platform::kSyncMasterSeedSlot);
  }
  // Dumped to text so that two states can be compared as a whole; value() throws if the status
  // cannot be read.
  std::string status() const { return kelvo::Json(service->status().value()).dump(); }

  // Members are destroyed in reverse order: the service goes first, then the session, client and
  // database, and this directory last, once nothing above it in the chain still uses its files.
  // The executor is declared early for the same reason, since session and service are built on it.
  TempDir dir;
  testing::InlineExecutor pool;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<platform::FakeKeyStore> keys = std::make_shared<platform::FakeKeyStore>();
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  // Declared before the subscription, so the subscription ends first and its handler cannot append
  // to a destroyed vector.
  std::vector<Json> events;
  host::EventSubscription subscription;
  std::shared_ptr<storage::DataStore> data;
  std::shared_ptr<auth::ApiClient> client;
  std::shared_ptr<auth::AuthSession> session;
  std::shared_ptr<SyncService> service;
};

class SyncServiceTest : public ::testing::Test {
 protected:
  std::size_t requests_to(const std::string& prefix) const {
    std::size_t n = 0;
    // Held: the range-for would not keep the temporary alive under its member.
    const Json stats = fake_.control("GET", "/_control/stats");
    for (const auto& r : stats["requests"])
      if (r[1].get<std::string>().starts_with(prefix)) ++n;
    return n;
  }

  // Both methods share the path, so pushes are what remains after taking away the GET requests.
  std::size_t push_requests() const { return requests_to("/api/sync/items") - pulls(); }
  std::size_t pulls() const {
    std::size_t n = 0;
    // Held: the range-for would not keep the temporary alive under its member.
    const Json stats = fake_.control("GET", "/_control/stats");
    for (const auto& r : stats["requests"])
      if (r[0] == "GET" && r[1].get<std::string>().starts_with("/api/sync/items")) ++n;
    return n;
  }
  // Gives 0 when the fake holds no items, which stays below the versions it hands out from 1.
  std::int64_t newest_version() const {
    std::int64_t newest = 0;
    for (const auto& item : fake_.items())
      newest = std::max(newest, item["version"].get<std::int64_t>());
    return newest;
  }
  // id -> its content hash on the fake, "deleted" for a tombstone.
  std::map<std::string, std::string> stored() const {
    // The fake reports `deleted` as a number, not a JSON bool. It is tested first, so the hash of
    // a tombstone, which may be null, is not read as a string.
    std::map<std::string, std::string> out;
    for (const auto& item : fake_.items())
      out[item["id"]] = item["deleted"].get<int>() != 0 ? std::string("deleted")
                                                        : item["contentHashHex"].get<std::string>();
    return out;
  }

  TempDir dir_;
  FakeAccountService fake_{dir_.path() / "service.sqlite"};
};

TEST_F(SyncServiceTest, FirstRunEnrolsAndUploadsCiphertextAnotherDeviceReads) {
  Device first(fake_, "token-1");
  const auto report = first.run(items(3));
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a report. The same pattern is used throughout these tests.
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->uploaded.size(), 3u);
  EXPECT_FALSE(report->push_failure);
  const auto seed = first.seed();
  // The script below splits each payload after "enc:v1:" into a 12-byte nonce and the ciphertext
  // with its tag, and opens it with the seed as the AES-GCM key. The hash is compared with the
  // decrypted text, not with the ciphertext.
  ASSERT_TRUE(seed);
  // The seed from the key store opens every stored payload; each hash is the plaintext's.
  EXPECT_EQ(run_python(R"(
import base64, hashlib, json
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
seed = base64.b64decode(")" +
                       *seed + R"(")
for item in json.loads(')" +
                       fake_.items().dump() + R"('):
    raw = base64.b64decode(item["payload"][len("enc:v1:"):])
    plain = AESGCM(seed).decrypt(raw[:12], raw[12:], None)
    assert hashlib.sha256(plain).hexdigest() == item["contentHashHex"], item["id"]
    assert item["keyVersion"] == 1
    print(item["id"], plain.decode())
)"),
            "item0 c0\nitem1 c1\nitem2 c2\n");

  // A second device finds the account enrolled and has no seed: locked until it has one.
  Device second(fake_, "token-2");
  const auto locked = second.run({});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), "sync_e2ee_locked");
  second.keys->set_stored_text(platform::kSyncMasterSeedSlot, *seed);
  const auto pulled = second.run({});
  ASSERT_TRUE(pulled) << pulled.error().message();
  ASSERT_EQ(pulled->applied_records.size(), 3u);
  EXPECT_EQ(to_json(*pulled)["appliedRecords"][1].dump(),
            R"({"itemId":"item1","categoryId":"notes","content":"c1","deleted":false})");
  // Offering what it pulled sends nothing again.
  const auto quiet = second.run(items(3));
  ASSERT_TRUE(quiet);
  // The pull stored the plaintext hashes in this device's journal, so equal contents are skipped
  // although this device has never uploaded them.
  EXPECT_EQ(quiet->skipped.size(), 3u);
  EXPECT_TRUE(quiet->uploaded.empty());
}

TEST_F(SyncServiceTest, WithoutSessionNothingIsSentAndARefusedTokenSignsOut) {
  Device device(fake_, "");
  const auto refused = device.run({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Authentication error: Not logged in");
  EXPECT_EQ(requests_to("/api/sync"), 0u);

  // The fake must know the token before the session uses it; the 401 below then comes from the
  // fault and not from an unknown token.
  fake_.control("POST", "/_control/token", R"({"token":"t"})");
  ASSERT_TRUE(device.session->sign_in(SecretString("t"), {1, "A", "a@b", std::nullopt}));
  fake_.fault(R"({"path":"/api/sync/e2ee/state","method":"GET","status":401})");
  const auto expired = device.run({});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), "Authentication error: Token expired or invalid");
  EXPECT_EQ((*device.session->view())["isLoggedIn"], false);
  ASSERT_FALSE(device.events.empty());
  EXPECT_EQ(device.events.back()["isLoggedIn"], false);
  EXPECT_FALSE(device.keys->stored_text(platform::kSessionTokenSlot));
}

TEST_F(SyncServiceTest, RefusedBatchesAndThrottling) {
  Device device(fake_, "token-1");
  // Batch 2 of 3 refused as invalid: its items fail, batch 3 still goes.
  fake_.fault(R"({"path":"/api/sync/items","method":"POST","skip":1,"status":422,"body":"bad"})");
  // The items go out as batches of 500, 500 and 1. The fault passes over the first push and
  // refuses the second, so 500 + 1 are uploaded and 500 fail, each with the server's answer as its
  // reason.
  const auto report = device.run(items(1001));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->uploaded.size(), 501u);
  ASSERT_EQ(report->failed.size(), 500u);
  EXPECT_EQ(report->failed[0].reason, "Validation error: Server rejected push batch (422): bad");
  EXPECT_FALSE(report->push_failure);

  // A rate limit stops the push; the next clean run sends the rest, once.
  fake_.fault(
      R"({"path":"/api/sync/items","method":"POST","status":429,"headers":{"Retry-After":" 30 "}})");
  const auto throttled = device.run(items(1001));
  ASSERT_TRUE(throttled);
  ASSERT_TRUE(throttled->push_failure);
  EXPECT_EQ(throttled->push_failure->kind(), "sync_rate_limited");
  EXPECT_EQ(throttled->push_failure->context().at("retryAfter"), "30");
  const auto clean = device.run(items(1001));
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->uploaded.size(), 500u);
  EXPECT_EQ(fake_.items().size(), 1001u);
  EXPECT_EQ(device.service->status()->dirty_count, 0u);
}

// Throttled, unavailable, then silent past the time-out: each run reports it and
// sends nothing twice; the clean run after them leaves every item once.
TEST_F(SyncServiceTest, ThrottledUnavailableAndSilentThenACleanRun) {
  // 700 ms lies below the 1500 ms delay of the last fault, so that push ends by time-out; the
  // other answers arrive well before it.
  Device device(fake_, "token-1", std::chrono::milliseconds(700));
  // Enrolling in a run of its own keeps that step out of the fault runs, so what fails in them is
  // the push and nothing earlier.
  ASSERT_TRUE(device.run({}));  // enrolled, nothing to send
  const std::vector<std::pair<std::string, std::string>> faults = {
      {R"({"path":"/api/sync/items","method":"POST","status":429})", "sync_rate_limited"},
      {R"({"path":"/api/sync/items","method":"POST","status":503,"body":"later"})",
       "sync_server_unavailable"},
      {R"({"path":"/api/sync/items","method":"POST","delay_ms":1500})", "network_failure"},
  };
  for (const auto& [fault, kind] : faults) {
    fake_.fault(fault);
    const auto run = device.run(items(3));
    ASSERT_TRUE(run) << kind << ": " << run.error().message();
    ASSERT_TRUE(run->push_failure) << kind;
    EXPECT_EQ(run->push_failure->kind(), kind);
    EXPECT_TRUE(run->uploaded.empty()) << kind;
    // The delayed push must leave nothing behind either: the client gave up at 700 ms, before the
    // fake would have handled it.
    EXPECT_TRUE(fake_.items().empty()) << kind;
  }
  const auto clean = device.run(items(3));
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_FALSE(clean->push_failure);
  EXPECT_EQ(clean->uploaded.size(), 3u);
  EXPECT_EQ(stored().size(), 3u);
  // Three items stored once take versions 1 to 3, so a newest version of 3 shows that the failed
  // runs used up none.
  EXPECT_EQ(newest_version(), 3);
}

TEST_F(SyncServiceTest, APullCutByTheServiceDyingLosesNoRecord) {
  Device writer(fake_, "token-1");
  ASSERT_TRUE(writer.run(items(1001)));
  Device reader(fake_, "token-2");
  reader.keys->set_stored_text(platform::kSyncMasterSeedSlot, *writer.seed());
  fake_.fault(R"({"path":"/api/sync/items","method":"GET","skip":1,"die":true})");
  const auto cut = reader.run({});
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->applied_records.size(), 500u);
  ASSERT_TRUE(cut->push_failure);
  EXPECT_EQ(cut->push_failure->kind(), "network_failure");
  // The first page holds versions 1 to 500 and the report stops at its end. Going on from there
  // lets the next run fetch the other 501 records without losing those after the cut.
  EXPECT_EQ(cut->server_version, 500);
  fake_.start();
  const auto rest = reader.run({});
  ASSERT_TRUE(rest) << rest.error().message();
  std::set<std::string> delivered;
  for (const auto* report : {&*cut, &*rest})
    for (const auto& record : report->applied_records) delivered.insert(record.item_id);
  EXPECT_EQ(delivered.size(), 1001u);
  EXPECT_FALSE(rest->push_failure);
}

TEST_F(SyncServiceTest, AServiceThatForgotTheStateGetsAFreshEnrolmentAfterADay) {
  Device device(fake_, "token-1");
  ASSERT_TRUE(device.run(items(2)));
  const auto first_seed = device.seed();
  fake_.control("POST", "/_control/forget-e2ee");
  // Within the day nothing asks the service.
  const auto asked = requests_to("/api/sync/e2ee/state");
  ASSERT_TRUE(device.run(items(2)));
  EXPECT_EQ(requests_to("/api/sync/e2ee/state"), asked);

  device.clock->advance(std::chrono::hours(24));
  const auto again = device.run(items(2));
  ASSERT_TRUE(again) << again.error().message();
  // The contents are the same as before, but the fresh enrolment has a new seed, so both items
  // have to be sealed and sent again.
  EXPECT_EQ(again->uploaded.size(), 2u);
  ASSERT_TRUE(device.seed());
  EXPECT_NE(device.seed(), first_seed);
  // The old seed was set aside, not destroyed.
  EXPECT_TRUE(device.keys->stored_text(platform::kSyncMasterSeedArchiveSlot));
}

TEST_F(SyncServiceTest, OfflineTheRunFailsAsTheNetworkAndTheJournalStaysAsItWas) {
  Device device(fake_, "token-1");
  ASSERT_TRUE(device.run(items(3)));
  const auto before = device.status();
  fake_.kill();
  const auto offline = device.run(items(3, "edited"));
  // Nothing was pulled before the failure, so the run returns an error instead of a report with
  // push_failure. The edited hashes are not recorded, which is why the later run still finds three
  // items to upload.
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind(), "network_failure");
  EXPECT_EQ(device.status(), before);
  // Still signed in: an unreachable service says nothing about the token.
  EXPECT_EQ((*device.session->view())["isLoggedIn"], true);

  fake_.start();
  const auto back = device.run(items(3, "edited"));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->uploaded.size(), 3u);
  EXPECT_EQ(stored().at("item1"), hash_hex("edited1"));

  // Signing out needs no service.
  fake_.kill();
  // The logout request is driven to its end against a dead service, and its result is not checked.
  // What signs the device out is the local sign_out() that follows, so it must work whatever
  // became of the request.
  boost::asio::io_context io;
  auto leaving =
      boost::asio::co_spawn(io, device.client->logout("token-1"), boost::asio::use_future);
  io.run();
  leaving.get();
  ASSERT_TRUE(device.session->sign_out());
  EXPECT_EQ((*device.session->view())["isLoggedIn"], false);
}

TEST_F(SyncServiceTest, APushWhoseReplyWasLostIsNotPushedAgain) {
  Device device(fake_, "token-1");
  fake_.fault(R"({"path":"/api/sync/items","method":"POST","cut_reply":true})");
  const auto cut = device.run(items(3));
  ASSERT_TRUE(cut) << cut.error().message();
  ASSERT_TRUE(cut->push_failure);
  EXPECT_EQ(cut->push_failure->kind(), "network_failure");
  EXPECT_EQ(fake_.items().size(), 3u);  // the service applied it
  const auto pushes = push_requests();
  const auto version = newest_version();

  // The next round finds its own items on the service and records them.
  const auto next = device.run(items(3));
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_TRUE(next->uploaded.empty());
  EXPECT_FALSE(next->push_failure);
  // The round made one more pull but no push, and push_requests() subtracts the pulls. An
  // unchanged newest version confirms that the service stored nothing a second time.
  EXPECT_EQ(push_requests(), pushes);
  EXPECT_EQ(newest_version(), version);
  // The device's own items may come back as applied records, and then they must hold what it sent.
  // substr(4) drops "item", so "item2" must have the content "c2".
  for (const auto& record : next->applied_records)
    EXPECT_EQ(record.content, "c" + record.item_id.substr(4));
  EXPECT_EQ(device.service->status()->dirty_count, 0u);
  const auto quiet = device.run(items(3));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->skipped.size(), 3u);
  EXPECT_EQ(newest_version(), version);
}

TEST_F(SyncServiceTest, TheServiceKilledDuringPushBatchTwoLosesNothing) {
  Device device(fake_, "token-1");
  // The first batch of 500 is stored and confirmed, and the service dies on the second. The device
  // can count only the confirmed 500 as uploaded; the other 501 stay pending for the run after the
  // restart.
  fake_.fault(R"({"path":"/api/sync/items","method":"POST","skip":1,"die":true})");
  const auto cut = device.run(items(1001));
  ASSERT_TRUE(cut) << cut.error().message();
  ASSERT_TRUE(cut->push_failure);
  EXPECT_EQ(cut->uploaded.size(), 500u);
  fake_.start();
  // Edited meanwhile: the service ends with every item once, at its latest content.
  const auto rest = device.run(items(1001, "e"));
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_FALSE(rest->push_failure);
  const auto on_service = stored();
  ASSERT_EQ(on_service.size(), 1001u);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 1001; ++i)
    EXPECT_EQ(on_service.at("item" + std::to_string(i)), hash_hex("e" + std::to_string(i))) << i;
#pragma GCC diagnostic pop
  EXPECT_EQ(device.service->status()->dirty_count, 0u);
  const auto quiet = device.run(items(1001, "e"));
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->uploaded.empty());
}

TEST_F(SyncServiceTest, TwoDevicesEditingTheSameItemsMeetAtTheServiceVersion) {
  Device a(fake_, "token-1");
  ASSERT_TRUE(a.run(items(3)));
  Device b(fake_, "token-2");
  b.keys->set_stored_text(platform::kSyncMasterSeedSlot, *a.seed());
  // B offers the same contents it pulls in this round, so it starts level with A: the service
  // version of each item is in its journal, and later edits by A are newer than what B knows.
  ASSERT_TRUE(b.run(items(3)));

  // A edits item0 and reaches the service first; B's provider then deletes it
  // (marked in the journal, no longer offered): the deletion wins, with a warning.
  auto a_items = items(3);
  a_items[0].content = "from a";
  ASSERT_TRUE(a.run(a_items));
  ASSERT_TRUE(b.service->mark_tombstone("item0", "notes"));
  auto b_items = items(3);
  // The deleted item must also leave the sources, since an item that is offered live overrides its
  // tombstone row when uploads are decided.
  b_items.erase(b_items.begin());
  const auto deleting = b.run(b_items);
  ASSERT_TRUE(deleting) << deleting.error().message();
  EXPECT_TRUE(deleting->applied_records.empty());
  EXPECT_EQ(deleting->lww_warnings, std::vector<std::string>{"item0"});
  EXPECT_EQ(stored().at("item0"), "deleted");
  // A pulls the deletion and does not bring its edit back.
  const auto deleted = a.run(a_items);
  ASSERT_TRUE(deleted) << deleted.error().message();
  ASSERT_EQ(deleted->applied_records.size(), 1u);
  EXPECT_TRUE(deleted->applied_records[0].deleted);
  EXPECT_TRUE(deleted->uploaded.empty());
  EXPECT_EQ(stored().at("item0"), "deleted");
  // From here index 0 is item1 and index 1 is item2 in both lists; b_items lost its first entry
  // earlier.
  a_items.erase(a_items.begin());

  // A deletion offered in the sources against a newer edit pulled in the same
  // round: the provider is told to take the edit, so the deletion is not sent.
  a_items[0].content = "a's 1";
  ASSERT_TRUE(a.run(a_items));
  b_items[0].is_tombstone = true;
  const auto late_delete = b.run(b_items);
  ASSERT_TRUE(late_delete) << late_delete.error().message();
  ASSERT_EQ(late_delete->applied_records.size(), 1u);
  EXPECT_EQ(late_delete->applied_records[0].content, "a's 1");
  EXPECT_EQ(late_delete->lww_warnings, std::vector<std::string>{"item1"});
  EXPECT_EQ(stored().at("item1"), hash_hex("a's 1"));
  // B takes over the content it was told to apply, as a provider would; otherwise its next run
  // would offer the deletion of item1 again.
  b_items[0] = a_items[0];

  // Both edit item2: the later run gets the earlier one's content, its own is not sent.
  a_items[1].content = "a's 2";
  b_items[1].content = "b's 2";
  ASSERT_TRUE(a.run(a_items));
  const auto late = b.run(b_items);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->lww_warnings, std::vector<std::string>{"item2"}) << to_json(*late).dump();
  EXPECT_EQ(stored().at("item2"), hash_hex("a's 2"));
  EXPECT_EQ(a.service->status()->dirty_count, 0u);
}

TEST_F(SyncServiceTest, SimultaneousFirstRunsMakeOneEnrolment) {
  Device a(fake_, "token-1");
  Device b(fake_, "token-2");
  // Each thread writes its own variable and both are joined before either is read, so no lock is
  // needed. Optionals are used because a result has no value until its thread has assigned it.
  std::optional<Expected<SyncRunReport, AppError>> ra, rb;
  std::thread ta([&] { ra = a.run(items(2)); });
  std::thread tb([&] { rb = b.run(items(2)); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra && rb);
  // Exactly one run may succeed, whichever it is. The other finds an enrolment made with a seed it
  // does not have and ends locked, instead of replacing it and making the winner's items
  // unreadable.
  ASSERT_NE(ra->has_value(), rb->has_value());
  const auto& loser = ra->has_value() ? *rb : *ra;
  const auto& winner = ra->has_value() ? a : b;
  EXPECT_EQ(loser.error().kind(), "sync_e2ee_locked");
  const auto state = fake_.control("GET", "/_control/e2ee");
  EXPECT_EQ(state["keyVersion"], 1);
  // The stored key check value is the winner's seed's, as python3-cryptography computes it.
  EXPECT_EQ(run_python(R"(
import base64
from cryptography.hazmat.primitives import hashes, hmac
h = hmac.HMAC(base64.b64decode(")" +
                       *winner.seed() + R"("), hashes.SHA256())
h.update(b"kelvo-sync-kcv-v1")
print(base64.b64encode(h.finalize()).decode())
)"),
            state["kcv"].get<std::string>() + "\n");
}

TEST_F(SyncServiceTest, TheKeyCheckValueMatchesPython) {
  std::vector<std::uint8_t> seed(32);
  // The bytes run from 1 to 31 * 7 + 1 = 218, so none wraps and the Python range below builds the
  // same 32.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const auto kcv = e2ee::compute_kcv(seed);
  const auto golden = run_python(R"(
from cryptography.hazmat.primitives import hashes, hmac
h = hmac.HMAC(bytes((i * 7 + 1) % 256 for i in range(32)), hashes.SHA256())
h.update(b"kelvo-sync-kcv-v1")
print(h.finalize().hex())
)");
  EXPECT_EQ(bytes_to_hex(kcv) + "\n", golden);
  EXPECT_TRUE(e2ee::verify_kcv(seed, kcv));
  auto other = kcv;
  // Flips one bit in the last of the 32 bytes, so a comparison that stopped early would still
  // accept the value.
  other[31] ^= 1;
  EXPECT_FALSE(e2ee::verify_kcv(seed, other));
}

TEST_F(SyncServiceTest, ReconciliationToAnotherKeyCheckAndBackUnlocksAgain) {
  Device device(fake_, "token-1");
  ASSERT_TRUE(device.run(items(2)));
  const auto seed = device.seed();
  const auto original = fake_.control("GET", "/_control/e2ee");
  auto foreign = original;
  foreign["kcv"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  // The stored state now has a key check value that this device's seed does not produce. The
  // device notices only when it asks again, which is why the clock moves a day before each of the
  // next runs.
  fake_.control("PUT", "/_control/e2ee", foreign.dump());

  device.clock->advance(std::chrono::hours(24));
  const auto locked = device.run(items(2));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), "sync_e2ee_locked");
  EXPECT_FALSE(device.seed());
  EXPECT_EQ(device.keys->stored_text(platform::kSyncMasterSeedArchiveSlot), seed);

  // The service is pointed back at the account's state: the set-aside seed proves itself.
  fake_.control("PUT", "/_control/e2ee", original.dump());
  // The locked run counted as a check of the state, so another day has to pass before the restored
  // one is seen.
  device.clock->advance(std::chrono::hours(24));
  auto edited = items(2);
  edited[0].content = "after";
  const auto unlocked = device.run(edited);
  ASSERT_TRUE(unlocked) << unlocked.error().message();
  EXPECT_EQ(device.seed(), seed);
  // Only the edited item is sent. The seed is the same as before, so the journal's record of item1
  // still holds, unlike after a fresh enrolment, where every item goes out again.
  EXPECT_EQ(unlocked->uploaded, std::vector<std::string>{"item0"});
}

TEST_F(SyncServiceTest, TheSqliteShellReadsTheJournalRows) {
  Device device(fake_, "token-1");
  auto sources = items(2);
  sources.push_back({"gone", "notes", "", true});
  ASSERT_TRUE(device.run(sources));
  // Every row as the service holds its item: pushed, so clean; a deletion keeps no hash.
  std::string expected;
  // Builds the text the shell should print: columns joined by "|", a null hash as an empty field,
  // and 0|0 for not dirty and not waiting as a tombstone. The rows follow the order of the fake's
  // items, which has to match the ORDER BY item_id of the query.
  for (const auto& item : fake_.items()) {
    const auto& hash = item["contentHashHex"];
    expected += item["id"].get<std::string>() + "|notes|" +
                (hash.is_null() ? "" : hash.get<std::string>()) + "|" +
                std::to_string(item["version"].get<std::int64_t>()) + "|0|0\n";
  }
  const auto db = device.dir.path() / "data" / "kelvo_data.db";
  EXPECT_EQ(run_sqlite(db,
                       "SELECT item_id, category_id, lower(hex(last_uploaded_hash)), "
                       "server_version, is_dirty, is_tombstone FROM cloud_sync_items_journal "
                       "ORDER BY item_id"),
            expected);
  // The cursor moves with pulls only: the next round pulls what this one pushed.
  EXPECT_EQ(run_sqlite(db, "SELECT cursor, length(device_id) = 36 FROM cloud_sync_cursor"),
            "0|1\n");
  ASSERT_TRUE(device.run(sources));
  // The second run pulls the three items that the first one pushed, so the cursor goes from 0 to
  // 3, the newest version on the service.
  EXPECT_EQ(run_sqlite(db, "SELECT cursor FROM cloud_sync_cursor"), "3\n");
}

}  // namespace
}  // namespace kelvo::sync
