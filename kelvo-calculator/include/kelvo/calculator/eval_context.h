#pragma once
// Everything one evaluation needs besides the query: a snapshot of the
// settings, the rates and the clocks, owned by that evaluation alone.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kelvo/base/clock.h"
#include "kelvo/calculator/number_format.h"
#include "kelvo/calculator/rates.h"

namespace date {
class time_zone;
}

namespace kelvo::calculator {

// What the operating system tells about the user's place: read per query.
struct SystemEnvironment {
  std::function<std::optional<std::string>()> locale_tag;  // BCP 47, "de-DE"
  std::function<std::optional<std::string>()> zone_name;   // IANA, "Europe/Berlin"
  std::shared_ptr<const Clock> clock;

  // The process environment (LC_ALL, LC_NUMERIC, LANG; TZ, /etc/timezone,
  // /etc/localtime) and the system clock.
  static std::shared_ptr<const SystemEnvironment> host();
};

struct EvalContext {
  std::string preferred_currency;
  std::optional<std::string> rates_age;
  std::optional<EngineRates> rates;
  std::chrono::local_time<std::chrono::microseconds> local_now;
  std::chrono::sys_time<std::chrono::microseconds> utc_now;
  const date::time_zone* local_zone = nullptr;  // never null once built: UTC as the fallback
  NumberFormat number_format = NumberFormat::Point;

  static EvalContext current(std::optional<EngineRates> rates, std::optional<std::string> rates_age,
                             std::string preferred_currency, NumberFormat number_format,
                             const SystemEnvironment& environment = *SystemEnvironment::host());
};

}  // namespace kelvo::calculator
