// The token store over the in-memory backend (answers cached, failures passed
// through and changing nothing, the start-up load) and over real key-store
// files (slots named by encoded accounts, never by paths).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "browser_keys.h"
#include "kelvo/browser_bridge/token_store.h"
#include "secret_backends.h"

namespace kelvo::browser_bridge {
namespace {

using testing::kChrome;
using testing::kOpera;
using testing::kSafari;

using browser_types::BrowserFamily;
using Operation = MemorySecretBackend::Operation;

// Runs a token store over a memory backend that the test also holds, so a test can plant secrets,
// make operations fail and count the reads that get past the store's cache. Tests of get, set,
// remove, replace_token and the start-up load check both the store's answers and, where it
// matters, what the backend holds. The last two tests leave the fixture aside: one checks the
// shape and comparison of generated tokens, the other the files and permissions of the file
// backend.
struct TokenStoreFixture : ::testing::Test {
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  // Members are initialized in the order they are declared, so the backend has to stay above the
  // store that is built from it.
  KeyringTokenStore store{backend};

  std::vector<BrowserKey> paired() { return *store.list_paired(); }
};

TEST_F(TokenStoreFixture, AnswersAreCachedAfterTheFirstRead) {
  EXPECT_EQ(*store.get(kChrome), std::nullopt);
  EXPECT_EQ(*store.get(kChrome), std::nullopt);
  // The absence of a token is cached too, so two gets of an unpaired build cost one read.
  EXPECT_EQ(backend->reads(), 1U);

  ASSERT_TRUE(store.set(kChrome, "first"));
  ASSERT_TRUE(store.set(kChrome, "second"));
  EXPECT_EQ(*store.get(kChrome), "second");
  // The second get is answered from what set recorded, yet set also writes through: the backend
  // holds the token under family and variant joined by a colon.
  EXPECT_EQ(backend->reads(), 1U);
  EXPECT_EQ(paired(), std::vector{kChrome});
  EXPECT_EQ(backend->secrets().at("chromium:chrome"), "second");

  ASSERT_TRUE(store.remove(kSafari));  // never paired
  EXPECT_EQ(paired(), std::vector{kChrome});
  // Removing a build records that it has no token, so this get needs no read although safari was
  // never read before. The count stays at 1 to the end.
  EXPECT_EQ(*store.get(kSafari), std::nullopt);
  ASSERT_TRUE(store.remove(kChrome));
  EXPECT_EQ(*store.get(kChrome), std::nullopt);
  EXPECT_TRUE(paired().empty());
  EXPECT_EQ(backend->reads(), 1U);
}

TEST_F(TokenStoreFixture, AFailedBackendCallChangesNothing) {
  backend->fail(Operation::Write, "keychain locked");
  EXPECT_EQ(store.set(kChrome, "t").error(), "keychain locked");
  EXPECT_TRUE(paired().empty());

  // An armed failure lasts until it is cleared with nullopt.
  backend->fail(Operation::Write, std::nullopt);
  ASSERT_TRUE(store.set(kChrome, "t"));
  backend->fail(Operation::Remove, "denied");
  EXPECT_EQ(store.remove(kChrome).error(), "denied");
  // The backend is called before the cache is changed, so a refused removal leaves both the token
  // and the pairing in place.
  EXPECT_EQ(*store.get(kChrome), "t");
  EXPECT_EQ(paired(), std::vector{kChrome});

  backend->fail(Operation::Read, "no keychain");
  // Safari is used because it has not been read yet; a get of chrome would be answered from the
  // cache and never meet the failure.
  EXPECT_EQ(store.get(kSafari).error(), "no keychain");
  backend->fail(Operation::Read, std::nullopt);
  EXPECT_EQ(*store.get(kSafari), std::nullopt);  // the failure was not recorded
}

// A pairing's new token lasts only if it reaches the companion: a failed
// delivery leaves the build as it was, paired or not.
TEST_F(TokenStoreFixture, AReplacedTokenGoesBackWhenItsDeliveryFails) {
  const Expected<void, std::string> refused = Unexpected(std::string("unknown pairing"));
  const struct {
    const char* name;
    std::optional<std::string> before;
    bool delivered;
    std::optional<std::string> after;
  } cases[] = {
      {"paired before, refused", "old", false, "old"},
      {"never paired, refused", std::nullopt, false, std::nullopt},
      {"paired before, delivered", "old", true, "new"},
      {"never paired, delivered", std::nullopt, true, "new"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The rows share one store, so each starts by unpairing chrome. Removing a build that has no
    // token succeeds, which the first row relies on.
    ASSERT_TRUE(store.remove(kChrome));
    if (row.before) {
      ASSERT_TRUE(store.set(kChrome, *row.before));
    }
    std::optional<std::string> seen;
    // The callback stands for the delivery and notes what the store holds at that moment. In the
    // first row it sees "new", refuses, and "old" is put back.
    const auto answer = replace_token(store, kChrome, "new", [&]() -> Expected<void, std::string> {
      seen = *store.get(kChrome);
      if (!row.delivered) return refused;
      return {};
    });
    EXPECT_EQ(answer.has_value(), row.delivered);
    EXPECT_EQ(seen, "new");  // stored before it is handed on
    EXPECT_EQ(*store.get(kChrome), row.after);
    // Looks in the backend itself: when there was no token before, undoing must delete the slot,
    // not just forget it in the cache.
    EXPECT_EQ(backend->secrets().contains("chromium:chrome"), row.after.has_value());
    EXPECT_EQ(paired().empty(), !row.after.has_value());
  }

  // A token that cannot be stored is never handed on.
  backend->fail(Operation::Write, "keychain locked");
  bool called = false;
  EXPECT_EQ(replace_token(store, kChrome, "newer",
                          [&]() -> Expected<void, std::string> {
                            called = true;
                            return {};
                          })
                .error(),
            "keychain locked");
  EXPECT_FALSE(called);
  // This is the token left by the last row, which was delivered.
  EXPECT_EQ(*store.get(kChrome), "new");
}

TEST_F(TokenStoreFixture, LoadListsEveryStoredBuildProbedOnesFirst) {
  // These go straight into the backend, so the store knows nothing of them until the load.
  ASSERT_TRUE(backend->write("safari:safari", "s"));
  ASSERT_TRUE(backend->write("chromium:opera", "o"));
  ASSERT_TRUE(backend->write("chromium:chrome", "c"));
  ASSERT_TRUE(backend->write("firefox:librewolf", "l"));
  ASSERT_TRUE(backend->write("netscape:navigator", "n"));  // no family of ours
  backend->fail_reads_of("firefox:librewolf", "unreadable");

  store.load_paired_from_backend();
  // Chrome and safari come before opera, whatever the order of writing. The unknown family and the
  // build whose read failed are left out, and neither stops the load.
  EXPECT_EQ(paired(), (std::vector{kChrome, kSafari, kOpera}));
  const auto reads = backend->reads();
  EXPECT_EQ(*store.get(kOpera), "o");
  // The load keeps the tokens it reads, so opera costs no further read.
  EXPECT_EQ(backend->reads(), reads);
  // A build whose read failed is read again by its next get.
  EXPECT_FALSE(store.get({BrowserFamily::Firefox, "librewolf"}));
  EXPECT_EQ(backend->reads(), reads + 1);
}

TEST_F(TokenStoreFixture, LoadKeepsWhatWasRecordedMeanwhile) {
  ASSERT_TRUE(backend->write("safari:safari", "s"));
  const BrowserKey edge{BrowserFamily::Chromium, "edge"};
  ASSERT_TRUE(store.set(edge, "e"));
  ASSERT_TRUE(backend->write("chromium:chrome", "old"));
  ASSERT_TRUE(store.set(kChrome, "new"));

  store.load_paired_from_backend();
  // Edge and chrome were set before the load and stay listed once each, with safari added from the
  // backend.
  EXPECT_EQ(paired(), (std::vector{kChrome, edge, kSafari}));
  EXPECT_EQ(*store.get(kChrome), "new");

  backend->fail(Operation::Accounts, "cannot list");
  // A new store starts with an empty cache. With the account listing failing, it still finds these
  // three by reading their slots directly, so the load does not depend on the listing for them.
  KeyringTokenStore probing_only(backend);
  probing_only.load_paired_from_backend();
  EXPECT_EQ(*probing_only.list_paired(), (std::vector{kChrome, edge, kSafari}));
}

TEST(PairingTokenTest, TokensAreFreshUrlSafeTextsComparedWhole) {
  const std::regex shape("[A-Za-z0-9_-]{43}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto token = generate_token();
    EXPECT_TRUE(std::regex_match(token, shape)) << token;
    seen.insert(token);
  }
  // A set drops duplicates, so 64 entries mean that no token came twice.
  EXPECT_EQ(seen.size(), 64U);
  const auto token = generate_token();
  EXPECT_TRUE(tokens_equal(token, token));
  EXPECT_FALSE(tokens_equal(token.substr(0, 42), token));
  EXPECT_FALSE(tokens_equal(token + "x", token));
  auto changed = token;
  // Picks a character that differs from the present one, so the texts have equal length and differ
  // only at the end.
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(tokens_equal(changed, token));
}

TEST(FileSecretBackendTest, AccountsNameSlotsInsideTheFolderOnly) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("kelvo-browser-tokens-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, since the file count below
  // must be exact.
  std::filesystem::remove_all(root);
  const auto folder = root / "keys" / "kelvo-browser-bridge";
  FileSecretBackend backend(folder);
  EXPECT_TRUE(backend.accounts()->empty());  // no folder yet

  // The account holds slashes and dots, yet it must become one file directly in the folder, and
  // accounts must give back the same text.
  ASSERT_TRUE(backend.write("chromium:../../x", "t1"));
  ASSERT_TRUE(backend.write("firefox:firefox", "t2"));
  EXPECT_EQ(*backend.read("chromium:../../x"), "t1");
  EXPECT_EQ(*backend.read("safari:safari"), std::nullopt);
  auto accounts = *backend.accounts();
  // Directory order is not fixed, so the names are sorted before they are compared.
  std::sort(accounts.begin(), accounts.end());
  EXPECT_EQ(accounts, (std::vector<std::string>{"chromium:../../x", "firefox:firefox"}));

  std::size_t files = 0;
  // Walks from the root, not the key folder, so a file written one or two levels too high would be
  // found.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.path().parent_path(), folder);
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
  }
  EXPECT_EQ(files, 2U);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  ASSERT_TRUE(backend.remove("chromium:../../x"));
  // Removing a slot that is already gone succeeds as well.
  ASSERT_TRUE(backend.remove("chromium:../../x"));
  EXPECT_EQ(*backend.accounts(), std::vector<std::string>{"firefox:firefox"});
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kelvo::browser_bridge
