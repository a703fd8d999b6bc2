// The host call table: its shape, the rows that are easy to get wrong, and
// the lookups that must miss.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "call_table.h"

namespace kelvo::extension_permissions {
namespace {

// Pins down the table that maps a host call to the permission it needs. The first test walks all
// rows and compares totals, so an added, dropped or renamed row shows up as a changed count; the
// second names single rows and the third names strings that must find nothing. Lookups are made
// with the full call type, prefix included.
TEST(HostCallTable, ShapeOfTheTable) {
  const auto table = host_call_table();
  ASSERT_EQ(table.size(), 188u);
  std::size_t needing = 0;
  std::set<std::string_view> permissions, services, call_types;
  std::size_t shortest = 1000, longest = 0;
  for (const auto& row : table) {
    // Has to stop the test, because the substr(10) below throws on a shorter string.
    ASSERT_TRUE(row.call_type.starts_with("kelvo:api:")) << row.call_type;
    call_types.insert(row.call_type);
    if (!row.permission.empty()) {
      ++needing;
      permissions.insert(row.permission);
    }
    // Skips the 10 characters of "kelvo:api:". A call with no further colon, such as "invoke",
    // makes find return npos, so the whole rest counts as the service.
    auto rest = row.call_type.substr(10);
    services.insert(rest.substr(0, rest.find(':')));
    shortest = std::min(shortest, row.call_type.size());
    longest = std::max(longest, row.call_type.size());
    // Compares addresses, not content: the lookup must return the very row of the table, so a
    // second row with the same call type would fail here.
    EXPECT_EQ(find_host_call(row.call_type), &row);
  }
  EXPECT_EQ(call_types.size(), 188u);
  EXPECT_EQ(needing, 137u);
  EXPECT_EQ(table.size() - needing, 51u);
  EXPECT_EQ(permissions.size(), 60u);
  EXPECT_EQ(services.size(), 45u);
  // That is "kelvo:api:invoke": 10 characters of prefix and 6 of name.
  EXPECT_EQ(shortest, 16u);
  EXPECT_EQ(longest, 45u);
}

// Mostly calls whose permission cannot be read off their own name, such as opener:reveal, which
// needs fs:read.
TEST(HostCallTable, NotableRows) {
  const struct {
    std::string_view call;
    std::string_view permission;  // empty: none
  } cases[] = {
      {"invoke", "shell:spawn"},
      {"shell:spawn", "shell:spawn"},
      {"shell:close-stdin", "shell:spawn"},
      {"shell:write-stdin", "shell:spawn"},
      {"network:fetchWithSecrets", "network:secrets"},
      {"network:fetch", "network"},
      {"network:wsConnect", "network"},
      {"opener:open", "shell:open-url"},
      {"opener:openPath", "shell:open-path"},
      {"opener:reveal", "fs:read"},
      {"fs:showInFileManager", "fs:read"},
      {"fs:trash", "fs:write"},
      {"environment:getPaths", "files:read"},
      {"environment:getEnvironment", ""},
      {"window:getMonitors", ""},
      {"window:setWindowBounds", "window:manage"},
      {"power:list", "power:inhibit"},
      {"browser:openUrl", "browser:tabs.write"},
      {"browser:searchWeb", "browser:tabs.write"},
      {"browser:isCompanionInstalled", ""},
      {"browser:subscribeEvents", ""},
      {"applicationIndex:subscribe", ""},
      {"calendar:listReminders", "reminders:read"},
      {"calendar:listReminderLists", "reminders:read"},
      {"calendar:createReminder", "reminders:write"},
      {"clipboard:deleteItem", "clipboard-history:manage"},
      {"clipboard:pasteItem", "clipboard:write"},
      {"clipboard:simulatePaste", "clipboard:write"},
      {"clipboard:stripHtml", ""},
      {"feedback:sendBackground", "notifications:send"},
      {"feedback:dismissBackground", "notifications:send"},
      {"feedback:announce", "feedback:announce"},
      {"feedback:showHUD", ""},
      {"application:getFrontmostApplication", "application:read"},
      {"extensions:setActiveViewActionLabel", ""},
  };
  for (const auto& [call, permission] : cases) {
    const auto* row = find_host_call("kelvo:api:" + std::string(call));
    // Tells a missing row (null) from a row that needs no permission (an empty string).
    ASSERT_NE(row, nullptr) << call;
    EXPECT_EQ(row->permission, permission) << call;
  }
}

// A match must be exact in case, length and spelling: a trailing space, a service without its
// call, or writeStdin in place of write-stdin all miss. The length 17 takes in the NUL after the
// 16 characters of the call, which a C string comparison would overlook.
TEST(HostCallTable, LookupsThatMiss) {
  const std::string misses[] = {
      "kelvo:api:Invoke",
      "kelvo:api:network:fetch ",
      "kelvo:api:network",
      "kelvo:api:network:",
      "kelvo:api:shell:writeStdin",
      "kelvo:api:shell:closeStdin",
      "kelvo:api:ai:COMPLETE",
      "invoke",
      "",
      std::string("kelvo:api:invoke\0", 17),
      "kelvo:api:" + std::string(1 << 20, 'a'),
  };
  // Prints the size and not the text, since the last entry is over a million characters long.
  for (const auto& miss : misses) EXPECT_EQ(find_host_call(miss), nullptr) << miss.size();
}

}  // namespace
}  // namespace kelvo::extension_permissions
