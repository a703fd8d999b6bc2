/*
 * Runs the factory reset on a temporary directory, with a fake key store, fake browser tokens and
 * a remover that deletes for real but can be told to refuse. A reset takes two steps:
 * request_factory_reset leaves a sentinel in the data directory, and
 * perform_pending_factory_reset_if_marked acts only when it finds one. The data is wiped first and
 * the secrets are cleared after that. A failed wipe therefore keeps both sentinel and secrets for
 * a retry, while a failure among the secrets is logged and the reset still counts as done.
 */
#include "kelvo/factory_reset/factory_reset.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "../../libs/storage/temp_dir.h"
#include "kelvo/platform/key_store_fake.h"
#include "log_capture.h"

namespace kelvo::factory_reset {
namespace {

namespace fs = std::filesystem;
using bootstrap::testing::LogCapture;
using platform::FakeKeyStore;

void write(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Deletes for real, records what it deleted, and refuses the names it is told to.
class RecordingRemover final : public EntryRemover {
 public:
  // Matched against the bare file name, in whichever directory the entry lies.
  std::set<std::string> refuse;
  // Bare names in the order of deletion. A tree counts as one entry, and refused names are left
  // out.
  std::vector<std::string> removed;

  std::error_code remove_file(const fs::path& path) override { return step(path, false); }
  std::error_code remove_tree(const fs::path& path) override { return step(path, true); }

 private:
  std::error_code step(const fs::path& path, bool tree) {
    if (refuse.count(path.filename().string()))
      return std::make_error_code(std::errc::operation_not_permitted);
    removed.push_back(path.filename().string());
    // Passes on to the real remover, so the tests can check the disk as well as the order.
    return tree ? EntryRemover::remove_tree(path) : EntryRemover::remove_file(path);
  }
};

// Removing "firefox" always fails and removing "chrome" works, so one run shows that a failure
// does not undo or prevent the other removal.
class FakeBrowserTokens final : public PairedBrowserTokens {
 public:
  std::vector<std::string> paired{"chrome", "firefox"};
  std::optional<std::string> list_failure;
  // Returns a copy, so remove may erase from paired while the caller walks through the list.
  Expected<std::vector<std::string>, std::string> list_paired() override {
    if (list_failure) return Unexpected(*list_failure);
    return paired;
  }
  Expected<void, std::string> remove(const std::string& browser) override {
    if (browser == "firefox") return Unexpected(std::string("locked"));
    paired.erase(std::find(paired.begin(), paired.end(), browser));
    return {};
  }
};

class FactoryResetTest : public ::testing::Test {
 protected:
  // Puts two secrets in place, so that their absence after a reset means something. This does not
  // show up in calls(), which the tests compare exactly.
  void SetUp() override {
    keys_.set_stored_text(platform::kDataKeySlot, "a2V5");
    keys_.set_stored_text(platform::kSyncMasterSeedSlot, "c2VlZA==");
  }
  fs::path data() const { return tmp_.path() / "data" / "org.kelvo"; }
  // The targets point into the fixture and must not outlive it. Without an argument there is no
  // local directory to wipe.
  FactoryResetTargets targets(std::optional<fs::path> local = std::nullopt) {
    return {data(), std::move(local), &keys_, &tokens_, &remover_};
  }
  // A wipe empties the directory but keeps it, so a missing one counts as a failure. is_directory
  // goes first because is_empty throws on a missing path.
  bool empty(const fs::path& dir) const { return fs::is_directory(dir) && fs::is_empty(dir); }

  storage::testing::TempDir tmp_;
  FakeKeyStore keys_;
  FakeBrowserTokens tokens_;
  RecordingRemover remover_;
  LogCapture log_;
};

TEST_F(FactoryResetTest, RequestLeavesAnEmptySentinel) {
  // Nothing has created the data directory yet, so the request must do so itself.
  ASSERT_TRUE(request_factory_reset(data()));
  EXPECT_TRUE(fs::is_regular_file(data() / "pending_factory_reset"));
  EXPECT_EQ(fs::file_size(data() / "pending_factory_reset"), 0u);
  EXPECT_TRUE(log_.contains("[factory_reset] sentinel written at \"" +
                            (data() / "pending_factory_reset").string() +
                            "\"; exiting app — user must relaunch"));
}

TEST_F(FactoryResetTest, WithoutSentinelNothingHappens) {
  write(data() / "kelvo_data.db");
  EXPECT_FALSE(perform_pending_factory_reset_if_marked(targets()));
  EXPECT_TRUE(fs::exists(data() / "kelvo_data.db"));
  EXPECT_TRUE(log_.records().empty());
  EXPECT_TRUE(keys_.calls().empty());
}

TEST_F(FactoryResetTest, SentinelWipesEverythingAndClearsSecrets) {
  const fs::path outside = tmp_.path() / "outside.txt";
  write(outside, "keep me");
  for (const char* name : {"kelvo_data.db", "kelvo_data.db-wal", "kelvo_data.db-shm",
                           "settings.dat", "clipboard_cache/1.png", "deep/er/file"})
    write(data() / name);
  // The wipe has to remove the link itself and not follow it; the text of the outside file is
  // compared below.
  fs::create_symlink(outside, data() / "link-out");
  ASSERT_TRUE(request_factory_reset(data()));
  const fs::path local = tmp_.path() / "local" / "org.kelvo";
  write(local / "cache.bin");

  EXPECT_TRUE(perform_pending_factory_reset_if_marked(targets(local)));
  EXPECT_TRUE(empty(data()));
  EXPECT_TRUE(empty(local));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  // The database goes together with its journal, and the sentinel goes last.
  ASSERT_GE(remover_.removed.size(), 4u);
  // The journal files go before the database, so a journal that cannot be deleted stops the wipe
  // while the database is still there.
  EXPECT_EQ(std::vector<std::string>(remover_.removed.begin(), remover_.removed.begin() + 3),
            (std::vector<std::string>{"kelvo_data.db-wal", "kelvo_data.db-shm", "kelvo_data.db"}));
  // When the local directory is wiped second, the list ends in "pending_factory_reset",
  // "cache.bin", and the sentinel is last but one. Otherwise it must be the very last entry.
  EXPECT_EQ(remover_.removed.back() == "cache.bin" ? remover_.removed[remover_.removed.size() - 2]
                                                   : remover_.removed.back(),
            "pending_factory_reset");
  // All four slots are deleted in this order, although SetUp filled only two of them: an empty
  // slot is no reason to skip it.
  EXPECT_EQ(keys_.calls(),
            (std::vector<std::string>{"delete data-encryption-v1", "delete sync-master-seed-v1",
                                      "delete sync-master-seed-archive-v1",
                                      "delete account-session-token-v1"}));
  EXPECT_FALSE(keys_.stored_text(platform::kDataKeySlot));
  EXPECT_EQ(tokens_.paired, std::vector<std::string>{"firefox"});
  EXPECT_TRUE(
      log_.contains("[factory_reset] failed to clear browser bridge token \"firefox\": locked"));
  EXPECT_TRUE(log_.contains("[factory_reset] wipe complete"));
  EXPECT_EQ(log_.records().back().source, kFactoryResetLogSource);
}

TEST_F(FactoryResetTest, UndeletableEntryKeepsSentinelAndSecretsForTheNextStart) {
  write(data() / "stuck");
  write(data() / "kelvo_data.db");
  ASSERT_TRUE(request_factory_reset(data()));
  remover_.refuse = {"stuck"};
  EXPECT_FALSE(perform_pending_factory_reset_if_marked(targets()));
  EXPECT_TRUE(fs::exists(data() / "pending_factory_reset"));
  // Secrets are cleared only after a complete wipe. Data that remains would otherwise outlive the
  // key stored in the data slot.
  EXPECT_TRUE(keys_.calls().empty());
  bool logged = false;
  // The path and the cause stand in the middle of the message, so only its beginning and end are
  // compared.
  for (const auto& m : log_.messages(LogLevel::Error))
    logged |= m.rfind("[factory_reset] failed to wipe app_data_dir ", 0) == 0 &&
              m.ends_with("; leaving sentinel in place so the next boot retries");
  EXPECT_TRUE(logged);
}

TEST_F(FactoryResetTest, UndeletableJournalKeepsTheDatabaseBesideIt) {
  write(data() / "kelvo_data.db", "db");
  write(data() / "kelvo_data.db-wal", "wal");
  ASSERT_TRUE(request_factory_reset(data()));
  // Only the "-wal" file is refused. The database could be deleted but must stay, so that the two
  // are never separated.
  remover_.refuse = {"kelvo_data.db-wal"};
  EXPECT_FALSE(perform_pending_factory_reset_if_marked(targets()));
  EXPECT_TRUE(fs::exists(data() / "kelvo_data.db"));
}

TEST_F(FactoryResetTest, LaterStepFailuresAreLoggedAndTheResetStillCounts) {
  ASSERT_TRUE(request_factory_reset(data()));
  // Every delete fails from here on. Messages for two different slots show that the first failure
  // does not end the loop over them.
  keys_.fail(FakeKeyStore::Operation::Delete, "denied");
  tokens_.list_failure = "no keyring";
  EXPECT_TRUE(perform_pending_factory_reset_if_marked(targets()));
  EXPECT_TRUE(
      log_.contains("[factory_reset] failed to clear keychain slot data-encryption-v1: "
                    "Encryption error: keychain delete failed: denied"));
  EXPECT_TRUE(
      log_.contains("[factory_reset] failed to clear keychain slot sync-master-seed-v1: "
                    "Encryption error: keychain delete failed: denied"));
  EXPECT_TRUE(
      log_.contains("[factory_reset] failed to list paired browser bridge tokens: no keyring"));
  EXPECT_TRUE(log_.contains("[factory_reset] wipe complete"));
}

TEST_F(FactoryResetTest, UnresolvableDataDirectoryIsLoggedAndSkipped) {
  // An error takes the place of the data directory. The call returns false, the same result as
  // when no reset was pending, and only the log tells the two apart.
  FactoryResetTargets t{Unexpected(std::string("no home")), std::nullopt, &keys_, nullptr, nullptr};
  EXPECT_FALSE(perform_pending_factory_reset_if_marked(t));
  EXPECT_TRUE(log_.contains("[factory_reset] could not resolve app_data_dir: no home"));
}

TEST_F(FactoryResetTest, WipeLeavesSpecialFilesAndAcceptsAMissingDirectory) {
  // A directory that does not exist has nothing left to wipe and counts as success.
  EXPECT_TRUE(wipe_dir_contents(tmp_.path() / "missing"));
  fs::create_directories(data());
  ASSERT_EQ(::mkfifo((data() / "pipe").c_str(), 0600), 0);
  write(data() / "file");
  // Success does not mean an empty directory: the named pipe is passed over without an error,
  // while the plain file beside it is deleted.
  ASSERT_TRUE(wipe_dir_contents(data()));
  EXPECT_TRUE(fs::is_fifo(data() / "pipe"));
  EXPECT_FALSE(fs::exists(data() / "file"));
}

}  // namespace
}  // namespace kelvo::factory_reset
