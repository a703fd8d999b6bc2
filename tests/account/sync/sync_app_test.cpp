// Sign-in and sync through the test application on real SQLite files,
// against the fake account service on 127.0.0.1. python3-cryptography and
// the sqlite3 shell check what the core stored.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>

#include "fake_account_service.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/key_store_fake.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

using kelvo::Json;

// Writes the input to a script file, runs the program on it and returns what it prints. The exit
// status is not looked at, so a Python assertion that fails is noticed by the lines missing from
// the output; a program that cannot be started gives an empty string.
std::string run_peer(const std::string& program, const std::string& input) {
  TempDir dir;
  const auto script = dir.path() / "peer";
  {
    // The file must be closed before popen, since fclose flushes the buffered text that the
    // program is about to read.
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen((program + " " + script.string()).c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

// The index goes into both id and content, as in "item1" with "c1". Changing only `content` gives
// edits of the same items.
Json sources(int count, const std::string& prefix = "item", const std::string& content = "c") {
  Json out = Json::array();
  for (int i = 0; i < count; ++i)
    out.push_back({{"itemId", prefix + std::to_string(i)},
                   {"categoryId", "notes"},
                   {"content", content + std::to_string(i)}});
  return out;
}

class SyncAppTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> device(const std::string& token,
                                  std::shared_ptr<platform::FakeKeyStore> keys = nullptr) {
    TestAppOptions options;
    options.variables["KELVO_API_BASE"] = fake_.url();
    options.key_store = std::move(keys);
    auto app = std::make_unique<TestApp>(std::move(options));
    sign_in(*app, token);
    return app;
  }

  // Plays both sides of a sign-in: the app asks for a session code, the control request completes
  // the login for that code at the fake, and the next poll collects the token. ASSERT needs a void
  // function and leaves only this one, so a failed sign-in does not stop the calling test.
  void sign_in(TestApp& app, const std::string& token) {
    const Json started = app.ok("auth_initiate", {{"provider", "github"}});
    const std::string code = started["sessionCode"];
    fake_.control(
        "POST", "/_control/login/" + code,
        Json{{"token", token}, {"user", {{"id", 7}, {"name", "Ada"}, {"email", "ada@example.com"}}}}
            .dump());
    const Json polled = app.ok("auth_poll", {{"sessionCode", code}});
    ASSERT_EQ(polled["status"], "complete");
  }

  static Json run(TestApp& app, const Json& items) {
    return app.ok("sync_run", {{"sources", items}});
  }

  // Counts logged requests whose path, the second element of an entry, starts with the prefix. The
  // method is not looked at, so "/api/sync/items" counts pulls and pushes together.
  std::size_t requests_to(const std::string& prefix) const {
    std::size_t n = 0;
    // Held: the range-for would not keep the temporary alive under its member.
    const Json stats = fake_.control("GET", "/_control/stats");
    for (const auto& r : stats["requests"])
      if (r[1].get<std::string>().starts_with(prefix)) ++n;
    return n;
  }

  // Declared before fake_ because members are initialised in order and fake_ builds its database
  // path from this directory; in reverse, the service is destroyed before its directory object.
  TempDir dir_;
  FakeAccountService fake_{dir_.path() / "service.sqlite"};
};

TEST_F(SyncAppTest, SignInKeepsTheTokenInTheKeyStoreOnly) {
  TestAppOptions options;
  options.variables["KELVO_API_BASE"] = fake_.url();
  TestApp app(std::move(options));
  auto& page = app.page("main");
  const Json started = app.ok("auth_initiate", {{"provider", "github"}});
  const std::string code = started["sessionCode"];
  EXPECT_EQ(app.ok("auth_poll", {{"sessionCode", code}})["status"], "pending");
  fake_.control("POST", "/_control/login/" + code,
                R"({"token":"secret-marker-token","user":{"id":7,"name":"Ada","email":"a@b"}})");
  const Json polled = app.ok("auth_poll", {{"sessionCode", code}});
  // The token comes back as null although the sign-in succeeded: the page learns who is signed in
  // but does not receive the secret.
  EXPECT_EQ(
      polled.dump(),
      R"({"status":"complete","token":null,"user":{"id":7,"name":"Ada","email":"a@b","avatarUrl":null}})");
  const auto events = page.events_named("kelvo:auth-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["isLoggedIn"], true);
  EXPECT_TRUE(app.key_store().stored_text(platform::kSessionTokenSlot).has_value());

  std::filesystem::path auth_dat;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app.root()))
    if (entry.path().filename() == "auth.dat") auth_dat = entry.path();
  ASSERT_FALSE(auth_dat.empty());
  struct stat info {};
  ASSERT_EQ(::stat(auth_dat.c_str(), &info), 0);
  // st_mode also has the file type bits, so the mask keeps the permissions alone; 0600 lets only
  // the owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string text;
  {
    std::FILE* f = std::fopen(auth_dat.c_str(), "r");
    char b[4096];
    std::size_t n = std::fread(b, 1, sizeof b, f);
    text.assign(b, n);
    std::fclose(f);
  }
  EXPECT_EQ(text.find("secret-marker-token"), std::string::npos);
  EXPECT_NE(text.find("Ada"), std::string::npos);

  EXPECT_EQ(app.ok("auth_logout"), nullptr);
  EXPECT_EQ(app.ok("auth_get_state").dump(), R"({"isLoggedIn":false,"user":null})");
  EXPECT_FALSE(app.key_store().stored_text(platform::kSessionTokenSlot).has_value());
  EXPECT_EQ(app.ok("auth_load_cached"), nullptr);
}

TEST_F(SyncAppTest, FirstRunEnrolsAndUploadsCiphertextAnotherDeviceReads) {
  auto first = device("token-1");
  const Json report = run(*first, sources(3));
  EXPECT_EQ(report["uploaded"].size(), 3u) << report.dump();
  EXPECT_EQ(report["pushFailure"], nullptr);

  // The seed from the key store opens every stored payload; each hash is the plaintext's.
  const auto seed = first->key_store().stored_text(platform::kSyncMasterSeedSlot);
  ASSERT_TRUE(seed);
  // The script uses the seed itself as the AES-GCM key. After the "enc:v1:" prefix a payload is
  // base64 of a 12-byte nonce followed by the ciphertext with its tag, with no associated data.
  // Decryption throws on a wrong key, which would cut the expected output short.
  const std::string checked = run_peer("python3", R"(
import base64, hashlib, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
seed = base64.b64decode(")" + *seed + R"(")
items = json.loads(')" + fake_.items().dump() + R"(')
for item in items:
    raw = base64.b64decode(item["payload"][len("enc:v1:"):])
    plain = AESGCM(seed).decrypt(raw[:12], raw[12:], None)
    assert hashlib.sha256(plain).hexdigest() == item["contentHashHex"], item["id"]
    assert item["keyVersion"] == 1
    print(item["id"], plain.decode())
)");
  EXPECT_EQ(checked, "item0 c0\nitem1 c1\nitem2 c2\n");

  // A second device finds the account enrolled and no seed: locked until it has one.
  auto second = device("token-2");
  // Even with nothing to upload the run is refused, because the device cannot read the account's
  // items without the seed.
  const Json locked = second->refused("sync_run", {{"sources", Json::array()}});
  EXPECT_EQ(locked["kind"], "sync_e2ee_locked");
  second->key_store().set_stored_text(platform::kSyncMasterSeedSlot, *seed);
  const Json pulled = run(*second, Json::array());
  ASSERT_EQ(pulled["appliedRecords"].size(), 3u) << pulled.dump();
  EXPECT_EQ(pulled["appliedRecords"][1].dump(),
            R"({"itemId":"item1","categoryId":"notes","content":"c1","deleted":false})");
  // Offering what it pulled sends nothing again.
  const Json quiet = run(*second, sources(3));
  // The pull recorded the hash of each plaintext in the journal, so the same contents offered as
  // sources now match and are skipped.
  EXPECT_EQ(quiet["skipped"].size(), 3u);
  EXPECT_TRUE(quiet["uploaded"].empty());
}

TEST_F(SyncAppTest, WithoutSessionNothingIsSentAndARefusedTokenSignsOut) {
  TestAppOptions options;
  options.variables["KELVO_API_BASE"] = fake_.url();
  TestApp app(std::move(options));
  const Json refused = app.refused("sync_run", {{"sources", Json::array()}});
  EXPECT_EQ(refused["kind"], "auth_failure");
  EXPECT_EQ(requests_to("/api/sync"), 0u);

  sign_in(app, "token-x");
  auto& page = app.page("main");
  // The first sync after a sign-in asks for the encryption state, so a 401 there reaches the run
  // before an item is pulled or pushed.
  fake_.fault(R"({"path":"/api/sync/e2ee/state","method":"GET","status":401})");
  const Json expired = app.refused("sync_run", {{"sources", Json::array()}});
  EXPECT_EQ(expired["developerDetail"], "Authentication error: Token expired or invalid");
  EXPECT_EQ(app.ok("auth_get_state")["isLoggedIn"], false);
  const auto events = page.events_named("kelvo:auth-changed");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["isLoggedIn"], false);
}

TEST_F(SyncAppTest, RefusedBatchesAndThrottling) {
  auto app = device("token-1");
  // Batch 2 of 3 refused as invalid: its items fail, batch 3 still goes.
  fake_.fault(R"({"path":"/api/sync/items","method":"POST","skip":1,"status":422,"body":"bad"})");
  // 1001 items travel as 500, 500 and 1. "skip":1 lets the first push through and refuses the
  // second, which leaves 500 + 1 uploaded and 500 failed. A refused batch is reported per item and
  // is no push failure.
  const Json report = run(*app, sources(1001));
  EXPECT_EQ(report["uploaded"].size(), 501u);
  ASSERT_EQ(report["failed"].size(), 500u);
  EXPECT_EQ(report["failed"][0]["reason"],
            "Validation error: Server rejected push batch (422): bad");
  EXPECT_EQ(report["pushFailure"], nullptr);

  // A rate limit stops the push; the next clean run sends the rest once.
  fake_.fault(
      R"({"path":"/api/sync/items","method":"POST","status":429,"headers":{"Retry-After":" 30 "}})");
  const Json throttled = run(*app, sources(1001));
  EXPECT_EQ(throttled["pushFailure"]["kind"], "sync_rate_limited");
  EXPECT_EQ(throttled["pushFailure"]["context"]["retryAfter"], "30");
  // The 500 items refused earlier are still pending, so this run uploads those and not the 501
  // already stored. The Retry-After value was checked above with its surrounding blanks trimmed.
  const Json clean = run(*app, sources(1001));
  EXPECT_EQ(clean["uploaded"].size(), 500u) << clean["failed"].dump();
  EXPECT_EQ(fake_.items().size(), 1001u);
  const Json status = app->ok("sync_get_status");
  EXPECT_EQ(status["dirtyCount"], 0);
}

TEST_F(SyncAppTest, APullCutByTheServiceDyingLosesNoRecord) {
  auto writer = device("token-1");
  run(*writer, sources(1001));
  const auto seed = writer->key_store().stored_text(platform::kSyncMasterSeedSlot);
  auto reader = device("token-2");
  reader->key_store().set_stored_text(platform::kSyncMasterSeedSlot, *seed);
  // The first page of 500 is answered and the service dies on the second request. The run still
  // succeeds with those records and names the network in pushFailure; refusing it would hide what
  // was already applied.
  fake_.fault(R"({"path":"/api/sync/items","method":"GET","skip":1,"die":true})");
  const Json cut = run(*reader, Json::array());
  EXPECT_EQ(cut["appliedRecords"].size(), 500u);
  EXPECT_EQ(cut["pushFailure"]["kind"], "network_failure");
  fake_.start();
  const Json rest = run(*reader, Json::array());
  // A set ignores repeats, so a record delivered by both runs is accepted; the count falls below
  // 1001 only when one is lost.
  std::set<std::string> delivered;
  for (const auto* report : {&cut, &rest})
    for (const auto& record : (*report)["appliedRecords"]) delivered.insert(record["itemId"]);
  EXPECT_EQ(delivered.size(), 1001u);
  EXPECT_EQ(rest["pushFailure"], nullptr);
}

TEST_F(SyncAppTest, AServiceThatForgotTheStateGetsAFreshEnrolmentAfterADay) {
  auto app = device("token-1");
  run(*app, sources(2));
  const auto first_seed = app->key_store().stored_text(platform::kSyncMasterSeedSlot);
  fake_.control("POST", "/_control/forget-e2ee");
  // Within the day nothing asks the service.
  const auto asked = requests_to("/api/sync/e2ee/state");
  run(*app, sources(2));
  EXPECT_EQ(requests_to("/api/sync/e2ee/state"), asked);

  // A full 24 hours is enough for the next run to ask for the encryption state again. The clock is
  // moved by hand, so the test does not wait.
  app->clock().advance(std::chrono::hours(24));
  const Json again = run(*app, sources(2));
  // The contents have not changed, yet both items go out again, because what was stored before was
  // sealed with the old seed.
  EXPECT_EQ(again["uploaded"].size(), 2u) << again.dump();
  const auto second_seed = app->key_store().stored_text(platform::kSyncMasterSeedSlot);
  ASSERT_TRUE(second_seed);
  EXPECT_NE(second_seed, first_seed);
  // The old seed was set aside, not destroyed.
  EXPECT_TRUE(app->key_store().stored_text(platform::kSyncMasterSeedArchiveSlot).has_value());
}

TEST_F(SyncAppTest, OfflineTheRunFailsTheJournalStaysAndSignOutStillWorks) {
  auto app = device("token-1");
  run(*app, sources(3));
  const Json before = app->ok("sync_get_status");
  fake_.kill();
  // With the service gone from the start the whole run is refused, unlike a pull cut after its
  // first page. The edited contents must not enter the journal as sent: the status stays equal
  // here, and all three are uploaded once the service is back.
  const Json offline = app->refused("sync_run", {{"sources", sources(3, "item", "edited")}});
  EXPECT_EQ(offline["kind"], "network_failure");
  EXPECT_EQ(app->ok("sync_get_status"), before);
  EXPECT_EQ(app->ok("auth_get_state")["isLoggedIn"], true);
  // Nothing listens: signing out still signs out.
  app->ok("auth_logout");
  EXPECT_EQ(app->ok("auth_get_state")["isLoggedIn"], false);
  EXPECT_FALSE(app->key_store().stored_text(platform::kSessionTokenSlot).has_value());
  fake_.start();
  sign_in(*app, "token-1");
  const Json back = run(*app, sources(3, "item", "edited"));
  EXPECT_EQ(back["uploaded"].size(), 3u) << back.dump();
}

TEST_F(SyncAppTest, APushWhoseReplyWasLostIsNotPushedAgain) {
  auto app = device("token-1");
  // The service applies the batch but its reply is lost, so the device cannot know that the push
  // worked. The next run learns it from its pull, where its own three items come back, and has
  // nothing left to send.
  fake_.fault(R"({"path":"/api/sync/items","method":"POST","cut_reply":true})");
  const Json cut = run(*app, sources(3));
  EXPECT_EQ(cut["pushFailure"]["kind"], "network_failure");
  ASSERT_EQ(fake_.items().size(), 3u);
  const auto pushes = requests_to("/api/sync/items");
  const Json next = run(*app, sources(3));
  EXPECT_TRUE(next["uploaded"].empty()) << next.dump();
  EXPECT_TRUE(next["pushFailure"].is_null());
  // One pull, no push.
  EXPECT_EQ(requests_to("/api/sync/items"), pushes + 1);
  EXPECT_EQ(app->ok("sync_get_status")["dirtyCount"], 0);
  EXPECT_EQ(run(*app, sources(3))["skipped"].size(), 3u);
}

}  // namespace
}  // namespace kelvo::testing
