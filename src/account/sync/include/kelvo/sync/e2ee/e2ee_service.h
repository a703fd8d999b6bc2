#pragma once
// The operations on the account's encryption state that a sync run needs:
// the local mode, the daily reconciliation with the service, the first
// contact of a device, device-key enrolment and the finalize. Built for one
// call over the client, the key store and the main database; storage and the
// key store run on the blocking pool, and no connection is held across a
// request.
//
// No seed is destroyed on the service's word: where the service's state
// makes this device drop its seed, the seed first joins the archive slot, and
// load_mode brings back an archived seed that the mirror's key check value
// accepts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kelvo/auth/api_client.h"
#include "kelvo/sync/e2ee/mode.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class TaskExecutor;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::sync::e2ee {

inline constexpr std::uint64_t kReconcileIntervalSecs = 86'400;

struct E2eeContext {
  const auth::ApiClient& client;
  std::shared_ptr<platform::KeyStore> keys;
  std::shared_ptr<storage::DataStore> data;
  host::TaskExecutor& blocking;
  const Clock& clock;
  // Unix seconds of the last completed reconciliation of this application; 0 before the first.
  std::atomic<std::uint64_t>& last_reconciliation;
};

class E2eeService {
 public:
  explicit E2eeService(E2eeContext context) : c_(context) {}

  // Blocking: Off without an enrolled row; Unlocked with a seed the row's key
  // check value accepts (restored from the archive when needed); else Locked.
  Expected<E2eeMode, AppError> load_mode() const;

  auth::ApiResult<std::optional<E2eeMode>> reconcile_server_state_if_due(std::string token) const;
  // The mode it decided, if any, and whether the reconciliation counts as done.
  auth::ApiResult<std::pair<std::optional<E2eeMode>, bool>> reconcile_inner(
      std::string token) const;
  auth::ApiResult<E2eeMode> ensure_mirror_and_load_mode(std::string token) const;
  auth::ApiResult<void> auto_enrol(std::string token) const;
  // Only with finalize pending and no journal row left to re-send.
  auth::ApiResult<void> finalize_if_pending(std::string token, std::int64_t pulled_through) const;

 private:
  E2eeContext c_;
};

}  // namespace kelvo::sync::e2ee
