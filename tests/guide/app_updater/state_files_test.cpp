// The sentinel and the daily-check file as the next start and the next check
// read them, whatever a crash or a hand left there; the local date under TZ;
// the update settings and their fallbacks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kelvo/host/json_store.h"
#include "state_files.h"
#include "temp_directory.h"

namespace kelvo::app_updater {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

TEST(Sentinel, OnlyAnObjectWithATextVersionCounts) {
  TempDir dir;
  EXPECT_FALSE(read_sentinel(dir.path()));
  ASSERT_TRUE(write_sentinel(dir.path(), "1.2.3"));
  // The exact text is compared because the file is read again by a later start of the program, not
  // just by the process that wrote it.
  EXPECT_EQ(read_file(dir / kSentinelFile), R"({"version":"1.2.3"})");
  EXPECT_EQ(read_sentinel(dir.path())->version, "1.2.3");
  // In turn: cut-off JSON, a version that is a number, an array instead of an object, a byte that
  // is not valid UTF-8, and an object without a version. Each one reads as no sentinel at all.
  for (const std::string text :
       {"{", R"({"version":1})", R"(["1.2.3"])", "{\"version\":\"\xff\"}", R"({"other":"x"})"}) {
    write_file(dir / kSentinelFile, text);
    EXPECT_FALSE(read_sentinel(dir.path())) << text;
  }
  // Members the reader does not know are passed over, so a file with more in it still gives its
  // version.
  write_file(dir / kSentinelFile, R"({"version":"2.0.0","extra":true})");
  EXPECT_EQ(read_sentinel(dir.path())->version, "2.0.0");
  delete_sentinel(dir.path());
  delete_sentinel(dir.path());  // gone already: nothing to say
  EXPECT_FALSE(std::filesystem::exists(dir / kSentinelFile));

  // An empty path stands for "no data directory" and is reported as an error before any file is
  // touched.
  EXPECT_EQ(write_sentinel({}, "1").error(), "app_data_dir: no data directory");
  // A regular file where a directory is needed makes creating the directory fail. Only the start
  // of the message is compared, as the rest depends on the system.
  write_file(dir / "file", "x");
  EXPECT_EQ(
      write_sentinel(dir / "file" / "below", "1").error().rfind("create_dir_all for sentinel: ", 0),
      0u);
}

TEST(DailyCheck, FlagsFollowTheFileAndAnUnreadableOneCountsAsFirstCheckOnly) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    bool settings_exist;
    bool first_today;
    bool first_install;
  };
  // Today is 2026-12-17 in every case. The two flags are independent: yesterday's date gives a
  // first check, today's does not, and first_install_pending is carried over either way. Text that
  // cannot be read strictly, even one with the same date twice, counts as a first check but not as
  // a first install.
  const std::vector<Case> cases = {
      {std::nullopt, false, true, true},
      {std::nullopt, true, true, false},
      {R"({"last_check_date":"2026-12-16","first_install_pending":true})", false, true, true},
      {R"({"last_check_date":"2026-12-17","first_install_pending":false})", false, false, false},
      {R"({"last_check_date":null})", false, true, false},
      {R"({"last_check_date":"2026-12-17","first_install_pending":true,"x":1})", false, false,
       true},
      {"{", false, true, false},
      {R"({"last_check_date":"2026-12-17","last_check_date":"2026-12-17"})", false, true, false},
      {R"({"last_check_date":"2026-12-17"} x)", false, true, false},
      {"{\"last_check_date\":\"2026-12-17\xff\"}", false, true, false},
      {R"({"first_install_pending":"yes"})", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("no file"));
    TempDir dir;
    if (c.text) write_file(dir / kDailyCheckFile, *c.text);
    // An empty usage.db is enough, since its presence is what marks a directory already in use. It
    // decides the install flag when there is no daily-check file.
    if (c.settings_exist) write_file(dir / "usage.db", "");
    const auto flags = flags_for_dir(dir.path(), "2026-12-17");
    EXPECT_EQ(flags.first_check_today, c.first_today);
    EXPECT_EQ(flags.first_install_check, c.first_install);
  }
  TempDir dir;
  // Here the path exists but cannot be read as a file, which has to end like damaged text and not
  // as an error.
  std::filesystem::create_directories(dir / kDailyCheckFile);  // a directory in its place
  EXPECT_EQ(flags_for_dir(dir.path(), "2026-12-17").first_check_today, true);
  // Without a data directory the answer is the opposite of a missing file: no first check is
  // reported.
  EXPECT_FALSE(flags_for_today({}, "2026-12-17").first_check_today);
}

TEST(DailyCheck, TheInstallOriginIsRecordedOnceAndAMarkClearsIt) {
  TempDir fresh;
  // The data directory does not exist yet, so the snapshot has to create it as well as the file.
  snapshot_install_origin_in_dir(fresh / "data");
  EXPECT_EQ(read_file(fresh / "data" / kDailyCheckFile),
            R"({"last_check_date":null,"first_install_pending":true})");
  write_file(fresh / "data" / kDailyCheckFile, "{");
  snapshot_install_origin_in_dir(fresh / "data");  // an existing file is never changed here
  EXPECT_EQ(read_file(fresh / "data" / kDailyCheckFile), "{");
  // Marking does not depend on what the file held: the broken "{" is replaced by a complete
  // object, and the pending install is cleared with it.
  ASSERT_TRUE(mark_checked_in_dir(fresh / "data", "2026-12-17"));
  EXPECT_EQ(read_file(fresh / "data" / kDailyCheckFile),
            R"({"last_check_date":"2026-12-17","first_install_pending":false})");

  TempDir used;
  // A settings file from earlier use makes this an existing installation, so the snapshot records
  // that no first install is pending.
  write_file(used / "settings.dat", "{}");
  snapshot_install_origin_in_dir(used.path());
  EXPECT_EQ(read_file(used / kDailyCheckFile),
            R"({"last_check_date":null,"first_install_pending":false})");
  EXPECT_EQ(mark_checked_today({}, "2026-12-17").error(), "app_data_dir: no data directory");
}

TEST(LocalDate, FollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string before = saved ? saved : "";
  const std::time_t instant = 1'797'980'400;  // 2026-12-22 23:00:00 UTC
  // At 23:00 UTC Tokyo (+9) is at 08:00 the next day and New York (-5) at 18:00 the same day.
  // POSIX zone strings count hours west of Greenwich, so "<+14>-14" is 14 hours ahead, 13:00 the
  // next day. An unknown name falls back to UTC.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UTC", "2026-12-22"},
      {"Asia/Tokyo", "2026-12-23"},
      {"America/New_York", "2026-12-22"},
      {"<+14>-14", "2026-12-23"},
      {"no such zone", "2026-12-22"}};
  for (const auto& [zone, date] : cases) {
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    EXPECT_EQ(local_date(instant), date) << zone;
  }
  // TZ belongs to the whole process, so it is put back for later tests. An unset variable is not
  // the same as an empty one, hence the two branches.
  if (saved) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(UpdateSettings, TakeEachMemberOfItsTypeElseTheDefault) {
  struct Case {
    std::optional<std::string> file;
    bool auto_check;
    std::string channel;
  };
  // Each member is judged by its own type. An empty channel is still a string and is kept, while
  // "no" for autoCheck and 7 for channel fall back to true and "stable". A wrong type higher up
  // gives both defaults.
  const std::vector<Case> cases = {
      {std::nullopt, true, "stable"},
      {R"({"settings":{"updates":{"autoCheck":false,"channel":""}}})", false, ""},
      {R"({"settings":{"updates":{"autoCheck":"no","channel":7}}})", true, "stable"},
      {R"({"settings":{"updates":"x"}})", true, "stable"},
      {R"({"settings":[]})", true, "stable"},
      {"not json", true, "stable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("no file"));
    TempDir dir;
    if (c.file) write_file(dir / "settings.dat", *c.file);
    host::StorePlugin stores(dir.path());
    const auto settings = read_update_settings(&stores);
    EXPECT_EQ(settings.auto_check, c.auto_check);
    EXPECT_EQ(settings.channel, c.channel);
    EXPECT_EQ(read_channel_from_store(&stores), c.channel);
  }
  // A null store is allowed and gives the defaults.
  EXPECT_EQ(read_update_settings(nullptr).channel, "stable");
}

}  // namespace
}  // namespace kelvo::app_updater
