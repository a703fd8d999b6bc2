// End-to-end encryption through the test application: two test applications
// as two devices against the fake account service on 127.0.0.1, with
// python3-mnemonic and the Node field cipher as independent peers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_account_service.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/key_store_fake.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

using kelvo::Json;

// Both passphrases clear the 12-character minimum (28 and 26 characters), so the tests that use
// them get past the length check to the behaviour they are about.
constexpr const char* kPassphrase = "correct horse battery staple";
constexpr const char* kOtherPassphrase = "an entirely new passphrase";

// Runs a shell command with the input as its standard input and returns what it prints to standard
// output. The exit status is not looked at: a peer that fails or is not installed gives short or
// empty text, and the caller's comparison then fails. The input goes through a file because popen
// opens the pipe in one direction here, for reading.
std::string run_program(const std::string& command, const std::string& input) {
  TempDir dir;
  const auto in = dir.path() / "in";
  {
    std::FILE* f = std::fopen(in.c_str(), "w");
    std::fwrite(input.data(), 1, input.size(), f);
    // The file must be closed before the command starts; until then the bytes may still sit in the
    // stdio buffer and the child would read too little.
    std::fclose(f);
  }
  // Declared after dir, so it is destroyed first: pclose waits for the child to end before the
  // directory object goes. With a null pipe the deleter is not called and the loop below does not
  // run.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " < " + in.string()).c_str(), "r"),
                                             ::pclose);
  std::string out;
  // Output lines longer than 4095 characters arrive in several pieces, which the appending joins
  // again.
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

// Two lower-case digits per byte, high half first, so 0x0f gives "0f". This is the form of
// Python's bytes.hex(), and the tests compare the two as text.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The seed a phrase stands for, as python3-mnemonic reads it (hex).
std::string entropy_of(const std::string& phrase) {
  // Python's print ends the result with a newline, which seed_hex also adds. A phrase with a wrong
  // checksum makes to_entropy raise, and the result is then empty.
  return run_program(
      "/usr/bin/python3 -c \"import sys; from mnemonic import Mnemonic; "
      "print(bytes(Mnemonic('english').to_entropy(sys.stdin.read().strip())).hex())\"",
      phrase);
}

// The cached seed as hex with a closing newline, so that it can be compared directly with what a
// Python peer prints: 32 bytes give 64 digits and the newline. It is empty when the slot has no
// text or the text is not base64.
std::string seed_hex(TestApp& app) {
  const auto text = app.key_store().stored_text(platform::kSyncMasterSeedSlot);
  if (!text) return "";
  auto bytes = base64_decode(*text);
  return bytes ? hex_of(*bytes) + "\n" : "";
}

// The ids and contents depend on nothing but the index and the prefix, so calling it again with
// the same count names the same items. The runs after disable and reset rely on this to send the
// same two notes again.
Json notes(int count, const std::string& prefix = "n") {
  Json out = Json::array();
  for (int i = 0; i < count; ++i)
    out.push_back({{"itemId", prefix + std::to_string(i)},
                   {"categoryId", "notes"},
                   {"content", "text " + std::to_string(i)}});
  return out;
}

// The application's log file ("kelvo.log" under its root).
std::string log_of(TestApp& app) {
  // Logs found at any depth under the root are joined. No log gives an empty string, so a test
  // that looks for the absence of a text should first check that some expected line is there.
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app.root())) {
    if (entry.path().filename() != "kelvo.log") continue;
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

// Each test gets its own service with its own database, and as many applications as it needs
// devices. The devices have separate roots and key stores and meet only through the service.
class E2eeAppTest : public ::testing::Test {
 protected:
  // The service address has to be in the options before the application is built, since the
  // options are moved into it. With signed_in false the token is ignored.
  std::unique_ptr<TestApp> device(const std::string& token, bool signed_in = true) {
    TestAppOptions options;
    options.variables["KELVO_API_BASE"] = fake_.url();
    auto app = std::make_unique<TestApp>(std::move(options));
    if (signed_in) sign_in(*app, token);
    return app;
  }

  // Plays the browser's part of the login: the code from auth_initiate is marked complete on the
  // service, then one poll picks up the token. The three steps depend on each other in this order.
  // Every token gets user 7, so devices with different tokens share one account. ASSERT_EQ needs a
  // void function, which is why this is apart from device(); a failure leaves this helper, not the
  // test.
  void sign_in(TestApp& app, const std::string& token) {
    const Json started = app.ok("auth_initiate", {{"provider", "github"}});
    const std::string code = started["sessionCode"];
    fake_.control(
        "POST", "/_control/login/" + code,
        Json{{"token", token}, {"user", {{"id", 7}, {"name", "Ada"}, {"email", "a@b"}}}}.dump());
    ASSERT_EQ(app.ok("auth_poll", {{"sessionCode", code}})["status"], "complete");
  }

  // The items are the device's sources for this run. The tests pass an empty array when they want
  // to see what comes down from the service.
  static Json run(TestApp& app, const Json& items) {
    return app.ok("sync_run", {{"sources", items}});
  }

  // Counts requests with exactly this method and path, so a path with an id in it must be given
  // with the id. Tests use a count of zero to show that a refusal was decided on the device,
  // before anything was sent.
  std::size_t requests_to(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    const Json stats = fake_.control("GET", "/_control/stats");
    for (const auto& r : stats["requests"])
      if (r[0] == method && r[1] == path) ++n;
    return n;
  }

  // Must stay above fake_, whose initialiser reads this path; members are built in the order of
  // declaration and destroyed in reverse, so the service also ends before its directory.
  TempDir dir_;
  FakeAccountService fake_{dir_.path() / "service.sqlite"};
};

TEST_F(E2eeAppTest, PassphraseEnrolmentUnlocksASecondDeviceWhoseSyncReadsTheFirst) {
  auto first = device("token-1");
  // Comparing the dumped text also fixes the order of the keys and that absent values appear as
  // null, which a comparison field by field would miss.
  const Json fresh = first->ok("sync_e2ee_get_status");
  EXPECT_EQ(fresh.dump(), R"({"enabled":false,"locked":false,"keyVersion":null,"mode":null,)"
                          R"("keystoreIsOsBacked":false,"finalizePending":false})");

  const Json enrolled = first->ok("sync_e2ee_enrol", {{"passphrase", kPassphrase}});
  const std::string phrase = enrolled["recoveryPhrase"];
  // 23 spaces mean 24 words. At 11 bits a word that is 264 bits: the 256 of the seed and 8 of
  // checksum.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
  // An independent reader must get the cached seed back from the phrase; otherwise the phrase a
  // user writes down would not restore the account.
  EXPECT_EQ(entropy_of(phrase), seed_hex(*first));
  EXPECT_EQ(first->ok("sync_e2ee_status").dump(),
            R"({"enabled":true,"locked":false,"keyVersion":1,"mode":"passphrase",)"
            R"("keystoreIsOsBacked":false,"finalizePending":false})");
  // What the service holds after enrolment: the derivation settings and a 32-byte salt. Other
  // devices derive from these values rather than from their own defaults, so they have to be
  // stored with the account.
  const Json state = fake_.control("GET", "/_control/e2ee");
  EXPECT_EQ(state["kdfAlgorithm"], "argon2id");
  EXPECT_EQ(state["kdfMCost"], 65536);
  EXPECT_EQ(state["kdfTCost"], 3);
  EXPECT_EQ(state["kdfPCost"], 1);
  EXPECT_EQ(base64_decode(state["kdfSalt"].get<std::string>())->size(), 32u);
  // A passphrase account is sent without these two fields; a state that has no mode is read as
  // passphrase mode, as the second device shows below.
  EXPECT_FALSE(state.contains("mode"));
  EXPECT_FALSE(state.contains("kcv"));
  EXPECT_EQ(first->refused("sync_e2ee_enrol", {{"passphrase", kPassphrase}})["kind"],
            "sync_e2ee_already_enrolled");
  EXPECT_EQ(run(*first, notes(3))["uploaded"].size(), 3u);

  // The second device adopts the state, stays locked until the passphrase unlocks it.
  auto second = device("token-2");
  // This refused run is also what brings the account's state to the device. Before it there is no
  // local mirror, and the phrase and unlock commands would have nothing to check a passphrase
  // against.
  EXPECT_EQ(second->refused("sync_run", {{"sources", Json::array()}})["kind"], "sync_e2ee_locked");
  const Json locked = second->ok("sync_e2ee_get_status");
  EXPECT_EQ(locked["locked"], true);
  EXPECT_EQ(locked["mode"], "passphrase");
  EXPECT_EQ(second->refused("sync_e2ee_unlock",
                            {{"passphrase", "not the passphrase"}})["developerDetail"],
            "Validation error: incorrect passphrase");
  EXPECT_EQ(second->refused("sync_e2ee_show_recovery_phrase",
                            {{"passphrase", "not the passphrase"}})["developerDetail"],
            "Validation error: incorrect passphrase");
  // The phrase shown comes from the passphrase's seed, cached or not.
  EXPECT_EQ(second->ok("sync_e2ee_show_recovery_phrase", {{"passphrase", kPassphrase}}), phrase);
  // Unlocking puts the seed in the key store, and it has to be the very seed of the first device,
  // since the items were encrypted under it.
  EXPECT_EQ(second->ok("sync_e2ee_unlock", {{"passphrase", kPassphrase}}), nullptr);
  EXPECT_EQ(seed_hex(*second), seed_hex(*first));
  EXPECT_EQ(second->ok("sync_e2ee_status")["locked"], false);
  const Json pulled = run(*second, Json::array());
  // An assertion that stops the test, because the next line indexes the third record.
  ASSERT_EQ(pulled["appliedRecords"].size(), 3u) << pulled.dump();
  // The readable content shows that the record was decrypted here and not just fetched.
  EXPECT_EQ(pulled["appliedRecords"][2]["content"], "text 2");
  // In passphrase mode the phrase is given out against the passphrase alone; the command without
  // one is for device-key accounts, even when the seed is cached.
  EXPECT_EQ(second->refused("sync_e2ee_show_recovery_phrase_device")["developerDetail"],
            "Sync E2EE wrong mode: account is in passphrase mode; use show_recovery_phrase with "
            "passphrase");

  // The check for an expected line comes first: with empty logs the search for secrets would pass
  // without showing anything.
  const std::string logged = log_of(*first) + log_of(*second);
  EXPECT_NE(logged.find("[e2ee] enrol: marked"), std::string::npos);
  // Besides the whole phrase, its beginning up to the first space at or after position 20 is
  // searched for, which is three to six words. That catches a log line that cuts the phrase short.
  for (const std::string& secret :
       {std::string(kPassphrase), phrase, phrase.substr(0, phrase.find(' ', 20)),
        first->key_store().stored_text(platform::kSyncMasterSeedSlot).value_or("?")})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

TEST_F(E2eeAppTest, RotationRecoveryDisableAndReset) {
  auto first = device("token-1");
  const std::string phrase =
      first->ok("sync_e2ee_enrol", {{"passphrase", kPassphrase}})["recoveryPhrase"];
  const std::string seed = seed_hex(*first);
  // Kept to show that rotation draws a new salt instead of deriving the new passphrase under the
  // old one.
  const auto salt_before = fake_.control("GET", "/_control/e2ee")["kdfSalt"];

  // Both arguments are bad here, and the answer names the new one: its length is checked before
  // the old passphrase is tried.
  EXPECT_EQ(first->refused("sync_e2ee_rotate", {{"oldPassphrase", "wrong passphrase"},
                                                {"newPassphrase", "short"}})["developerDetail"],
            "Validation error: passphrase must be at least 12 characters");
  EXPECT_EQ(
      first->refused("sync_e2ee_rotate", {{"oldPassphrase", "wrong passphrase"},
                                          {"newPassphrase", kOtherPassphrase}})["developerDetail"],
      "Validation error: incorrect passphrase");
  // Neither refusal above reached the service, so a mistyped old passphrase cannot change the
  // account's state.
  EXPECT_EQ(requests_to("PUT", "/api/sync/e2ee/state"), 0u);
  EXPECT_EQ(first->ok("sync_e2ee_rotate",
                      {{"oldPassphrase", kPassphrase}, {"newPassphrase", kOtherPassphrase}}),
            nullptr);
  // Rotation raises the version from 1 to 2 and renews the salt, but the seed below stays the
  // same. Only its wrapping changes, so stored items stay readable and the recovery phrase from
  // enrolment keeps working.
  const Json rotated = fake_.control("GET", "/_control/e2ee");
  EXPECT_EQ(rotated["keyVersion"], 2);
  EXPECT_NE(rotated["kdfSalt"], salt_before);
  EXPECT_EQ(rotated["kdfMCost"], 65536);
  EXPECT_EQ(seed_hex(*first), seed);
  // The device still has the seed cached, yet a wrong passphrase is refused: unlock tests the
  // passphrase itself and does not stop at the cache.
  EXPECT_EQ(first->refused("sync_e2ee_unlock", {{"passphrase", kPassphrase}})["developerDetail"],
            "Validation error: incorrect passphrase");
  EXPECT_EQ(first->ok("sync_e2ee_unlock", {{"passphrase", kOtherPassphrase}}), nullptr);
  EXPECT_EQ(seed_hex(*first), seed);
  // A new device reads the rotated state: only the new passphrase unlocks it.
  auto second = device("token-2");
  // The new device has to fetch the rotated state before either passphrase can be tried.
  EXPECT_EQ(second->refused("sync_run", {{"sources", Json::array()}})["kind"], "sync_e2ee_locked");
  EXPECT_EQ(second->refused("sync_e2ee_unlock", {{"passphrase", kPassphrase}})["developerDetail"],
            "Validation error: incorrect passphrase");
  EXPECT_EQ(second->ok("sync_e2ee_unlock", {{"passphrase", kOtherPassphrase}}), nullptr);

  // Recovery: a payload the phrase's seed cannot open refuses it; then a new passphrase.
  EXPECT_EQ(run(*first, notes(2))["uploaded"].size(), 2u);
  // The payload as the service stores it, still encrypted. It lets recovery test a phrase against
  // real data before the account is given a new passphrase.
  const std::string payload = fake_.items()[0]["payload"];
  // A well-formed mnemonic, checksum included, so the refusal must come from the payload that its
  // seed cannot open and not from the parsing of the words.
  const std::string wrong_phrase =
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
      "zoo zoo zoo vote";
  EXPECT_EQ(second->refused("sync_e2ee_recover_with_mnemonic",
                            {{"phrase", wrong_phrase},
                             {"newPassphrase", "a third passphrase"},
                             {"verifyWithPayload", payload}})["developerDetail"],
            "Validation error: recovery phrase doesn't match your account");
  // The blanks and the newline around the phrase are part of the test: text pasted that way has to
  // be accepted.
  EXPECT_EQ(second->ok("sync_e2ee_recover_with_mnemonic", {{"phrase", "  " + phrase + "\n"},
                                                           {"newPassphrase", "a third passphrase"},
                                                           {"verifyWithPayload", payload}}),
            nullptr);
  EXPECT_EQ(seed_hex(*second), seed);
  // Enrolment made version 1, rotation 2 and recovery 3. The refused attempt before it did not use
  // up a number.
  EXPECT_EQ(fake_.control("GET", "/_control/e2ee")["keyVersion"], 3);
  // A device that never saw the earlier passphrases reads the two items with the newest one, so
  // recovery kept the seed they were encrypted under.
  auto third = device("token-3");
  EXPECT_EQ(third->refused("sync_run", {{"sources", Json::array()}})["kind"], "sync_e2ee_locked");
  EXPECT_EQ(third->ok("sync_e2ee_unlock", {{"passphrase", "a third passphrase"}}), nullptr);
  EXPECT_EQ(run(*third, Json::array())["appliedRecords"].size(), 2u);

  // Disable: the state leaves the service, the seed and the mirror this device; the
  // next run enrols device-key mode and re-sends every item.
  EXPECT_EQ(first->ok("sync_e2ee_disable"), nullptr);
  EXPECT_TRUE(fake_.control("GET", "/_control/e2ee").is_null());
  EXPECT_FALSE(first->key_store().stored_text(platform::kSyncMasterSeedSlot));
  EXPECT_EQ(first->ok("sync_e2ee_status")["enabled"], false);
  // The two notes count as unsent again, since what the service holds was encrypted under the seed
  // that has just been dropped.
  EXPECT_EQ(first->ok("sync_get_status")["dirtyCount"], 2);
  const Json after_disable = run(*first, notes(2));
  EXPECT_EQ(after_disable["uploaded"].size(), 2u) << after_disable.dump();
  EXPECT_EQ(first->ok("sync_e2ee_status")["mode"], "device-key");
  // The run above enrolled the account in device-key mode by itself, so disabling would not last;
  // the command points to reset instead.
  EXPECT_EQ(first->refused("sync_e2ee_disable")["developerDetail"],
            "Sync E2EE wrong mode: disable is not allowed for device-key accounts; use reset "
            "instead");
  // This belongs to the new seed made by the run after disable. The phrase from enrolment at the
  // top no longer fits the account.
  const std::string device_phrase = first->ok("sync_e2ee_show_recovery_phrase_device");
  // The other device's reconciliation is a day away: it runs on under its mirror as it was.
  third->clock().advance(std::chrono::hours(25));
  // After 25 hours the daily check is due, so this run learns of the new device-key state. The
  // seed cached from the passphrase account does not fit it, and the device that was unlocked
  // before reads as locked.
  EXPECT_EQ(third->refused("sync_run", {{"sources", Json::array()}})["kind"], "sync_e2ee_locked");
  EXPECT_EQ(third->ok("sync_e2ee_unlock_with_phrase", {{"phrase", device_phrase}}), nullptr);
  EXPECT_EQ(run(*third, Json::array())["pushFailure"], nullptr);

  // Reset: the service's items go, and with them this device's mirror, journal and cursor.
  const Json reset = first->ok("sync_e2ee_reset");
  // The two deleted items are the notes n0 and n1 from the last upload.
  EXPECT_EQ(reset.dump(), R"({"deleted":{"items":2}})");
  EXPECT_EQ(first->ok("sync_get_status")["cursor"], 0);
  EXPECT_EQ(first->ok("sync_get_status")["dirtyCount"], 0);
  EXPECT_EQ(first->ok("sync_e2ee_status")["enabled"], false);
  // The service keeps its device-key state: the phrase unlocks again and every item goes up anew.
  EXPECT_EQ(first->refused("sync_run", {{"sources", Json::array()}})["kind"], "sync_e2ee_locked");
  EXPECT_EQ(first->ok("sync_e2ee_unlock_with_phrase", {{"phrase", device_phrase}}), nullptr);
  const Json after_reset = run(*first, notes(2));
  EXPECT_EQ(after_reset["uploaded"].size(), 2u) << after_reset.dump();
  // Two and not four: the items uploaded again take the place of those the reset removed.
  EXPECT_EQ(fake_.items().size(), 2u);
}

TEST_F(E2eeAppTest, RefusalsInTheirOrder) {
  // Without a login, the error text tells how far a command got: a validation error means that
  // check comes before the login check, and "Not logged in" means the arguments passed or were not
  // looked at yet.
  auto signed_out = device("", false);
  struct Case {
    std::string command;
    Json args;
    std::string detail;
  };
  // Twelve characters of two bytes each, 24 bytes in all. It gets as far as the login check, so it
  // satisfies the minimum length.
  const std::string twelve_two_byte =
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // The lengths sit on both sides of the limits: 11 is refused and 12 passes, 256 passes and 257
  // is refused. A one-character passphrase reaches the login check in unlock, which has no length
  // rule of its own to report. Recovery with a single word also stops at the login, so its word
  // count comes later, whereas unlock_with_phrase needs no login and counts the words first.
  const std::vector<Case> cases = {
      {"sync_e2ee_enrol",
       {{"passphrase", "eleven char"}},
       "Validation error: passphrase must be at least 12 characters"},
      {"sync_e2ee_enrol",
       {{"passphrase", std::string(257, 'a')}},
       "Validation error: passphrase must be at most 256 characters"},
      {"sync_e2ee_enrol", {{"passphrase", "twelve chars"}}, "Authentication error: Not logged in"},
      {"sync_e2ee_enrol",
       {{"passphrase", std::string(256, 'a')}},
       "Authentication error: Not logged in"},
      {"sync_e2ee_enrol", {{"passphrase", twelve_two_byte}}, "Authentication error: Not logged in"},
      {"sync_e2ee_unlock", {{"passphrase", "x"}}, "Authentication error: Not logged in"},
      {"sync_e2ee_rotate",
       {{"oldPassphrase", "x"}, {"newPassphrase", std::string(257, 'b')}},
       "Validation error: passphrase must be at most 256 characters"},
      {"sync_e2ee_recover_with_mnemonic",
       {{"phrase", "abandon"}, {"newPassphrase", "long enough passphrase"}},
       "Authentication error: Not logged in"},
      {"sync_e2ee_disable", Json::object(), "Authentication error: Not logged in"},
      {"sync_e2ee_reset", Json::object(), "Authentication error: Not logged in"},
      // Without a mirror: the word count comes before the mirror, then not enrolled.
      {"sync_e2ee_unlock_with_phrase",
       {{"phrase", "abandon abandon"}},
       "Validation error: mnemonic must be exactly 24 words, got 2"},
      {"sync_e2ee_unlock_with_phrase",
       {{"phrase",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon art"}},
       "Sync E2EE not enrolled"},
      {"sync_e2ee_show_recovery_phrase", {{"passphrase", "x"}}, "Validation error: not enrolled"},
      {"sync_e2ee_show_recovery_phrase_device", Json::object(), "Sync E2EE not enrolled"},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters so that the 257-character passphrases do not fill the failure message.
    SCOPED_TRACE(c.command + " " + c.args.dump().substr(0, 60));
    EXPECT_EQ(signed_out->refused(c.command, c.args)["developerDetail"], c.detail);
  }
  // Even the enrolments with an acceptable passphrase sent no state.
  EXPECT_EQ(requests_to("POST", "/api/sync/e2ee/state"), 0u);

  // The service's refusals leave this device as it was.
  auto app = device("token-1");
  fake_.fault(R"({"path":"/api/sync/e2ee/state","method":"POST","status":500})");
  EXPECT_EQ(app->refused("sync_e2ee_enrol", {{"passphrase", kPassphrase}})["developerDetail"],
            "POST /api/sync/e2ee/state status 500 Internal Server Error");
  // A seed kept after a refused enrolment would be one the account knows nothing about, so the key
  // store must stay empty.
  EXPECT_FALSE(app->key_store().stored_text(platform::kSyncMasterSeedSlot));
  EXPECT_EQ(app->ok("sync_e2ee_status")["enabled"], false);
  // A status of 202 is a success code in HTTP, but disable does not take it as done: accepted is
  // not yet deleted.
  fake_.fault(R"({"path":"/api/sync/e2ee/state","method":"DELETE","status":202})");
  EXPECT_EQ(app->refused("sync_e2ee_disable")["developerDetail"],
            "DELETE /api/sync/e2ee/state status 202 Accepted");
  fake_.fault(R"({"path":"/api/sync/reset","method":"POST","status":500})");
  EXPECT_EQ(app->refused("sync_e2ee_reset")["developerDetail"],
            "POST /api/sync/reset status 500 Internal Server Error");

  // A service state that asks for more than this device gives: refused before deriving.
  fake_.control("PUT", "/_control/e2ee",
                Json{{"wrappedMasterSeed", "enc:v1:AAAA"},
                     {"kdfSalt", "AAAAAAAAAAA="},
                     {"kdfAlgorithm", "argon2id"},
                     {"kdfMCost", 4294967295u},
                     {"kdfTCost", 4294967295u},
                     {"kdfPCost", 4294967295u},
                     {"keyVersion", 1},
                     {"enrolledAt", "2026-01-01T00:00:00Z"}}
                    .dump());
  // Fetching the state does not judge its costs. The device takes it over and reads as locked; the
  // limits apply when a passphrase is about to be derived.
  EXPECT_EQ(app->refused("sync_run", {{"sources", Json::array()}})["kind"], "sync_e2ee_locked");
  // All three costs are 4294967295, the largest 32-bit value, and the memory cost is the one
  // reported, so it is checked first. Its limit of 1048576 KiB is 1 GiB. Without the check the
  // device would try to allocate whatever the service asks for.
  EXPECT_EQ(app->refused("sync_e2ee_unlock", {{"passphrase", kPassphrase}})["developerDetail"],
            "Validation error: kdf m_cost above 1048576 KiB");
  EXPECT_EQ(app->refused("sync_e2ee_show_recovery_phrase",
                         {{"passphrase", kPassphrase}})["developerDetail"],
            "Validation error: kdf m_cost above 1048576 KiB");
  // The phrase is well formed, so what refuses it is the mode. The state above has no mode field,
  // which counts as passphrase mode.
  EXPECT_EQ(app->refused("sync_e2ee_unlock_with_phrase",
                         {{"phrase",
                           "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
                           "zoo zoo zoo zoo zoo zoo zoo zoo vote"}})["developerDetail"],
            "Sync E2EE wrong mode: account is in passphrase mode; use passphrase to unlock");
  // A cached seed of the wrong length reads as locked, not as an error.
  app->key_store().set_stored_text(platform::kSyncMasterSeedSlot,
                                   base64_encode(std::vector<std::uint8_t>(31)));
  // The slot now holds 31 bytes where a seed has 32. Reporting locked leaves the user the way out
  // of unlocking again.
  EXPECT_EQ(app->ok("sync_e2ee_status")["locked"], true);
}

// Pairing end to end: the device-key account's first device approves the
// second, which then reads the first one's items.
TEST_F(E2eeAppTest, PairingHandsTheSeedToANewDevice) {
  auto first = device("token-1");
  // No enrolment was asked for: the first run of a device on an account without encryption sets up
  // device-key mode itself.
  EXPECT_EQ(run(*first, notes(2))["uploaded"].size(), 2u);
  auto second = device("token-2");
  EXPECT_EQ(second->refused("sync_run", {{"sources", Json::array()}})["kind"], "sync_e2ee_locked");

  const Json request = second->ok("sync_e2ee_pairing_request", {{"deviceName", "laptop"}});
  const std::string id = request["id"];
  const std::string fingerprint = request["fingerprint"];
  // Five spaces, so six words, short enough to read out from one screen to the other.
  EXPECT_EQ(std::count(fingerprint.begin(), fingerprint.end(), ' '), 5);
  // The expected text is built from the answer's own values, so what is tested is that it has
  // these three keys, in this order, and no more.
  EXPECT_EQ(
      request.dump(),
      Json({{"id", id}, {"fingerprint", fingerprint}, {"expiresAt", request["expiresAt"]}}).dump());
  EXPECT_EQ(second->ok("sync_e2ee_pairing_poll", {{"id", id}}).dump(),
            R"({"status":"pending","confirmationWords":null})");
  const Json incoming = first->ok("sync_e2ee_pairing_incoming");
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0]["fingerprint"], fingerprint);
  EXPECT_EQ(incoming[0]["deviceName"], "laptop");
  // Collected in order and compared as a whole, so that a field added to the listing by mistake is
  // noticed.
  std::vector<std::string> incoming_keys;
  for (const auto& [key, value] : incoming[0].items()) incoming_keys.push_back(key);
  EXPECT_EQ(incoming_keys, (std::vector<std::string>{"id", "deviceName", "devicePublicKey",
                                                     "fingerprint", "createdAt", "expiresAt"}));

  // A fingerprint of another key is refused before anything is sent.
  std::string other = fingerprint;
  // Replaces the first word with another from the list; the choice of two makes sure it differs
  // even when the fingerprint happens to begin with "zoo".
  other.replace(0, other.find(' '), other.starts_with("zoo") ? "abandon" : "zoo");
  EXPECT_EQ(first->refused("sync_e2ee_pairing_approve",
                           {{"id", id}, {"expectedFingerprint", other}})["kind"],
            "sync_pairing_fingerprint_mismatch");
  EXPECT_EQ(requests_to("POST", "/api/sync/e2ee/pairings/" + id + "/approve"), 0u);
  // The same fingerprint as a person might type it: upper case, with a tab and two spaces for each
  // gap. Approval must compare the words and not their case or spacing.
  std::string typed;
  for (const char c : fingerprint)
    typed += c == ' ' ? std::string("\t  ") : std::string(1, static_cast<char>(std::toupper(c)));
  const Json approved = first->ok("sync_e2ee_pairing_approve",
                                  {{"id", id}, {"expectedFingerprint", " " + typed + "\n"}});
  const std::string words = approved["confirmationWords"];

  // The opened session answers later polls itself, with the approver's words.
  const Json polled = second->ok("sync_e2ee_pairing_poll", {{"id", id}});
  EXPECT_EQ(polled.dump(),
            Json({{"status", "awaiting-confirmation"}, {"confirmationWords", words}}).dump());
  EXPECT_EQ(second->ok("sync_e2ee_pairing_poll", {{"id", id}}), polled);
  EXPECT_EQ(second->ok("sync_e2ee_pairing_confirm", {{"id", id}}), nullptr);
  EXPECT_EQ(seed_hex(*second), seed_hex(*first));
  // Confirming uses up the session, so a second confirm finds nothing to act on; the seed is
  // already in the key store.
  EXPECT_EQ(second->refused("sync_e2ee_pairing_confirm", {{"id", id}})["developerDetail"],
            "Validation error: pairing session expired or not awaiting confirmation");
  const Json pulled = run(*second, Json::array());
  EXPECT_EQ(pulled["appliedRecords"].size(), 2u) << pulled.dump();
  EXPECT_EQ(second->ok("sync_e2ee_status")["mode"], "device-key");

  // A session lives 900 seconds: at 899 the poll still opens it, at 900 it is gone.
  auto third = device("token-3");
  // Two sessions of the same age are needed: polling one at 899 seconds opens it, so the other,
  // untouched until 900, shows the expiry of a session that was never opened.
  const std::string late = third->ok("sync_e2ee_pairing_request", {{"deviceName", "t"}})["id"];
  const std::string kept = third->ok("sync_e2ee_pairing_request", {{"deviceName", "k"}})["id"];
  const Json listed = first->ok("sync_e2ee_pairing_incoming");
  for (const auto& item : listed)
    first->ok("sync_e2ee_pairing_approve",
              {{"id", item["id"]}, {"expectedFingerprint", item["fingerprint"]}});
  // Just this device's clock is moved, so the limit tested is the one the requesting device keeps
  // for itself.
  third->clock().advance(std::chrono::seconds(899));
  EXPECT_EQ(third->ok("sync_e2ee_pairing_poll", {{"id", kept}})["status"], "awaiting-confirmation");
  third->clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(third->refused("sync_e2ee_pairing_poll", {{"id", late}})["developerDetail"],
            "Validation error: pairing session expired or not found");
  // Cancel drops the local session even when the service refuses.
  EXPECT_EQ(third->refused("sync_e2ee_pairing_cancel", {{"id", "no-such"}})["kind"],
            "sync_pairing_not_found");
  // Unlike cancel, reject treats an unknown id as done: the request is gone, which is what was
  // wanted.
  EXPECT_EQ(third->ok("sync_e2ee_pairing_reject", {{"id", "no-such"}}), nullptr);
}

// A Python device (python3-cryptography over the service's HTTP API) as the
// approver of our request and as the requester we approve.
TEST_F(E2eeAppTest, PairingWithAPythonDevice) {
  auto first = device("token-1");
  run(*first, notes(1));
  const std::string seed = seed_hex(*first);
  // The peer's half of the protocol, put before each script. The key is HKDF-SHA256 over the
  // X25519 secret, salted with the requester's public key and then the approver's; swapping them
  // gives another key. six() takes 9 bytes, 72 bits, and drops the low 6, leaving 66 bits or six
  // 11-bit indexes into the 2048 words, highest first. Standard input must split into exactly
  // three fields, so several values share ARG, joined by colons.
  const std::string prelude = std::string(R"(
import sys, os, json, base64, hashlib, urllib.request
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from mnemonic import Mnemonic
WORDS = Mnemonic('english').wordlist
BASE, TOKEN, ARG = sys.stdin.read().split()
def call(method, path, body=None):
    req = urllib.request.Request(BASE + path, method=method,
        data=None if body is None else json.dumps(body).encode(),
        headers={'Authorization': 'Bearer ' + TOKEN, 'Content-Type': 'application/json'})
    with urllib.request.urlopen(req) as r:
        text = r.read()
        return json.loads(text) if text else None
def raw(pub): return pub.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
def key(own, other, req, app):
    return HKDF(hashes.SHA256(), 32, req + app, b'kelvo-pairing-hkdf-v1').derive(
        own.exchange(X25519PublicKey.from_public_bytes(other)))
def six(d):
    n = int.from_bytes(d[:9], 'big') >> 6
    return ' '.join(WORDS[(n >> (11 * (5 - i))) & 2047] for i in range(6))
def words(req, app): return six(hashlib.sha256(b'kelvo-pairing-conf-v1' + req + app).digest())
def fingerprint(pub): return six(hashlib.sha256(b'kelvo-fprt-v1' + pub).digest())
)");
  // Runs one script as a device of the same account, with the first device's token. The unnamed
  // ofstream closes at the end of its statement, so the script is complete on disk before Python
  // opens it.
  const auto python = [&](const std::string& body, const std::string& arg) {
    TempDir dir;
    const auto path = dir.path() / "peer.py";
    std::ofstream(path) << prelude << body;
    return run_program("/usr/bin/python3 " + path.string(), fake_.url() + " token-1 " + arg);
  };

  // Python approves our request with the first device's seed.
  auto second = device("token-2");
  const Json request = second->ok("sync_e2ee_pairing_request", {{"deviceName", "new"}});
  const std::string id = request["id"];
  // The script seals the seed as the application would: a 12-byte nonce, then the ciphertext with
  // its tag, with both public keys as associated data so that the sealed seed is bound to this
  // pair. ARG is the pairing id and the 64 hex digits of the seed, whose closing newline is left
  // off.
  const std::string approved = python(R"(
pending = [p for p in call('GET', '/api/sync/e2ee/pairings') if p['id'] == ARG.split(':')[0]][0]
req = base64.b64decode(pending['devicePublicKey'])
eph = X25519PrivateKey.generate(); app = raw(eph.public_key()); nonce = os.urandom(12)
sealed = nonce + AESGCM(key(eph, req, req, app)).encrypt(nonce, bytes.fromhex(ARG.split(':')[1]), req + app)
call('POST', '/api/sync/e2ee/pairings/' + pending['id'] + '/approve',
     {'sealedSeed': base64.b64encode(sealed).decode(), 'approverPublicKey': base64.b64encode(app).decode()})
print(fingerprint(req)); print(words(req, app))
)",
                                      id + ":" + seed.substr(0, 64));
  const Json polled = second->ok("sync_e2ee_pairing_poll", {{"id", id}});
  // Python prints the fingerprint and the words on a line each. It worked them out from the public
  // keys alone, so agreement means both programs derive them alike.
  EXPECT_EQ(approved, request["fingerprint"].get<std::string>() + "\n" +
                          polled["confirmationWords"].get<std::string>() + "\n");
  EXPECT_EQ(second->ok("sync_e2ee_pairing_confirm", {{"id", id}}), nullptr);
  EXPECT_EQ(seed_hex(*second), seed);

  // Python asks; the first device approves; Python opens the seed and shows the same words.
  const std::string asked = python(R"(
mine = X25519PrivateKey.generate(); req = raw(mine.public_key())
created = call('POST', '/api/sync/e2ee/pairings',
               {'deviceName': 'py', 'devicePublicKey': base64.b64encode(req).decode()})
print(created['id']); print(fingerprint(req))
secret = mine.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                            serialization.NoEncryption())
print(secret.hex())
)",
                                   "-");
  // getline drops the newlines, which would otherwise end up in the id and in the next script's
  // argument.
  std::istringstream lines(asked);
  std::string py_id, py_fingerprint, py_secret;
  std::getline(lines, py_id);
  std::getline(lines, py_fingerprint);
  std::getline(lines, py_secret);
  const Json ours = first->ok("sync_e2ee_pairing_approve",
                              {{"id", py_id}, {"expectedFingerprint", py_fingerprint}});
  // The opposite direction: the first 12 bytes of the blob are the nonce and the rest goes to
  // decryption. AES-GCM raises if the key or the associated data differ, and the output would then
  // be empty.
  const std::string opened = python(R"(
pid, secret = ARG.split(':')
mine = X25519PrivateKey.from_private_bytes(bytes.fromhex(secret)); req = raw(mine.public_key())
poll = call('GET', '/api/sync/e2ee/pairings/' + pid)
app = base64.b64decode(poll['approverPublicKey']); blob = base64.b64decode(poll['sealedSeed'])
seed = AESGCM(key(mine, app, req, app)).decrypt(blob[:12], blob[12:], req + app)
print(seed.hex()); print(words(req, app))
)",
                                    py_id + ":" + py_secret);
  // seed already ends with a newline, like Python's first printed line, so one is added after the
  // words alone.
  EXPECT_EQ(opened, seed + ours["confirmationWords"].get<std::string>() + "\n");
}

// Mirror rows edited with the sqlite3 shell give the unlock operations' own refusals.
TEST_F(E2eeAppTest, EditedMirrorRowsAreRefusedClearly) {
  auto app = device("token-1");
  app->ok("sync_e2ee_enrol", {{"passphrase", kPassphrase}});
  std::filesystem::path database;
  // The database is searched for by name, so the test does not depend on where under the root the
  // application keeps it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app->root()))
    if (entry.path().filename() == "kelvo_data.db") database = entry.path();
  // With an empty path the sqlite3 shell would edit a temporary database and the cases would fail
  // for a misleading reason.
  ASSERT_FALSE(database.empty());
  // Output and errors of the shell are not checked. An edit that did not work shows up as a wrong
  // refusal in the case that made it.
  const auto edit = [&](const std::string& sql) {
    run_program("sqlite3 " + database.string(), sql + ";\n");
  };
  // Well formed, so it passes the word and checksum tests and gets as far as the stored check
  // value, but it is not this account's phrase.
  const std::string phrase =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon art";
  struct Case {
    std::string sql, command;
    Json args;
    std::string detail;
  };
  // The edits build on each other, so the order matters. The second case restores the cost that
  // the first removed, or it would be refused for that again. The third shows that an unknown mode
  // is read as device-key mode. The last three go through the check value: absent, then 31 bytes
  // and so corrupt, then of the right 32 bytes but not matching the phrase.
  const std::vector<Case> cases = {
      {"UPDATE cloud_sync_e2ee_local SET kdf_t_cost = NULL",
       "sync_e2ee_unlock",
       {{"passphrase", kPassphrase}},
       "Validation error: missing kdf t_cost"},
      {"UPDATE cloud_sync_e2ee_local SET kdf_t_cost = 3, wrapped_master_seed = 'enc:v1:AAAA'",
       "sync_e2ee_unlock",
       {{"passphrase", kPassphrase}},
       "Validation error: incorrect passphrase"},
      {"UPDATE cloud_sync_e2ee_local SET mode = 'something else'",
       "sync_e2ee_unlock",
       {{"passphrase", kPassphrase}},
       "Sync E2EE wrong mode: account is in device-key mode; use recovery phrase or approval to "
       "unlock"},
      {"UPDATE cloud_sync_e2ee_local SET mode = 'device-key', kcv = NULL",
       "sync_e2ee_unlock_with_phrase",
       {{"phrase", phrase}},
       "Validation error: missing KCV in local mirror"},
      {"UPDATE cloud_sync_e2ee_local SET kcv = zeroblob(31)",
       "sync_e2ee_unlock_with_phrase",
       {{"phrase", phrase}},
       "Validation error: corrupt KCV in local mirror"},
      {"UPDATE cloud_sync_e2ee_local SET kcv = zeroblob(32)",
       "sync_e2ee_unlock_with_phrase",
       {{"phrase", phrase}},
       "Validation error: recovery phrase doesn't match this account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    edit(c.sql);
    EXPECT_EQ(app->refused(c.command, c.args)["developerDetail"], c.detail);
  }
  // The service refusing the token is reported; the session stays.
  edit("DELETE FROM cloud_sync_e2ee_local");
  fake_.control("POST", "/_control/forget-e2ee");
  fake_.fault(R"({"path":"/api/sync/e2ee/state","method":"POST","status":401})");
  EXPECT_EQ(app->refused("sync_e2ee_enrol", {{"passphrase", kPassphrase}})["developerDetail"],
            "Authentication error: Token expired or invalid");
  // One refused token does not sign the user out; that would turn a passing fault of the service
  // into a lost session.
  EXPECT_EQ(app->ok("auth_get_state")["isLoggedIn"], true);
}

TEST_F(E2eeAppTest, DataKeyCommandsAgreeWithTheNodeCipher) {
  // Signed out on purpose: the data key belongs to the device, and its commands work without an
  // account.
  auto app = device("", false);
  EXPECT_EQ(app->ok("crypto_get_status").dump(), R"({"status":"fallback","isOsBacked":false})");
  {
    TestAppOptions options;
    // A key store that claims to be backed by the system. The status then changes from fallback to
    // active, and the sync status reports the same fact.
    options.key_store = std::make_shared<platform::FakeKeyStore>(true);
    TestApp backed(std::move(options));
    EXPECT_EQ(backed.ok("crypto_get_status").dump(), R"({"status":"active","isOsBacked":true})");
    EXPECT_EQ(backed.ok("sync_e2ee_status")["keystoreIsOsBacked"], true);
  }
  // The raw key is read from the slot so that the Node cipher can be given the same one; with a
  // different key the comparison would show nothing.
  const auto key = base64_decode(*app->key_store().stored_text(platform::kDataKeySlot));
  ASSERT_TRUE(key);
  const std::string cipher_js = std::string(KELVO_FIELD_CIPHER_JS);
  // An empty text, one with characters of two and three bytes, and one of 1024 bytes, so that
  // lengths and UTF-8 handling are both covered.
  for (const std::string& text :
       {std::string(), std::string("gr\xC3\xBC\xC3\x9F \xE6\x97\xA5"), std::string(1024, 'k')}) {
    SCOPED_TRACE(text.substr(0, 20));
    const std::string sealed = app->ok("crypto_encrypt", {{"plaintext", text}});
    // The prefix takes 7 characters; the rest is padded base64 of the text plus 28 bytes. Empty
    // text gives 30 / 3 * 4 = 40, so 47 in all; 1024 bytes give 1054 / 3 = 351 groups, 1404
    // characters and 1411 in all.
    EXPECT_EQ(sealed.size(), 7 + (28 + text.size() + 2) / 3 * 4);
    // Sealing the same text twice must differ, so that equal stored values do not show that their
    // contents are equal.
    EXPECT_NE(sealed, app->ok("crypto_encrypt", {{"plaintext", text}}).get<std::string>());
    EXPECT_EQ(app->ok("crypto_decrypt", {{"value", sealed}}), text);
    // Node reads what the application sealed and prints the text as base64, which carries an empty
    // or multi-byte text through the pipe unchanged.
    const std::string opened =
        run_program("node " + cipher_js + " decrypt " + hex_of(*key), sealed);
    EXPECT_EQ(opened, base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size())));
    // And the other way round: the application must open what Node sealed, so the two agree on the
    // format and not just on reading it.
    const std::string node_sealed = run_program(
        "node " + cipher_js + " encrypt " + hex_of(*key),
        base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(app->ok("crypto_decrypt", {{"value", node_sealed}}), text);
  }
  const std::string valid = app->ok("crypto_encrypt", {{"plaintext", "hello"}});
  std::string altered = valid;
  // Index 10 is the fourth base64 character after the 7-character prefix. It is exchanged for
  // another valid one, so the value still decodes and the authentication has to notice the change.
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string value, detail;
  };
  // The prefix is matched by case and with its last colon. After it, 11 bytes are too short, while
  // 12 pass the length check and fail in decryption. An empty detail marks the case whose message
  // ends in the decoder's own words; the loop compares just the beginning of that one.
  const std::vector<Case> cases = {
      {"ENC:V1:AAAA", "Encryption error: Missing enc:v1: prefix"},
      {"enc:v1", "Encryption error: Missing enc:v1: prefix"},
      {"enc:v1:@@@@", ""},
      {"enc:v1:" + base64_encode(std::vector<std::uint8_t>(11)),
       "Encryption error: Ciphertext too short"},
      {"enc:v1:" + base64_encode(std::vector<std::uint8_t>(12)),
       "Encryption error: Decryption failed \u2014 wrong key or tampered ciphertext"},
      {altered, "Encryption error: Decryption failed \u2014 wrong key or tampered ciphertext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Json error = app->refused("crypto_decrypt", {{"value", c.value}});
    if (c.detail.empty()) {
      EXPECT_TRUE(error["developerDetail"].get<std::string>().starts_with(
          "Encryption error: Base64 decode failed: "));
    } else {
      EXPECT_EQ(error["developerDetail"], c.detail);
    }
  }
}

}  // namespace
}  // namespace kelvo::testing
