#pragma once
// Places to time zones: city, country and airport names and zone
// abbreviations from a fixed alias table, then every zone of the system's
// time-zone database by its city part and its full name.

#include <string>
#include <string_view>
#include <unordered_map>

namespace date {
class time_zone;
}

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

}  // namespace kelvo::calculator::timezone
