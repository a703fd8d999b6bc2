// Headless extensions as real Node.js children: which Node.js is chosen,
// which scripts are refused, and stops of running and ended children.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>

#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/headless/headless.h"
#include "node_lookup.h"
#include "temp_directory.h"

namespace kelvo::headless {
namespace {

namespace fs = std::filesystem;
using extension_lifecycle::ExtensionRegistryState;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// mode changes and before anyone reads or runs the file. Missing parent directories are created,
// and an existing file is overwritten.
void write(const fs::path& file, const std::string& text, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
  if (executable) fs::permissions(file, fs::perms::owner_all);
}

// Signal 0 delivers nothing and just tests whether the process exists. A zombie still exists, so
// false for a child of this process means it was reaped, not merely killed. The leading :: selects
// the system call instead of this namespace's kill, which takes a registry.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

// Each test gets a fresh fixture. main.js and outside.js keep running on a timer until killed,
// while quick.js exits at once with code 3. Both records point at the same directory, so "ext" and
// "off" differ in nothing but id and the enabled flag.
class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessTest() {
    write(extension_dir() / "main.js", "setInterval(() => {}, 1000);\n");
    write(extension_dir() / "quick.js", "process.exit(3);\n");
    write(dir.path() / "outside.js", "setInterval(() => {}, 1000);\n");
    fs::create_directories(extension_dir() / "sub");
    // The link lies inside the extension's directory but its target does not, so a check on the
    // path text alone would let it through.
    fs::create_symlink(dir.path() / "outside.js", extension_dir() / "link.js");
    add_record("ext", true);
    add_record("off", false);
  }

  fs::path extension_dir() const { return dir.path() / "extensions" / "ext"; }

  // replace_all takes the full list, so the records added so far are kept in a member and passed
  // again each time.
  void add_record(const std::string& id, bool enabled) {
    auto record = std::make_shared<extension_discovery::ExtensionRecord>();
    record->manifest.id = id;
    record->enabled = enabled;
    record->path = extension_dir().string();
    records.push_back(record);
    extensions.replace_all(records);
  }

  // Looks up the machine's own Node.js, so the tests that start children need it installed.
  HeadlessRegistry node_registry() {
    return HeadlessRegistry({default_node_candidates(), ::getenv("PATH")});
  }

  testing::TempDir dir;
  std::vector<extension_lifecycle::RecordPtr> records;
  ExtensionRegistryState extensions;
};

TEST_F(HeadlessTest, CandidatesAreTriedInOrderWithoutRunningAnything) {
  // A "node" that would leave a mark if it were run, and one that is not executable.
  const auto bin = dir.path() / "bin";
  // Running the stub would create this file, so its absence at the end shows that the lookup did
  // not execute the candidate.
  const auto marker = dir.path() / "ran";
  write(bin / "node", "#!/bin/sh\ntouch " + marker.string() + "\n", true);
  write(dir.path() / "plain" / "node", "not a program");
  const auto fixed = dir.path() / "fixed-node";
  // Left empty and not executable, yet expected as a result below: a candidate given as a full
  // path just has to exist, whereas a bare name found through the search path must also be
  // executable.
  write(fixed, "");

  struct Case {
    std::vector<std::string> candidates;
    std::string search_path;
    std::optional<fs::path> expected;
  };
  // The first candidate that resolves wins, so bin/node beats the fixed path. In the second case
  // plain/node is passed over for lacking the executable bit. An empty search path, or an empty
  // entry between two colons, yields no match.
  const std::vector<Case> cases = {
      {{"node", fixed.string()}, bin.string(), bin / "node"},
      {{"node", fixed.string()}, (dir.path() / "plain").string(), fixed},
      {{"node", (dir.path() / "missing").string(), fixed.string()}, "", fixed},
      {{"node", (dir.path() / "missing").string()}, (dir.path() / "none").string(), std::nullopt},
      {{"missing-program"}, bin.string() + "::" + (dir.path() / "plain").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_program(c.candidates, c.search_path), c.expected) << c.search_path;
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(default_node_candidates(),
            (std::vector<std::string>{"node", "/opt/homebrew/bin/node", "/usr/local/bin/node",
                                      "/usr/bin/node"}));
}

TEST_F(HeadlessTest, RefusedStartsLeaveNoChild) {
  auto registry = node_registry();
  struct Case {
    std::string id;
    std::string path;
    std::string message;
  };
  // The refused path is repeated as the caller gave it, not in resolved form, so the message for
  // an empty path ends right after the colon and space.
  const std::string outside =
      "Validation error: Headless script must be a regular file inside "
      "the extension's directory: ";
  const std::vector<Case> cases = {
      {"nobody", "main.js", "Not found: Extension not found: nobody"},
      {"off", "main.js", "Extension error: Extension is disabled: off"},
      {"ext", "../../outside.js", outside + "../../outside.js"},
      {"ext", (dir.path() / "outside.js").string(), outside + (dir.path() / "outside.js").string()},
      {"ext", "link.js", outside + "link.js"},
      {"ext", "missing.js", outside + "missing.js"},
      {"ext", ".", outside + "."},
      {"ext", "", outside},
  };
  for (const auto& c : cases) {
    auto started = spawn(extensions, registry, c.id, c.path);
    ASSERT_FALSE(started) << c.path;
    EXPECT_EQ(started.error().message(), c.message);
    EXPECT_FALSE(registry.pid_of(c.id));
  }

  // Node.js gone between two starts: the error, and the first child is gone too.
  const auto linked = dir.path() / "linked-node";
  // The link is the sole candidate and the search path is empty, so removing the link makes
  // Node.js unfindable without touching the real installation.
  fs::create_symlink(*registry.find_node(), linked);
  HeadlessRegistry vanishing({{linked.string()}, ""});
  ASSERT_TRUE(spawn(extensions, vanishing, "ext", "main.js").value());
  // Saved now because the registry forgets the pid once the child is stopped.
  const int before = *vanishing.pid_of("ext");
  fs::remove(linked);
  // Node.js is looked up again for this start; a result remembered from the first one would hide
  // the removal. The failed start still costs the extension its running child.
  auto not_found = spawn(extensions, vanishing, "ext", "main.js");
  ASSERT_FALSE(not_found);
  EXPECT_EQ(
      not_found.error().message(),
      "Extension error: Node.js runtime not found. Install Node.js and ensure it is on PATH.");
  EXPECT_FALSE(vanishing.pid_of("ext"));
  EXPECT_FALSE(alive(before));
}

TEST_F(HeadlessTest, StartReplacesStopReapsAndTheEndKillsAll) {
  // Declared outside the block so that the pid outlives the registry whose destruction is being
  // tested.
  std::optional<int> survivor;
  {
    auto registry = node_registry();
    ASSERT_TRUE(spawn(extensions, registry, "ext", "main.js").value());
    const int first = *registry.pid_of("ext");
    // An absolute path inside the directory, made canonical.
    ASSERT_TRUE(
        spawn(extensions, registry, "ext", (extension_dir() / "sub" / ".." / "main.js").string())
            .value());
    const int second = *registry.pid_of("ext");
    EXPECT_NE(first, second);
    // The first was killed and reaped before the second started.
    EXPECT_FALSE(alive(first));
    EXPECT_TRUE(alive(second));

    EXPECT_TRUE(kill(registry, "ext").value());
    EXPECT_FALSE(alive(second));
    EXPECT_FALSE(registry.pid_of("ext"));
    // Nothing is registered after the stop, so a second one answers false, just as for an id that
    // was not started at all.
    EXPECT_FALSE(kill(registry, "ext").value());
    EXPECT_FALSE(kill(registry, "never").value());

    // A child that ends by itself is reaped as it ends; a later stop still answers true.
    ASSERT_TRUE(spawn(extensions, registry, "ext", "quick.js").value());
    const int quick = *registry.pid_of("ext");
    // Polls every 10 ms, up to 500 times, so it waits about five seconds at most and leaves as
    // soon as the end is noticed.
    for (int i = 0; i < 500 && !registry.has_ended("ext"); ++i) ::usleep(10'000);
    EXPECT_TRUE(registry.has_ended("ext"));
    EXPECT_FALSE(alive(quick));  // no zombie left behind
    // The entry of an ended child stays registered until it is stopped, which is why the answer is
    // true although no process is left to kill.
    EXPECT_TRUE(kill(registry, "ext").value());

    ASSERT_TRUE(spawn(extensions, registry, "ext", "main.js").value());
    survivor = registry.pid_of("ext");
    // Shows the child was running just before the registry goes; without this, a child that had
    // died early would pass the final check too.
    ASSERT_TRUE(alive(*survivor));
  }
  // The registry going (the application's exit) kills and reaps its children.
  EXPECT_FALSE(alive(*survivor));
}

}  // namespace
}  // namespace kelvo::headless
