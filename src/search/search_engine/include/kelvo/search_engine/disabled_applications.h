#pragma once
// The applications the user switched off for search ("settings.dat" →
// "settings" → "search" → "applicationEnabled", an id mapped to false). The
// launcher asks on every keystroke, so the answer is a parsed set kept until
// the settings store changes, never a copy of the settings value.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
class JsonStore;
}

namespace kelvo::search_engine {

using DisabledIds = std::unordered_set<std::string>;

// Every key of "search"."applicationEnabled" whose value is the boolean false.
DisabledIds parse_disabled_application_ids(const kelvo::Json& settings);

class DisabledApplications {
 public:
  // `settings` is the "settings.dat" store; none means no application is off.
  explicit DisabledApplications(std::shared_ptr<host::JsonStore> settings);

  // Never fails; the set is shared until the next change.
  std::shared_ptr<const DisabledIds> read_disabled_application_ids();

 private:
  std::shared_ptr<host::JsonStore> settings_;
  std::mutex mutex_;
  std::uint64_t parsed_at_ = 0;
  std::shared_ptr<const DisabledIds> parsed_;
};

}  // namespace kelvo::search_engine
