// The manager keeps where installed executables are between calls: after
// every kind of change on the disk its answer must still be the one a fresh
// reading of the disk gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kelvo/runtimes/runtime_names.h"
#include "manager_fixture.h"

namespace kelvo::runtimes {
namespace {

namespace fs = std::filesystem;

// The fixture builds the manager at its first use and keeps it for the whole test, so what it kept
// at one step is still there when the next step changes the disk.
class KeptInstallsTest : public ManagerFixture {
 protected:
  // Asked twice: the first answer may be read from the disk and kept, the
  // second comes from what was kept.
  void expect_disk_answer(const std::string& name, const std::string& step) {
    // This free function gets the root and the name and nothing from the manager, so it serves as
    // the reference. It is read after the change and before the manager is asked; nothing touches
    // the disk between the three readings.
    const auto fresh = installed_binary_path(root(), name);
    EXPECT_EQ(manager().resolve(name), fresh) << step;
    EXPECT_EQ(manager().resolve(name), fresh) << step << " (asked again)";
  }
};

TEST_F(KeptInstallsTest, EveryChangeOnTheDiskIsSeenAtTheNextCall) {
  const fs::path bun = root() / "bun";
  struct Step {
    const char* label;
    std::function<void()> change;
  };
  // The steps build on one another: each starts from the disk the one before it left, so a step
  // moved or dropped changes what the later ones test. No step states its expected version; the
  // fresh reading supplies it.
  const Step steps[] = {
      {"nothing installed", [] {}},
      {"1.0.0 installed", [&] { install("bun", "1.0.0"); }},
      {"a newer version appears", [&] { install("bun", "2.0.0"); }},
      {"the newest loses its executable", [&] { fs::remove(bun / "2.0.0" / "bun"); }},
      {"the executable comes back as a directory",
       [&] { fs::create_directories(bun / "2.0.0" / "bun"); }},
      {"and as a file again",
       [&] {
         // An empty directory stands where the file has to go, and it must be removed before a
         // file can be opened under that name.
         fs::remove(bun / "2.0.0" / "bun");
         write_file(bun / "2.0.0" / "bun");
       }},
      {"the newest version directory is renamed away",
       [&] { fs::rename(bun / "2.0.0", bun / "latest"); }},
      {"and back", [&] { fs::rename(bun / "latest", bun / "2.0.0"); }},
      {"the runtime's directory is renamed away", [&] { fs::rename(bun, root() / "bun-old"); }},
      {"and back", [&] { fs::rename(root() / "bun-old", bun); }},
      {"the executable's mode changes",
       [&] { fs::permissions(bun / "2.0.0" / "bun", fs::perms::none); }},
      {"the newest version becomes a link to a directory with the executable",
       [&] {
         // The target lies outside the runtimes root, so the next two steps change the answer
         // without touching anything below the root itself. The real 2.0.0 has to go first,
         // because a link cannot be created over an existing name.
         write_file(dir / "elsewhere" / "bun");
         fs::remove_all(bun / "2.0.0");
         fs::create_directory_symlink(dir / "elsewhere", bun / "2.0.0");
       }},
      {"the link's target loses it", [&] { fs::remove(dir / "elsewhere" / "bun"); }},
      {"the link's target gets it back", [&] { write_file(dir / "elsewhere" / "bun"); }},
      {"a newer version is a link that leads nowhere",
       [&] { fs::create_directory_symlink(dir / "later", bun / "3.0.0"); }},
      {"until its target appears with an executable", [&] { write_file(dir / "later" / "bun"); }},
      {"the executable is a link to a file",
       [&] {
         // Removes the link and not the directory it leads to. In 4.0.0 the version is a real
         // directory and the executable inside it is the link, the reverse of the steps before.
         fs::remove(bun / "3.0.0");
         write_file(dir / "bun-real");
         fs::create_directories(bun / "4.0.0");
         fs::create_symlink(dir / "bun-real", bun / "4.0.0" / "bun");
       }},
      {"whose file goes away", [&] { fs::remove(dir / "bun-real"); }},
      {"a plain 5.0.0 again, no link left among the versions",
       [&] {
         // By now 2.0.0 is a link, so this leaves its target alone.
         fs::remove(bun / "2.0.0");
         install("bun", "5.0.0");
       }},
      {"the data directory is moved away and another put in its place",
       [&] {
         // The old tree lives on under another name while a new one takes over the same path. The
         // new one holds the lower version 1.5.0, so a manager still going by the old tree would
         // name 5.0.0, which is no longer at that path.
         fs::rename(data_dir, dir / "moved");
         install("bun", "1.5.0");
       }},
      {"the runtimes root is removed", [&] { fs::remove_all(root()); }},
      {"and made again", [&] { install("bun", "6.0.0"); }},
  };
  for (const auto& step : steps) {
    step.change();
    expect_disk_answer("bun", step.label);
  }
}

TEST_F(KeptInstallsTest, EachRuntimeIsKeptOnItsOwn) {
  install("bun", "1.0.0");
  install("uv", "1.0.0");
  // Both answers are kept before either runtime changes, so the checks below can tell whether a
  // change to one disturbs the other.
  expect_disk_answer("bun", "bun first");
  expect_disk_answer("uv", "uv first");
  fs::remove_all(root() / "uv");
  expect_disk_answer("uv", "uv removed");
  expect_disk_answer("bun", "bun kept while uv went");
  install("bun", "1.1.0");
  expect_disk_answer("bun", "bun updated");
  expect_disk_answer("uv", "uv still gone");
  // Invalid names are never kept nor looked for.
  EXPECT_FALSE(manager().resolve("../bun"));
  EXPECT_FALSE(manager().resolve(""));
}

// ensure_at_once answers only what needs no directory read, and then as
// ensure would.
TEST_F(KeptInstallsTest, EnsureAtOnceTellsOnlyWhatItAlreadyKnows) {
  // The result has two layers: an empty outer one means the manager cannot tell without reading,
  // and the inner one holds either an answer or an error. Both an empty outer layer and an error
  // become nullopt here.
  const auto at_once_path = [&](const std::string& name) -> std::optional<fs::path> {
    auto now = manager().ensure_at_once(name);
    if (!now || !*now) return std::nullopt;
    return std::get<RuntimeInstalled>(**now).path;
  };
  // An invalid name needs no look at the disk, so the refusal comes at once, with the same message
  // ensure gives.
  const auto refused = manager().ensure_at_once("../bun");
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().message(), run(manager().ensure("../bun")).error().message());

  EXPECT_FALSE(manager().ensure_at_once("bun")) << "nothing installed: ensure must find out";
  const auto executable = install("bun", "1.0.0");
  EXPECT_FALSE(manager().ensure_at_once("bun")) << "installed, but not read yet";
  const auto ensured = run(manager().ensure("bun"));
  ASSERT_TRUE(ensured);
  EXPECT_EQ(std::get<RuntimeInstalled>(*ensured).path, executable);
  EXPECT_EQ(at_once_path("bun"), executable) << "known since ensure read it";
  install("bun", "2.0.0");
  // The path of 1.0.0 is still a working one, yet it must not be given: a newer version exists,
  // and the answer stays open until ensure has read the directories again.
  EXPECT_FALSE(manager().ensure_at_once("bun")) << "changed since";
  EXPECT_EQ(std::get<RuntimeInstalled>(*run(manager().ensure("bun"))).path,
            root() / "bun/2.0.0/bun");
  EXPECT_EQ(at_once_path("bun"), root() / "bun/2.0.0/bun");

  // An empty data directory path is also an error known without reading, so it is answered at once
  // as well.
  auto without_data = make_manager({});
  const auto no_data = without_data->ensure_at_once("bun");
  ASSERT_TRUE(no_data && !*no_data);
  EXPECT_EQ(no_data->error().message(), run(without_data->ensure("bun")).error().message());
}

// More changes than the kernel queues between two calls: it drops them and
// says so, and nothing kept is trusted any more.
TEST_F(KeptInstallsTest, ChangesTheKernelDroppedStillCount) {
  install("bun", "1.0.0");
  expect_disk_answer("bun", "kept");
  // The usual limit, which stays in place if the file cannot be opened.
  std::uint64_t queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  // Runs once more than the limit: with 16384 it creates 16385 files in the root, and the manager
  // is not called in between. Each creation is a change of its own under a new name, so the queue
  // cannot merge them.
  for (std::uint64_t i = 0; i <= queued; ++i)
    std::ofstream(root() / ("noise-" + std::to_string(i)));
  install("bun", "2.0.0");  // reported, if at all, after the queue overflowed
  expect_disk_answer("bun", "after the overflow");
}

}  // namespace
}  // namespace kelvo::runtimes
