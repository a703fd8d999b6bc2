#pragma once
// Launches and favourite counts feed the walkthrough, whose subsystem
// registers its WalkthroughHooks as managed state (holding the database and
// usage store it evaluates against). With none registered the notices do
// nothing. When a notice completes a task, "kelvo:walkthrough:changed" goes
// to the front end with the walkthrough's snapshot.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::search_engine {

class WalkthroughHooks {
 public:
  using Completed = Expected<std::vector<std::string>, AppError>;  // ids of tasks just completed

  virtual ~WalkthroughHooks() = default;
  // Stores a named probe value; never fails.
  virtual void set_probe(std::string_view name, std::uint32_t value) = 0;
  virtual Completed on_item_launched(std::string_view item_id) = 0;
  virtual Completed evaluate() = 0;
  virtual Expected<kelvo::Json, AppError> snapshot() = 0;
};

// After a counted launch; a failure is a warning, never the caller's.
void notify_walkthrough(const host::ManagedState& app, std::string_view item_id);
// After a favourite was set or cleared, with the number of favourites.
void notify_favorite_walkthrough(const host::ManagedState& app, std::uint32_t favorites);

}  // namespace kelvo::search_engine
