// The sync service over the real client, a real database file and a fake
// key store, against the fake account service on 127.0.0.1; python3 with
// its cryptography package reads what the service stored.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <set>

#include "fake_account_service.h"
#include "inline_executor.h"
#include "kelvo/auth/auth.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/sync/sync.h"
#include "temp_directory.h"

namespace kelvo::sync {
namespace {

using kelvo::Json;
using testing::FakeAccountService;
using testing::TempDir;

template <class T>
Expected<T, AppError> wait(boost::asio::awaitable<Expected<T, AppError>> operation) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
  io.run();
  return done.get();
}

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

std::vector<LocalItemSource> items(int count, const std::string& content = "c") {
  std::vector<LocalItemSource> out;
  for (int i = 0; i < count; ++i)
    out.push_back({"item" + std::to_string(i), "notes", content + std::to_string(i), false});
  return out;
}

// One device: its own data directory, key store and session.
struct Device {
  Device(const FakeAccountService& fake, const std::string& token) {
    auto opened = storage::DataStore::initialize(dir.path() / "data");
    if (!opened) throw std::runtime_error(opened.error().message());
    data = std::make_shared<storage::DataStore>(std::move(*opened));
    auth::ApiClientOptions options;
    options.base = fake.url();
    options.request_timeout = std::chrono::seconds(10);
    client = std::make_shared<auth::ApiClient>(options);
    subscription =
        bus->subscribe_window("main", [this](const std::string& name, const Json& payload) {
          if (name == auth::kAuthChangedEvent) events.push_back(payload);
        });
    session = std::make_shared<auth::AuthSession>(
        std::make_shared<auth::AuthState>(),
        auth::SessionStore(host::JsonStore::open(dir.path() / "data" / "auth.dat"), keys), bus,
        pool);
    service = std::make_shared<SyncService>(client, session, keys, data, pool, clock);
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

  TempDir dir;
  testing::InlineExecutor pool;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<platform::FakeKeyStore> keys = std::make_shared<platform::FakeKeyStore>();
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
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
    for (const auto& r : fake_.control("GET", "/_control/stats")["requests"])
      if (r[1].get<std::string>().starts_with(prefix)) ++n;
    return n;
  }

  TempDir dir_;
  FakeAccountService fake_{dir_.path() / "service.sqlite"};
};

TEST_F(SyncServiceTest, FirstRunEnrolsAndUploadsCiphertextAnotherDeviceReads) {
  Device first(fake_, "token-1");
  const auto report = first.run(items(3));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->uploaded.size(), 3u);
  EXPECT_FALSE(report->push_failure);
  const auto seed = first.seed();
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
  EXPECT_EQ(quiet->skipped.size(), 3u);
  EXPECT_TRUE(quiet->uploaded.empty());
}

TEST_F(SyncServiceTest, WithoutSessionNothingIsSentAndARefusedTokenSignsOut) {
  Device device(fake_, "");
  const auto refused = device.run({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Authentication error: Not logged in");
  EXPECT_EQ(requests_to("/api/sync"), 0u);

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
  EXPECT_EQ(again->uploaded.size(), 2u);
  ASSERT_TRUE(device.seed());
  EXPECT_NE(device.seed(), first_seed);
  // The old seed was set aside, not destroyed.
  EXPECT_TRUE(device.keys->stored_text(platform::kSyncMasterSeedArchiveSlot));
}

}  // namespace
}  // namespace kelvo::sync
