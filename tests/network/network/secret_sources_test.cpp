// Reading secret values: the string at a JSON pointer, JSON files under a
// temporary home judged where they resolve, the keychain session with a fake
// reader, and the per-extension permits.

#include "secret_sources.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "secret_fetch.h"
#include "temp_directory.h"

namespace kelvo::network {
namespace {

namespace fs = std::filesystem;

// Follows secrets from their sources to a usable string: files are judged by where their path
// leads and then searched with a JSON pointer, while keychain items pass through a session that
// remembers refusals and limits waiting. This helper turns either outcome into text, so that one
// table can list values and errors side by side. The "value " prefix keeps an empty secret
// distinct from a failure. The last test counts how many reads an extension may have under way.
std::string value_or_error(const SecretValue& value) {
  return value ? "value " + std::string(value->view())
               : std::string(network_rules::secret_error_text(value.error()));
}

TEST(JsonSecretTest, PointerFindsOneStringOrNothing) {
  // The key "a~/b" can only be reached escaped: in a pointer ~0 stands for the tilde and ~1 for
  // the slash.
  const std::string doc = R"({"a":{"b":["first","second"],"n":1},"a~/b":"escaped","t":"tok"})";
  // Array indexes with a leading zero, "-" and an index past the end find nothing, and neither do
  // objects or numbers, since only strings count. The empty pointer names the whole document.
  // Trailing text, a missing brace or a broken byte spoil the document even where the pointer
  // would have found its string.
  const struct {
    const char* data;
    const char* pointer;
    const char* expected;
  } cases[] = {
      {doc.c_str(), "/a/b/1", "value second"},
      {doc.c_str(), "/a/b/0", "value first"},
      {doc.c_str(), "/a~0~1b", "value escaped"},
      {doc.c_str(), "/t", "value tok"},
      {doc.c_str(), "/a/b/01", "Invalid secret value"},
      {doc.c_str(), "/a/b/-", "Invalid secret value"},
      {doc.c_str(), "/a/b/2", "Invalid secret value"},
      {doc.c_str(), "/a", "Invalid secret value"},
      {doc.c_str(), "/a/n", "Invalid secret value"},
      {doc.c_str(), "/missing", "Invalid secret value"},
      {R"("whole \"doc\"")", "", "value whole \"doc\""},
      {R"("")", "", "value "},
      {R"({"t":"x"} trailing)", "/t", "Invalid secret value"},
      {R"({"t":"x")", "/t", "Invalid secret value"},
      {"\xff", "", "Invalid secret value"},
  };
  for (const auto& [data, pointer, expected] : cases)
    EXPECT_EQ(value_or_error(extract_json_secret(data, pointer)), expected)
        << data << " " << pointer;
    // A thousand levels are walked without recursion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  std::string deep = std::string(1000, '[') + "\"x\"" + std::string(1000, ']');
#pragma GCC diagnostic pop
  std::string pointer;
  // One step into the first element for each of the thousand nested arrays.
  for (int i = 0; i < 1000; ++i) pointer += "/0";
  EXPECT_EQ(value_or_error(extract_json_secret(deep, pointer)), "value x");
}

class JsonFileSecretTest : public ::testing::Test {
 protected:
  // The links are created directly in this directory, and create_symlink does not make missing
  // parents.
  void SetUp() override { fs::create_directories(home / ".config/tool"); }
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The last argument names the caller's own root, which must be refused even though it lies under
  // the home directory.
  std::string read(std::string_view path, std::string_view pointer = "/token") {
    return value_or_error(read_json_file_secret(path, pointer, home, {home / "appdata"}));
  }

  // Has to precede `home`, which is a path inside it.
  kelvo::testing::TempDir temp;
  fs::path home = temp / "home";
};

TEST_F(JsonFileSecretTest, ReadsOnlyFilesThatResolveToAllowedPlaces) {
  write(home / ".config/tool/key.json", R"({"token":"from-file"})");
  write(home / "Documents/key.json", R"({"token":"documents"})");
  write(home / ".aws/creds.json", R"({"token":"aws"})");
  write(home / ".config/other/key.json", R"({"token":"other"})");
  write(home / "appdata/.x/key.json", R"({"token":"app"})");
  write(temp / "outside.json", R"({"token":"outside"})");
  // Each link sits in a permitted directory, so the verdict depends on its target alone. The one
  // into .config/other passes because that place is permitted as well.
  fs::create_symlink(home / "Documents/key.json", home / ".config/tool/to-documents.json");
  fs::create_symlink(home / ".aws/creds.json", home / ".config/tool/to-aws.json");
  fs::create_symlink(home / ".config/other/key.json", home / ".config/tool/to-other.json");
  fs::create_symlink(temp / "outside.json", home / ".config/tool/to-outside.json");
  // Neither this directory nor the FIFO below is a regular file, whatever its name says. Opening a
  // FIFO for reading normally blocks until a writer appears, so a reader that did not refuse it
  // could hang here.
  fs::create_directories(home / ".config/tool/dir.json");
  ::mkfifo((home / ".config/tool/fifo.json").c_str(), 0600);
  // Only the missing file is reported as unavailable; what exists but may not be read is denied.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"~/.config/tool/key.json", "value from-file"},
      {"~/.config/tool/to-other.json", "value other"},
      {"~/.config/tool/to-documents.json", "Secret source is denied"},
      {"~/.config/tool/to-aws.json", "Secret source is denied"},
      {"~/.aws/creds.json", "Secret source is denied"},
      {"~/.config/tool/to-outside.json", "Secret source is denied"},
      {"~/.config/tool/missing.json", "Secret source is unavailable"},
      {"~/.config/tool/dir.json", "Secret source is denied"},
      {"~/.config/tool/fifo.json", "Secret source is denied"},
      {"~/Documents/key.json", "Secret source is denied"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(read(path), expected) << path;
  // The caller's own roots are refused as well, also through a home-relative link.
  fs::create_symlink(home / "appdata", home / ".appdata");
  // The path looks like an ordinary hidden directory of the home; only resolving the link shows
  // that it leads into the refused root.
  EXPECT_EQ(read("~/.appdata/.x/key.json"), "Secret source is denied");
  // A home directory that does not exist leaves nothing to judge paths against, and the answer is
  // a denial, not "unavailable".
  EXPECT_EQ(value_or_error(
                read_json_file_secret("~/.config/tool/key.json", "/token", temp / "no-home", {})),
            "Secret source is denied");
}

TEST_F(JsonFileSecretTest, FilesAreReadUpToOneMebibyte) {
  const std::string prefix = R"({"token":"sized","pad":")";
  const std::string suffix = "\"}";
  // The padding fills what the 24 bytes before it and the 2 after it leave, so the file ends
  // exactly on the limit.
  std::string exact =
      prefix + std::string(kSecretSourceLimit - prefix.size() - suffix.size(), 'p') + suffix;
  ASSERT_EQ(exact.size(), kSecretSourceLimit);
  write(home / ".config/tool/exact.json", exact);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // The extra byte goes into the padding, which keeps the JSON valid; the refusal below can then
  // only come from the size.
  exact.insert(prefix.size(), "p");
#pragma GCC diagnostic pop
  write(home / ".config/tool/over.json", exact);
  EXPECT_EQ(read("~/.config/tool/exact.json"), "value sized");
  EXPECT_EQ(read("~/.config/tool/over.json"), "Secret source is denied");
  write(home / ".config/tool/text.json", "not json");
  // The file itself is acceptable, so the error speaks of the value and not of the source.
  EXPECT_EQ(read("~/.config/tool/text.json"), "Invalid secret value");
}

// Answers from a script; can hold a read until released.
class ScriptedKeychain final : public KeychainReader {
 public:
  // The service name selects the outcome: two names fail, "binary" gives bytes that are not UTF-8,
  // and other names give a line ending in a newline.
  kelvo::Expected<platform::SecretBytes, SecretError> read(
      const std::string& service, const std::optional<std::string>&) override {
    // Counted before the wait, so a test sees a call as soon as it has begun, even while it is
    // held.
    ++calls;
    while (held.load()) std::this_thread::yield();
    if (service == "denied") return kelvo::Unexpected(SecretError::AccessDeniedByUser);
    if (service == "missing") return kelvo::Unexpected(SecretError::SourceUnavailable);
    const std::string data = service == "binary" ? std::string("\xff\xfe") : "line\n";
    return platform::SecretBytes(std::vector<std::uint8_t>(data.begin(), data.end()));
  }
  // Both members are atomic because a held call is still running while the test goes on and
  // changes them.
  std::atomic<int> calls{0};
  std::atomic<bool> held{false};
};

TEST(KeychainSessionTest, RefusalsStickPerKeyAndSlowReadsTimeOut) {
  auto reader = std::make_shared<ScriptedKeychain>();
  KeychainSession session;
  const auto limit = std::chrono::seconds(30);
  auto found = session.read("ext:k", reader, "found", std::nullopt, limit);
  ASSERT_TRUE(found);
  // Without a pointer the item is taken as it is, trailing newline included. With one, as in the
  // next check, it has to be JSON.
  EXPECT_EQ(value_or_error(keychain_secret(*found, std::nullopt)), "value line\n");
  EXPECT_EQ(value_or_error(keychain_secret(*found, std::string("/x"))), "Invalid secret value");
  auto binary = session.read("ext:k", reader, "binary", std::nullopt, limit);
  ASSERT_TRUE(binary);
  // The read itself succeeds; the bytes are rejected only when they are to become a text value.
  EXPECT_EQ(value_or_error(keychain_secret(*binary, std::nullopt)), "Invalid secret value");
  EXPECT_EQ(session.read("ext:k", reader, "missing", std::nullopt, limit).error(),
            SecretError::SourceUnavailable);

  EXPECT_EQ(session.read("ext:d", reader, "denied", std::nullopt, limit).error(),
            SecretError::AccessDeniedByUser);
  // Taken after the refusal, so that the next read can be shown to leave the count unchanged.
  const int asked = reader->calls;
  // Refused once: the same key is refused without asking again, even for a found item.
  EXPECT_EQ(session.read("ext:d", reader, "found", std::nullopt, limit).error(),
            SecretError::AccessDeniedByUser);
  EXPECT_EQ(reader->calls, asked);
  // The refusal belongs to the whole key: another prefix with the same ending still gets its item.
  EXPECT_TRUE(session.read("other:d", reader, "found", std::nullopt, limit));

  // From here a call to the reader does not return, so the 50 ms limit is what ends the session's
  // read.
  reader->held = true;
  EXPECT_EQ(session.read("ext:slow", reader, "found", std::nullopt, std::chrono::milliseconds(50))
                .error(),
            SecretError::TimedOut);
  // A second read of that key waits for the first reader call, not beside it.
  const int before = reader->calls;
  EXPECT_EQ(session.read("ext:slow", reader, "found", std::nullopt, std::chrono::milliseconds(50))
                .error(),
            SecretError::TimedOut);
  EXPECT_EQ(reader->calls, before);
  // Has to be released before the last read, and also because a held call would otherwise spin
  // forever.
  reader->held = false;
  EXPECT_TRUE(session.read("ext:slow", reader, "found", std::nullopt, limit));
  // One byte above the limit. The content is plain text, so only its length can be the reason for
  // the refusal.
  EXPECT_EQ(value_or_error(keychain_secret(
                platform::SecretBytes(std::vector<std::uint8_t>(kSecretSourceLimit + 1, 'a')),
                std::nullopt)),
            "Invalid secret value");
  EXPECT_EQ(system_keychain_reader()->read("x", std::nullopt).error(),
            SecretError::SourceUnsupported);
}

TEST(SecretRuntimeTest, FourPermitsPerExtension) {
  SecretRuntime runtime(system_keychain_reader());
  // Holds the permits alive, as a slot is given back when its permit is destroyed. Declared after
  // the runtime, so the permits go first.
  std::vector<SecretRuntime::Permit> held;
  for (int i = 0; i < 4; ++i) {
    auto permit = runtime.acquire("ext");
    ASSERT_TRUE(permit);
    // Moved out of the loop's variable; left there, the permit would end with the iteration and
    // the limit would never be reached.
    held.push_back(std::move(*permit));
  }
  // The fifth request fails at once and does not wait for a slot. The next line shows that the
  // count is kept per extension.
  EXPECT_EQ(runtime.acquire("ext").error(), SecretError::TooManyParallel);
  EXPECT_TRUE(runtime.acquire("other"));
  // Destroys one permit, which makes room for exactly the one acquired next.
  held.pop_back();
  EXPECT_TRUE(runtime.acquire("ext"));
}

}  // namespace
}  // namespace kelvo::network
