// The listing of the runtimes root and the removal of one runtime, on real
// directories; sizes are checked against find(1).

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "kelvo/host/fifo_gate.h"
#include "kelvo/runtimes/installed_runtimes.h"
#include "manager_fixture.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;

// The sum of the sizes find(1) reports for the regular files below `folder`.
std::uint64_t size_by_find(const fs::path& folder) {
  // The quotes keep the shell from splitting the path. "-type f" leaves out directories and
  // symbolic links, so a link adds nothing to the sum. The doubled backslash reaches find as "\n",
  // which puts each size on its own line.
  const std::string command = "find '" + folder.string() + "' -type f -printf '%s\\n'";
  // The deleter is pclose and not fclose, since a stream from popen must be closed that way; it
  // also waits for find to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  EXPECT_TRUE(pipe);
  std::uint64_t total = 0;
  unsigned long long size = 0;
  while (pipe && std::fscanf(pipe.get(), "%llu", &size) == 1) total += size;
  return total;
}

kelvo::Json listed(const fs::path& root) {
  auto list = list_installed_runtimes(root);
  // The message is built only when the check fails, so error() is not called on a good list.
  EXPECT_TRUE(list) << list.error().message();
  kelvo::Json out = kelvo::Json::array();
  if (list)
    for (const auto& info : *list) out.push_back(info);
  return out;
}

class InstalledRuntimesTest : public ManagerFixture {};

TEST_F(InstalledRuntimesTest, NoRootListsNothing) {
  // A root that does not exist and an empty one give the same answer, an empty list and no error.
  EXPECT_EQ(listed(root()), kelvo::Json::array());
  fs::create_directories(root());
  EXPECT_EQ(listed(root()), kelvo::Json::array());
}

TEST_F(InstalledRuntimesTest, EveryDirectoryTwoLevelsDownIsListedWithItsSize) {
  install("bun", "1.0.0");
  write_file(root() / "bun" / "1.2.0" / "bun", std::string(5000, 'b'));
  write_file(root() / "bun" / "1.2.0" / "lib" / "deep" / "x.so", std::string(300, 'x'));
  fs::create_directories(root() / "uv" / "latest");  // not a version, listed all the same
  write_file(root() / "stray-file");
  write_file(root() / "uv" / "stray-file");
  // Links to directories stand at both levels, one as a runtime and one as a version. If they were
  // followed, "linked/1.0.0", "linked/1.2.0" and "uv/linked" would join the three expected
  // entries.
  fs::create_directory_symlink(root() / "bun", root() / "linked");
  fs::create_directory_symlink(root() / "bun" / "1.0.0", root() / "uv" / "linked");
  // A link inside a version, to a file of 5000 bytes. It must not count towards the size of 1.0.0,
  // which stays at the two bytes of its own executable.
  fs::create_symlink(root() / "bun" / "1.2.0" / "bun", root() / "bun" / "1.0.0" / "link");

  auto list = list_installed_runtimes(root());
  ASSERT_TRUE(list) << list.error().message();
  std::map<std::string, kelvo::Json> by_path;
  // Keyed by name and version, so the test does not depend on the order of the listing. The key is
  // also the path below the root, which the loop uses to check "path".
  for (const auto& info : *list) by_path[info.name + "/" + info.version] = info;
  ASSERT_EQ(by_path.size(), 3u) << kelvo::Json(*list).dump();
  for (const auto& [key, info] : by_path) {
    const fs::path path = info["path"].get<std::string>();
    EXPECT_EQ(path, root() / key);
    EXPECT_EQ(info["sizeBytes"].get<std::uint64_t>(), size_by_find(path)) << key;
    std::vector<std::string> keys;
    for (const auto& [k, v] : info.items()) keys.push_back(k);
    // This order is not alphabetical, so the check also holds the order in which the fields are
    // written.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "path", "sizeBytes"}));
  }
  // 5000 bytes of the executable plus 300 of the file two directories further down: the size
  // covers the whole tree.
  EXPECT_EQ(by_path["bun/1.2.0"]["sizeBytes"], 5300);
  EXPECT_EQ(by_path["uv/latest"]["sizeBytes"], 0);
}

TEST_F(InstalledRuntimesTest, AnUnreadableRootIsAnIoError) {
  // Unlike a missing root, which lists as empty, something that exists but cannot be read as a
  // directory has to be reported.
  write_file(root());  // a file where the root should be
  auto list = list_installed_runtimes(root());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().variant(), AppError::Variant::Io);
}

TEST_F(InstalledRuntimesTest, RemovalTakesEveryVersionAndLeavesTheRest) {
  install("bun", "1.0.0");
  install("bun", "1.2.0");
  install("uv", "0.5.0");
  // Recorded directly, without a download. Removal deletes the files but leaves this record, so
  // what needs the runtime is still known afterwards.
  manager().add_consumer("bun", "ext:weather");
  ASSERT_TRUE(remove_installed_runtime(manager(), "bun"));
  EXPECT_FALSE(fs::exists(root() / "bun"));
  EXPECT_TRUE(fs::exists(root() / "uv" / "0.5.0" / "uv"));
  EXPECT_EQ(manager().consumers_of("bun"), std::vector<std::string>{"ext:weather"});
  // Nothing left, or never there: nothing to do.
  EXPECT_TRUE(remove_installed_runtime(manager(), "bun"));
  EXPECT_TRUE(remove_installed_runtime(manager(), "claude"));
}

TEST_F(InstalledRuntimesTest, RemovalRefusesInvalidNamesAndAMissingDataDirectory) {
  install("bun", "1.0.0");
  // Joined to the root, "." would mean the root itself and "../bun" a directory outside it. Such
  // names are refused as invalid input, and the check after the loop shows that the installed
  // runtime was left alone.
  for (const std::string name : {"../bun", "a/b", ".", " "}) {
    auto removed = remove_installed_runtime(manager(), name);
    ASSERT_FALSE(removed) << name;
    EXPECT_EQ(removed.error().variant(), AppError::Variant::Validation) << name;
  }
  EXPECT_TRUE(fs::exists(root() / "bun" / "1.0.0" / "bun"));
  // The name is valid this time, so the refusal comes from the missing data directory and is of
  // another kind than the one for names.
  const auto without_data = make_manager({});
  auto removed = remove_installed_runtime(*without_data, "bun");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().variant(), AppError::Variant::Other);
}

TEST_F(InstalledRuntimesTest, ADownloadHoldingTheLockKeepsTheRuntimeInPlace) {
  install("bun", "1.0.0");
  const auto lock = manager().download_lock_for("bun");
  // The test takes the place of a running download. It holds the lock on the same thread that asks
  // for the removal, so a removal that waited for the lock would never return; it has to refuse at
  // once.
  ASSERT_TRUE(lock->try_enter());
  auto refused = remove_installed_runtime(manager(), "bun");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Validation error: Runtime 'bun' is being downloaded; try again when it has finished");
  EXPECT_TRUE(fs::exists(root() / "bun" / "1.0.0" / "bun"));
  lock->release();

  ASSERT_TRUE(remove_installed_runtime(manager(), "bun"));
  EXPECT_FALSE(fs::exists(root() / "bun"));
  // Released after the removal: a download may go on.
  EXPECT_TRUE(lock->try_enter());
  lock->release();
}

}  // namespace
}  // namespace kelvo::runtimes
