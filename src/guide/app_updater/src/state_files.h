#pragma once
// What the application update leaves in the data directory: the sentinel
// "pending_update.json" {"version"} of an update found and being installed,
// and the daily-check state "update_check_state.json"
// {"last_check_date", "first_install_pending"}, from which the release check
// tells the service whether it is the day's first check and whether this
// installation is new. Both are written whole, atomically. Failures are
// plain texts: a step label, ": " and the underlying error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::host {
class StorePlugin;
}

namespace kelvo::app_updater {

inline constexpr const char* kSentinelFile = "pending_update.json";
inline constexpr const char* kDailyCheckFile = "update_check_state.json";

struct UpdateSentinel {
  std::string version;
};

struct DailyCheckState {
  std::optional<std::string> last_check_date;
  bool first_install_pending = false;
};

struct DayFlags {
  bool first_check_today = false;
  bool first_install_check = false;
};

struct UpdateSettings {
  bool auto_check = true;
  std::string channel = "stable";
};

using TextResult = Expected<void, std::string>;

Expected<std::filesystem::path, std::string> sentinel_path(const std::filesystem::path& data_dir);
// Any object with a text "version"; everything else is none.
std::optional<UpdateSentinel> read_sentinel(const std::filesystem::path& data_dir);
TextResult write_sentinel(const std::filesystem::path& data_dir, const std::string& version);
void delete_sentinel(const std::filesystem::path& data_dir);

// Today in the local time zone, "%Y-%m-%d"; `now` for tests.
std::string today_local_date();
std::string local_date(std::time_t now);

// Strictly: a member given twice, text after the object or bad UTF-8 make it unreadable.
std::optional<DailyCheckState> read_daily_check(const std::filesystem::path& dir);
DayFlags flags_for_dir(const std::filesystem::path& dir, std::string_view today);
// Both false without a data directory: neither header is sent.
DayFlags flags_for_today(const std::filesystem::path& data_dir, std::string_view today);
TextResult mark_checked_in_dir(const std::filesystem::path& dir, const std::string& date);
TextResult mark_checked_today(const std::filesystem::path& data_dir, const std::string& date);
// Records, once, whether this installation is new (no "settings.dat", no "usage.db").
void snapshot_install_origin_in_dir(const std::filesystem::path& dir);
void snapshot_install_origin(const std::filesystem::path& data_dir);

// "updates" of the front end's settings: "autoCheck" (default true), "channel" (default "stable").
UpdateSettings read_update_settings(host::StorePlugin* stores);
std::string read_channel_from_store(host::StorePlugin* stores);

}  // namespace kelvo::app_updater
