#pragma once
// Places to time zones: city, country and airport names and zone
// abbreviations from a fixed alias table, then every zone of the system's
// time-zone database by its city part and its full name; and a zone's
// offset at an instant or wall-clock reading, also past the last change its
// file lists.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "posix_tz_rule.h"

namespace date {
class time_zone;
struct sys_info;
struct local_info;
struct local_t;
}  // namespace date

namespace kelvo::calculator::timezone {

using Zone = const date::time_zone*;
using ZoneMap = std::unordered_map<std::string, Zone>;

// "  New   York " -> America/New_York; null when nothing matches.
Zone resolve_zone(std::string_view place);
// "America/New_York" -> "New York", "UTC" -> "UTC".
std::string zone_display(Zone zone);
// Built once from the database: "new york" and "america/new_york" for
// America/New_York; a key shared by several zones goes to the first by name.
const ZoneMap& iana_zone_map();

// The closing rules of the zone files in one directory, each file read and
// its rule parsed once; safe to share between threads.
class ZoneFileRules {
 public:
  explicit ZoneFileRules(std::filesystem::path directory);
  // Null when the file is missing, has no closing rule or a malformed one.
  const PosixTzRule* rule_for(const std::string& zone_name);

 private:
  std::filesystem::path directory_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<PosixTzRule>> rules_;
};

// The files the time-zone database is read from.
ZoneFileRules& system_zone_rules();

using LocalSeconds = std::chrono::time_point<date::local_t, std::chrono::seconds>;

// The offset in force: the database's answer up to the zone's last listed
// change, the rule its file closes with after it. The database alone would
// keep the last listed offset for ever, with no daylight saving.
date::sys_info zone_info(Zone zone, std::chrono::sys_seconds at,
                         ZoneFileRules& rules = system_zone_rules());
date::local_info zone_info(Zone zone, LocalSeconds at, ZoneFileRules& rules = system_zone_rules());

}  // namespace kelvo::calculator::timezone
