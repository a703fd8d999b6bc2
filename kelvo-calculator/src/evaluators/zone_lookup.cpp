/*
 * Turns a typed place into a zone pointer and answers which offset that zone has at an instant or
 * a wall-clock reading. Place text is reduced to a key, looked up among fixed aliases and then in
 * a map built from the time-zone database; both maps are built on first use and only read
 * afterwards. Offsets come from the database, and where its answer is the open-ended last period,
 * a closing rule read from the zone's file refines it. Parsed rules are kept in a cache behind a
 * mutex.
 */
#include "zone_lookup.h"

#include <date/tz.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <vector>

#include "text.h"

#include "kelvo/base/ascii.h"
#include "kelvo/base/small_file.h"

namespace kelvo::calculator::timezone {
namespace {

// The views refer to string literals, which last for the whole run. A name must be spelled as
// place_key would return it, in lower case with single blanks, or no lookup can hit it.
struct AliasGroup {
  std::string_view zone;
  std::vector<std::string_view> names;
};

// Looked up before the database: countries, big cities that share a zone
// with a differently named one, airport codes and everyday abbreviations.
// Abbreviations stand for a city's zone, daylight saving included.
const std::vector<AliasGroup>& alias_groups() {
  static const std::vector<AliasGroup> groups = {
      {"Africa/Cairo", {"egypt"}},
      {"Africa/Johannesburg", {"south africa"}},
      {"Africa/Lagos", {"nigeria"}},
      {"Africa/Nairobi", {"kenya"}},
      {"America/Anchorage", {"akst", "akdt"}},
      {"America/Argentina/Buenos_Aires", {"argentina"}},
      {"America/Chicago", {"ct", "cst", "cdt", "dallas", "austin", "houston"}},
      {"America/Denver", {"mt", "mst", "mdt"}},
      {"America/Los_Angeles",
       {"sf", "la", "pt", "sfo", "lax", "pst", "pdt", "seattle", "san diego", "san francisco",
        "silicon valley"}},
      {"America/Mexico_City", {"mexico"}},
      {"America/New_York",
       {"ny", "dc", "et", "nyc", "jfk", "est", "edt", "usa", "miami", "boston", "america",
        "washington", "new york city", "washington dc", "united states"}},
      {"America/Santiago", {"chile"}},
      {"America/Sao_Paulo", {"brazil"}},
      {"America/Toronto", {"canada"}},
      {"Asia/Baghdad", {"iraq", "erbil", "duhok", "mosul", "basra", "hewler", "sulaymaniyah"}},
      {"Asia/Bangkok", {"thailand"}},
      {"Asia/Dubai", {"dxb", "abu dhabi"}},
      {"Asia/Ho_Chi_Minh", {"vietnam"}},
      {"Asia/Hong_Kong", {"hkg"}},
      {"Asia/Jakarta", {"indonesia"}},
      {"Asia/Jerusalem", {"israel"}},
      {"Asia/Karachi", {"pakistan"}},
      {"Asia/Kolkata",
       {"ist", "delhi", "india", "mumbai", "chennai", "new delhi", "bangalore", "bengaluru"}},
      {"Asia/Manila", {"philippines"}},
      {"Asia/Riyadh", {"saudi arabia"}},
      {"Asia/Seoul", {"kst", "icn", "busan", "korea", "south korea"}},
      {"Asia/Shanghai", {"pek", "china", "beijing", "shenzhen", "guangzhou"}},
      {"Asia/Singapore", {"sin"}},
      {"Asia/Tokyo", {"jst", "nrt", "hnd", "osaka", "kyoto", "japan"}},
      {"Australia/Sydney", {"aest", "aedt", "canberra", "australia"}},
      {"Europe/Amsterdam", {"ams", "netherlands"}},
      {"Europe/Athens", {"eet", "greece"}},
      {"Europe/Berlin",
       {"cet", "fra", "cest", "munich", "hamburg", "cologne", "germany", "frankfurt"}},
      {"Europe/Brussels", {"belgium"}},
      {"Europe/Copenhagen", {"denmark"}},
      {"Europe/Dublin", {"ireland"}},
      {"Europe/Helsinki", {"finland"}},
      {"Europe/Istanbul", {"turkey"}},
      {"Europe/Lisbon", {"wet", "portugal"}},
      {"Europe/London", {"uk", "ldn", "lon", "lhr", "bst"}},
      {"Europe/Madrid", {"spain"}},
      {"Europe/Moscow", {"msk", "russia"}},
      {"Europe/Oslo", {"norway"}},
      {"Europe/Paris", {"cdg", "france"}},
      {"Europe/Rome", {"italy"}},
      {"Europe/Stockholm", {"sweden"}},
      {"Europe/Vienna", {"austria"}},
      {"Europe/Warsaw", {"poland"}},
      {"Europe/Zurich", {"switzerland"}},
      {"Pacific/Auckland", {"new zealand"}},
      // The database's own "samoa" is Pacific/Samoa, American Samoa; the
      // country keeps its own zone.
      {"Pacific/Apia", {"samoa"}},
      {"Pacific/Honolulu", {"hst", "hawaii"}},
      {"UTC", {"gmt", "utc", "zulu"}},
  };
  return groups;
}

Zone find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;  // not in this database, or no database at all
  }
}

const ZoneMap& alias_map() {
  static const ZoneMap map = [] {
    ZoneMap m;
    for (const auto& group : alias_groups()) {
      const Zone zone = find_zone(group.zone);
      // A database without this zone loses just this group's aliases; the other groups still
      // resolve.
      if (zone == nullptr) continue;
      for (const auto name : group.names) m.emplace(name, zone);
    }
    return m;
  }();
  return map;
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  // The root locale keeps the mapping independent of the user's language; under a Turkish locale
  // "I" would become a dotless "ı", and "INDIA" would miss its alias.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Lower case, with runs of white space as one blank and none at the ends.
std::string place_key(std::string_view place) {
  const std::string lowered = unicode_lower(text::trim(place));
  std::string key;
  for (std::size_t i = 0; i < lowered.size();) {
    // unicode_space_at gives the byte length of the white space at i, or zero, so a multi-byte
    // blank is skipped whole. "New \t York" comes out as "new york".
    if (const std::size_t space = text::unicode_space_at(lowered, i)) {
      if (!key.empty() && key.back() != ' ') key += ' ';
      i += space;
    } else {
      key += lowered[i++];
    }
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

std::string city_part(std::string_view name) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "UTC" is kept whole.
  // "America/Argentina/Buenos_Aires" gives "Buenos Aires".
  std::string city(name.substr(name.rfind('/') + 1));
  std::replace(city.begin(), city.end(), '_', ' ');
  return city;
}

// Past every change a zone file lists, and short of the end of the calendar
// the rule is reckoned in.
constexpr date::sys_seconds kRuledUntil{date::sys_days{date::year{10000} / 1 / 1}};

// The database's last period reaches the end of its calendar.
bool open_ended(const date::sys_info& info) { return info.end >= kRuledUntil; }

date::sys_info ruled_info(const date::sys_info& last_listed, const PosixTzRule& rule,
                          const RulePeriod& period) {
  date::sys_info info;
  // The rule's period can reach back before the last listed change, where the database's own
  // offsets apply, so both ends are clipped to the listed period.
  info.begin = std::max(period.begin, last_listed.begin);
  info.end = std::min(period.end, last_listed.end);
  info.offset = period.offset.utc_offset;
  // Daylight saving is the excess over standard time: with standard UTC-5 and UTC-4 in force, -4 h
  // minus -5 h gives 60 minutes.
  info.save = period.offset.is_dst ? std::chrono::duration_cast<std::chrono::minutes>(
                                         period.offset.utc_offset - rule.standard_offset())
                                   : std::chrono::minutes{0};
  info.abbrev = period.offset.abbreviation;
  return info;
}

std::optional<PosixTzRule> read_rule(const std::filesystem::path& file) {
  // Zone files are a few kilobytes; anything much larger is not one.
  const auto bytes = read_small_file(file, {.regular_only = true, .max_bytes = 1 << 20});
  if (!bytes) return std::nullopt;
  const auto footer = tzif_footer(*bytes);
  if (!footer) return std::nullopt;
  return PosixTzRule::parse(*footer);
}

}  // namespace

ZoneFileRules::ZoneFileRules(std::filesystem::path directory) : directory_(std::move(directory)) {}

// The returned pointer may be used after the lock is released: an unordered_map keeps its elements
// in place when it grows, and entries are neither erased nor changed once inserted. It is valid as
// long as this object lives.
const PosixTzRule* ZoneFileRules::rule_for(const std::string& zone_name) {
  const std::lock_guard lock(mutex_);
  auto found = rules_.find(zone_name);
  // The file is read under the lock, so two threads cannot both load the same zone. A failed read
  // is stored too, as an empty optional, and is not tried again.
  if (found == rules_.end())
    found = rules_.emplace(zone_name, read_rule(directory_ / zone_name)).first;
  return found->second ? &*found->second : nullptr;
}

ZoneFileRules& system_zone_rules() {
  static ZoneFileRules rules("/usr/share/zoneinfo");
  return rules;
}

date::sys_info zone_info(Zone zone, std::chrono::sys_seconds at, ZoneFileRules& rules) {
  date::sys_info info = zone->get_info(at);
  // A period with a listed end is fully known to the database; only the open-ended one needs the
  // rule. From the year 10000 on the rule is not consulted.
  if (!open_ended(info) || at >= kRuledUntil) return info;
  const PosixTzRule* rule = rules.rule_for(zone->name());
  if (rule == nullptr) return info;
  return ruled_info(info, *rule, rule->period_at(at));
}

date::local_info zone_info(Zone zone, LocalSeconds at, ZoneFileRules& rules) {
  date::local_info info = zone->get_info(at);
  // A gap or overlap reported here comes from a listed change and is returned as it stands. The
  // bound is compared through time_since_epoch because local and system times are different types.
  if (info.result != date::local_info::unique || !open_ended(info.first) ||
      at.time_since_epoch() >= kRuledUntil.time_since_epoch())
    return info;
  const PosixTzRule* rule = rules.rule_for(zone->name());
  if (rule == nullptr) return info;
  const LocalRulePeriods periods =
      rule->periods_at(std::chrono::local_seconds{at.time_since_epoch()});
  // Kept because info.first is overwritten next. The second period must be clipped to the listed
  // one; clipped to the new first period, which it follows, it would shrink to nothing.
  const date::sys_info last_listed = info.first;
  info.first = ruled_info(last_listed, *rule, periods.first);
  switch (periods.kind) {
    case LocalRulePeriods::Kind::Unique:
      break;
    case LocalRulePeriods::Kind::Nonexistent:
      info.result = date::local_info::nonexistent;
      info.second = ruled_info(last_listed, *rule, periods.second);
      break;
    case LocalRulePeriods::Kind::Ambiguous:
      info.result = date::local_info::ambiguous;
      info.second = ruled_info(last_listed, *rule, periods.second);
      break;
  }
  return info;
}

Zone resolve_zone(std::string_view place) {
  const std::string key = place_key(place);
  if (key.empty()) return nullptr;
  // The alias has to be tried first: "est" means New York's zone with its daylight saving here,
  // although the database may carry a zone of that name.
  if (const auto alias = alias_map().find(key); alias != alias_map().end()) return alias->second;
  if (const auto zone = iana_zone_map().find(key); zone != iana_zone_map().end())
    return zone->second;
  return nullptr;
}

std::string zone_display(Zone zone) { return city_part(zone->name()); }

const ZoneMap& iana_zone_map() {
  // The static is initialised once, even with several threads calling, so a failure to read the
  // database leaves the map empty for the rest of the run.
  static const ZoneMap map = [] {
    ZoneMap m;
    try {
      std::vector<Zone> zones;
      for (const auto& zone : date::get_tzdb().zones) {
        // The machine's pointer to its own zone, not a zone of the database.
        if (zone.name() != "localtime") zones.push_back(&zone);
      }
      // Sorting decides who owns a shared city key: "America/Argentina/Buenos_Aires" comes before
      // "America/Buenos_Aires" and so takes "buenos aires", whatever order the database lists them
      // in.
      std::sort(zones.begin(), zones.end(), [](Zone a, Zone b) { return a->name() < b->name(); });
      for (const Zone zone : zones) {
        const std::string name = ascii::lower(zone->name());
        m.emplace(city_part(name), zone);  // emplace keeps the first claim
        m.emplace(name, zone);
      }
    } catch (const std::exception&) {
      m.clear();  // no readable database: no place resolves
    }
    return m;
  }();
  return map;
}

}  // namespace kelvo::calculator::timezone
