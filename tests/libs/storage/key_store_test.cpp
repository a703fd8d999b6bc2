/*
 * Checks the stores that keep secrets in named slots, as base64 text behind a byte interface. A
 * shared set of tests runs against the file store and the in-memory fake. Separate tests then
 * cover what belongs to files, such as permissions, slot names and the default directory, and use
 * the fake to plant stored texts and backend failures. A last store alters what it reads back, to
 * show that a verified write notices.
 */
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "kelvo/base/base64.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/platform/key_store_file.h"
#include "temp_dir.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t value = 7) {
  return std::vector<std::uint8_t>(n, value);
}

// Returns the permission bits without the file type. If stat fails, the zeroed struct makes the
// result 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// A file that cannot be opened reads as an empty string.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The behaviour both stores share, run against each.
class KeyStoreContract : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter selects the store: true for files, false for the fake. The file store gets a
  // directory that does not exist yet.
  void SetUp() override {
    if (GetParam())
      store_ = std::make_unique<FileKeyStore>(tmp_.path() / "keys" / "org.kelvo.app");
    else
      store_ = std::make_unique<FakeKeyStore>();
  }
  // Declared before store_, so the directory outlives the store that writes into it.
  storage::testing::TempDir tmp_;
  std::unique_ptr<TextSlotKeyStore> store_;
};

TEST_P(KeyStoreContract, CreatesTheDataKeyOnceAndReturnsItAfterwards) {
  auto first = store_->load_or_create();
  ASSERT_TRUE(first) << first.error().message();
  auto second = store_->load_or_create();
  ASSERT_TRUE(second);
  // std::equal compares as many bytes as the first key has. The second call must read the stored
  // key and not generate another.
  EXPECT_TRUE(std::equal(first->bytes().begin(), first->bytes().end(), second->bytes().begin()));
  auto raw = store_->read_slot(kDataKeySlot);
  ASSERT_TRUE(raw && raw->has_value());
  EXPECT_EQ((*raw)->size(), 32u);
}

TEST_P(KeyStoreContract, SlotsHoldAnyLengthAndDeleteIsIdempotent) {
  // A slot without a value is a successful read with nothing in it, not an error.
  auto empty = store_->read_slot("never-written");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
  EXPECT_TRUE(store_->delete_slot("never-written"));

  // The 32-byte rule belongs to the data key, not to slots, so 31 bytes come back as 31. The later
  // write replaces the value without a delete in between.
  ASSERT_TRUE(store_->write_slot(kSyncMasterSeedSlot, bytes(31)));
  auto read = store_->read_slot(kSyncMasterSeedSlot);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->size(), 31u);
  ASSERT_TRUE(store_->write_slot(kSyncMasterSeedSlot, bytes(32, 9)));
  EXPECT_EQ((*store_->read_slot(kSyncMasterSeedSlot))->bytes()[0], 9);
  ASSERT_TRUE(store_->delete_slot(kSyncMasterSeedSlot));
  EXPECT_FALSE(store_->read_slot(kSyncMasterSeedSlot)->has_value());
}

TEST_P(KeyStoreContract, VerifiedWriteKeepsAMatchingValue) {
  ASSERT_TRUE(write_slot_with_read_back(*store_, kSyncMasterSeedSlot, bytes(32)));
  EXPECT_EQ((*store_->read_slot(kSyncMasterSeedSlot))->size(), 32u);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeyStoreContract, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "File" : "Fake"; });

TEST(FileKeyStoreTest, KeepsSlotsPrivateAndAtomicallyWritten) {
  storage::testing::TempDir tmp;
  const fs::path dir = tmp.path() / "org.kelvo-keys" / "org.kelvo.app";
  FileKeyStore store(dir);
  ASSERT_TRUE(store.load_or_create());
  EXPECT_FALSE(store.is_os_backed());
  EXPECT_EQ(mode_of(dir), 0700u);
  // The parent was missing too, and it has to be created just as private as the directory itself.
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir / "data-encryption-v1"), 0600u);
  // Base64 turns 32 bytes into 11 groups of four characters, which is 44, so there is no newline
  // at the end.
  EXPECT_EQ(contents(dir / "data-encryption-v1").size(), 44u);
  // Only the slot itself is left: no temporary file survives a write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FileKeyStoreTest, RefusesSlotNamesThatWouldLeaveTheDirectory) {
  storage::testing::TempDir tmp;
  FileKeyStore store(tmp.path() / "keys");
  // Slot names become file names, so separators are refused, and so are an empty name and one with
  // a leading dot.
  for (const char* slot : {"../escape", "a/b", "", ".hidden"}) {
    auto result = store.write_slot(slot, bytes(4));
    ASSERT_FALSE(result) << slot;
    EXPECT_EQ(result.error().message(),
              "Encryption error: keychain entry construction failed: invalid slot name");
  }
}

TEST(FileKeyStoreTest, DefaultDirectoryIsOutsideTheDataDirectory) {
  setenv("XDG_DATA_HOME", "/x/data", 1);
  // This variable takes precedence over XDG_DATA_HOME, so a value inherited from the environment
  // would spoil the first check.
  unsetenv("KELVO_KEY_STORE_DIR");
  EXPECT_EQ(default_key_store_directory(), fs::path("/x/data/org.kelvo-keys/org.kelvo.app"));
  // The override is used as it stands, while the two directory names are appended to
  // XDG_DATA_HOME.
  setenv("KELVO_KEY_STORE_DIR", "/y/keys", 1);
  EXPECT_EQ(default_key_store_directory(), fs::path("/y/keys"));
  // The environment belongs to the whole process, so both variables are removed again for later
  // tests.
  unsetenv("KELVO_KEY_STORE_DIR");
  unsetenv("XDG_DATA_HOME");
}

TEST(KeyStoreTest, StoredDataKeyFormsAreCheckedStrictly) {
  const std::string valid = base64_encode(bytes(32, 3));
  struct Case {
    std::string stored;
    std::string load_error;  // empty: loads
    bool read_slot_ok;
  };
  // Loading the data key is stricter than reading a slot. Sixteen encoded bytes are a valid slot
  // but not a valid key. A trailing newline is tolerated by read_slot() and refused by
  // load_or_create(). Text that is not base64 fails in both.
  const Case cases[] = {
      {valid, "", true},
      {base64_encode(bytes(16)), "Encryption error: expected 32-byte key, got 16", true},
      {valid + "\n", "Encryption error: keystore base64 decode: ", true},
      {"***", "Encryption error: keystore base64 decode: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    FakeKeyStore store;
    store.set_stored_text(kDataKeySlot, c.stored);
    auto key = store.load_or_create();
    if (c.load_error.empty()) {
      EXPECT_TRUE(key);
    } else {
      ASSERT_FALSE(key);
      // Only the start of the message is compared, because the decoder's own text follows it.
      EXPECT_EQ(key.error().message().rfind(c.load_error, 0), 0u) << key.error().message();
    }
    EXPECT_EQ(store.read_slot(kDataKeySlot).has_value(), c.read_slot_ok);
    // A stored value that cannot be loaded must stay as it is. Replacing it with a new key would
    // make data encrypted under the old one unreadable.
    EXPECT_EQ(store.stored_text(kDataKeySlot), c.stored);  // never overwritten
  }
}

TEST(KeyStoreTest, BackendFailuresCarryTheirTexts) {
  FakeKeyStore store;
  // A failed read must end in an error and not be taken for a missing key, which would lead to a
  // new one being created.
  store.fail(FakeKeyStore::Operation::Read, "locked");
  EXPECT_EQ(store.load_or_create().error().message(),
            "Encryption error: keychain read failed: locked");
  // Without this the read failure would still come first and hide the write failure. The store is
  // empty, so load_or_create() gets as far as writing a new key.
  store.clear_failures();
  store.fail(FakeKeyStore::Operation::Write, "full");
  EXPECT_EQ(store.load_or_create().error().message(),
            "Encryption error: keychain write failed: full");
  store.fail(FakeKeyStore::Operation::Delete, "busy");
  // The write failure is still set, but a delete does not write. The backend's error is reported
  // even though "x" holds nothing.
  EXPECT_EQ(store.delete_slot("x").error().message(),
            "Encryption error: keychain delete failed: busy");
}

// A store whose read-back differs from what was written in the last byte.
class CorruptingStore final : public TextSlotKeyStore {
 public:
  bool is_os_backed() const override { return false; }
  FakeKeyStore inner;

 protected:
  std::optional<std::string> check_slot(std::string_view) const override { return std::nullopt; }
  Expected<std::optional<std::string>, PlatformError> read_text(
      std::string_view slot) const override {
    // The slot must already hold at least one byte, since the value is used directly and its last
    // byte is changed.
    auto real = inner.read_slot(slot);
    std::vector<std::uint8_t> changed((*real)->bytes().begin(), (*real)->bytes().end());
    // Flips the lowest bit of the last byte, so a final 7 reads back as 6. The length stays the
    // same, and a comparison that stopped early would miss it.
    changed.back() ^= 1;
    // This layer deals in stored text, so the altered bytes are encoded again for the base class
    // to decode.
    return std::optional<std::string>(base64_encode(changed));
  }
  Expected<void, PlatformError> write_text(std::string_view slot,
                                           const std::string& text) const override {
    // The method is const but the fake's setter is not. The cast is well defined as long as the
    // CorruptingStore object itself is not const, as in the test below.
    const_cast<FakeKeyStore&>(inner).set_stored_text(slot, text);
    return {};
  }
  Expected<void, PlatformError> remove_text(std::string_view slot) const override {
    (void)inner.delete_slot(slot);
    return {};
  }
};

TEST(KeyStoreTest, VerifiedWriteDeletesASlotThatReadsBackDifferently) {
  CorruptingStore store;
  // The bytes arrive as 7s and the last one reads back as 6, so the write has to fail and remove
  // the slot again.
  auto result = write_slot_with_read_back(store, kSyncMasterSeedSlot, bytes(32));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Encryption error: keystore write verification failed: read-back did not match");
  // Looks into the inner store directly, past the altering read, to see that the text is really
  // gone.
  EXPECT_FALSE(store.inner.stored_text(kSyncMasterSeedSlot).has_value());
}

}  // namespace
}  // namespace kelvo::platform
