/*
 * Builds the context an evaluation runs in: rates and preferences are handed in, while the time
 * and zone come from a SystemEnvironment. The host environment stores the lookup functions and a
 * clock, not their results, so each call to current() asks for the zone name afresh. Lookups that
 * fail end in an empty optional, and the zone then falls back to UTC.
 */
#include "kelvo/calculator/eval_context.h"

#include <date/tz.h>

#include <cstdlib>
#include <fstream>

#include "evaluators/zone_lookup.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

// An empty variable counts as unset, so callers may read the first character of a result
// unchecked.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// "de_DE.UTF-8@euro" -> "de_DE"; the C locale names no convention.
std::optional<std::string> host_locale_tag() {
  // The order is the POSIX precedence for numeric conventions, LC_ALL overriding the other two.
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    auto value = env(name);
    if (!value) continue;
    std::string tag = value->substr(0, value->find_first_of(".@"));
    // Ends the search instead of trying the next name: LC_ALL=C.UTF-8 is cut to "C" and hides
    // LANG=de_DE.
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    return tag;
  }
  return std::nullopt;
}

// Read per query, so the link comes first: a symlink read touches no file data.
std::optional<std::string> host_zone_name() {
  // POSIX allows a leading colon: ":Europe/Berlin" gives "Europe/Berlin".
  if (auto tz = env("TZ")) return tz->front() == ':' ? tz->substr(1) : *tz;
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  // Skips the nine characters of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" leaves
  // "Europe/Berlin".
  if (const auto at = target.find("zoneinfo/"); !ec && at != std::string::npos)
    return target.substr(at + 9);
  if (std::ifstream in("/etc/timezone"); in) {
    std::string name;
    if (std::getline(in, name) && !text::trim(name).empty()) return std::string(text::trim(name));
  }
  return std::nullopt;
}

// Null only when the machine has no time-zone database at all.
const date::time_zone* find_zone(const std::optional<std::string>& name) {
  // locate_zone throws on a name it does not know; swallowing that leads on to UTC.
  try {
    if (name) return date::locate_zone(*name);
  } catch (const std::exception&) {
  }
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<const SystemEnvironment> SystemEnvironment::host() {
  static const auto shared = std::make_shared<const SystemEnvironment>(
      SystemEnvironment{host_locale_tag, host_zone_name, std::make_shared<SystemClock>()});
  return shared;
}

EvalContext EvalContext::current(std::optional<EngineRates> rates,
                                 std::optional<std::string> rates_age,
                                 std::string preferred_currency, NumberFormat number_format,
                                 const SystemEnvironment& environment) {
  using namespace std::chrono;
  EvalContext context;
  context.rates = std::move(rates);
  context.rates_age = std::move(rates_age);
  context.preferred_currency = std::move(preferred_currency);
  context.number_format = number_format;
  // The clock is read once and local_now derives from this value, so the two cannot straddle
  // midnight differently.
  context.utc_now = time_point_cast<microseconds>(environment.clock->wall_now());
  context.local_zone = find_zone(environment.zone_name ? environment.zone_name() : std::nullopt);
  seconds offset{0};
  if (context.local_zone != nullptr) {
    // Through the zone's own rule, so "today" stays right past the last listed transition.
    offset = timezone::zone_info(context.local_zone, floor<seconds>(context.utc_now)).offset;
  }
  // 23:30 UTC with an offset of 7200 seconds becomes 01:30 on the next local day; without a zone
  // the offset stays 0.
  context.local_now = local_time<microseconds>(context.utc_now.time_since_epoch() + offset);
  return context;
}

}  // namespace kelvo::calculator
