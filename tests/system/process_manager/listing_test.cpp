// The process table read from /proc beside `ps`, and the listing end to end.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "children.h"
#include "kelvo/platform/process.h"
#include "kelvo/process_manager/process_manager.h"
#include "proc_table.h"

namespace kelvo::process_manager {
namespace {

// Checks the process table against `ps` as an independent source, then checks the grouped listing
// built for callers. Both tests look for the two shells the fixture starts, since the other
// processes on the machine are beyond their control. `ps()` turns the program's output into rows
// keyed by pid for the comparison.
struct PsRow {
  std::uint32_t ppid = 0;
  std::string user;
  std::uint64_t rss_kib = 0;
  std::string comm;
};

std::map<std::uint32_t, PsRow> ps() {
  // The `=` after each column name suppresses the header, so every line can be parsed as data.
  auto output = platform::run(
      platform::ProcessSpec::of("/usr/bin/ps", {"-e", "-o", "pid=,ppid=,user=,rss=,comm="}));
  std::map<std::uint32_t, PsRow> rows;
  std::istringstream lines(output.value().stdout_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::uint32_t pid = 0;
    PsRow row;
    fields >> pid >> row.ppid >> row.user >> row.rss_kib;
    // The command name comes last because it may hold spaces: the padding is skipped and the rest
    // of the line is taken whole.
    std::getline(fields >> std::ws, row.comm);
    rows[pid] = row;
  }
  return rows;
}

class ListingTest : public ::testing::Test {
 protected:
  platform::ProcessReactor reactor;
  // Blocked in read once they have spoken, so their figures hold still.
  testing::Child first{reactor, "echo up; read x"};
  testing::Child second{reactor, "echo up; read x"};
};

TEST_F(ListingTest, RowsAgreeWithPs) {
  const auto rows = raw_processes({}, read_proc_table(), {});
  const auto listed = ps();
  int compared = 0;
  for (const auto& row : rows) {
    // Other processes may start, end or grow between the two readings, so only the blocked
    // children are compared.
    if (row.pid != static_cast<std::uint32_t>(first.pid()) &&
        row.pid != static_cast<std::uint32_t>(second.pid()))
      continue;
    ++compared;
    ASSERT_TRUE(listed.contains(row.pid));
    const auto& expected = listed.at(row.pid);
    EXPECT_EQ(row.parent_pid, expected.ppid);
    EXPECT_EQ(row.owner, expected.user);
    EXPECT_EQ(row.memory_bytes / 1024, expected.rss_kib);
    EXPECT_EQ(row.name, expected.comm);
    // The children are listed under the name sh, yet the path is that of the real binary. This
    // holds only where sh is dash.
    EXPECT_EQ(row.path, "/usr/bin/dash");
  }
  // Without this count the test would pass if neither child were found.
  EXPECT_EQ(compared, 2);
}

TEST_F(ListingTest, ListGroupsOurChildrenAndFiltersByAppName) {
  // The upper-case query has to find the group `sh`, so matching ignores case.
  const auto groups = list("SH", SortBy::Cpu);
  const AppGroup* shells = nullptr;
  for (const auto& group : groups)
    if (group.app_name == "sh") shells = &group;
  ASSERT_NE(shells, nullptr);
  // Other shells may be running and share the group, so its total size is not tested.
  int ours = 0;
  for (const auto& child : shells->children) {
    if (child.pid == static_cast<std::uint32_t>(first.pid()) ||
        child.pid == static_cast<std::uint32_t>(second.pid()))
      ++ours;
    EXPECT_GE(child.cpu_percent, 0.0f);
  }
  EXPECT_EQ(ours, 2);
  EXPECT_EQ(shells->icon, std::nullopt);
  EXPECT_TRUE(list("no process has this name qq", SortBy::Name).empty());
}

}  // namespace
}  // namespace kelvo::process_manager
