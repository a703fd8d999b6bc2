#pragma once
// The optional anonymous daily usage report: one local day's active mark and
// launch counts with the anonymous id, posted to the account service as
// POST {base}/api/usage. The start-up check offers ("ask") or sends ("auto")
// the most recent unsent day before today; the front end can send today or
// a confirmed day. Only manifest command ids leave the machine: application
// ids carry paths, and run-time, portal and layout ids carry names the user
// chose.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/usage/usage.h"

namespace kelvo::host {
class JsonStore;
class ManagedState;
class StorePlugin;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::auth {
class ApiClient;
}

namespace kelvo::usage {

struct UsagePingPayload {
  std::string anon_id;
  std::string period;
  std::string app_version;
  std::string platform;
  bool active = false;
  std::map<std::string, std::uint32_t> launches;
};
// Compact, keys in the order above.
std::string to_json_text(const UsagePingPayload& payload);

// "linux-" and the build's architecture.
std::string build_platform();
// Whether a launched item's id may be reported.
bool reportable_item_id(std::string_view id);

UsageResult<UsagePingPayload> build_payload(UsageState& state, const std::string& day,
                                            const std::string& app_version,
                                            const std::string& platform);
UsageResult<void> mark_day_sent(UsageState& state, const std::string& day);
// The most recent day before `day` with an unsent row; SQL failures count as none.
UsageResult<std::optional<std::string>> earliest_unsent_day_before(UsageState& state,
                                                                   const std::string& day);

// Sends reports, one at a time, and knows the share mode.
class UsageReporter {
 public:
  // Posts through `client` (the account service's; 2xx is success).
  UsageReporter(std::shared_ptr<UsageState> usage, std::shared_ptr<const auth::ApiClient> client,
                std::shared_ptr<host::JsonStore> settings);
  // A client of its own for `api_base`.
  UsageReporter(std::shared_ptr<UsageState> usage, std::string api_base,
                std::shared_ptr<host::JsonStore> settings);

  UsageShareMode share_mode() const;
  // Posts today's report, leaving the day unsent; answers the launch count.
  UsageResult<std::size_t> send_now();
  // Posts `day` and marks it sent; a day already marked sent is not posted again.
  UsageResult<void> send_day(const std::string& day);

 private:
  UsageResult<UsagePingPayload> post(const std::string& day);

  std::shared_ptr<UsageState> usage_;
  std::shared_ptr<const auth::ApiClient> client_;
  std::shared_ptr<host::JsonStore> settings_;
  std::mutex send_mutex_;
};

// Registers the reporter over the registry's UsageState and the settings store
// the application manages; nothing while no UsageState is registered.
void install_reporter(host::ManagedState& registry, const host::InstallEnv& env);

// The start-up check, once the reporter is installed: in ask mode it emits
// "usage:pending-share" with the day, in auto mode it sends the day on the
// blocking pool without waiting.
void check_unsent_usage_day(const host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::usage
