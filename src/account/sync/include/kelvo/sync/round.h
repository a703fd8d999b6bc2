#pragma once
// One sync round: pull every page since the stored cursor and merge it into
// the journal, then push the local changes in batches. Each pulled page is
// committed with its cursor in one transaction; once a page is committed, a
// later failure ends the round with its report (the error in "pushFailure")
// so that no pulled record is lost to the providers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/auth/api_client.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/sync/e2ee/mode.h"
#include "kelvo/sync/planning.h"

namespace kelvo {
class Clock;
}
namespace kelvo::host {
class TaskExecutor;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::sync {

inline constexpr std::uint32_t kPullPageLimit = 500;

// What a round needs of the account service.
class SyncClient {
 public:
  virtual ~SyncClient() = default;
  virtual auth::ApiResult<sync_messages::ItemPullPage> pull_items_since(
      std::string token, std::int64_t since, std::uint32_t limit) const = 0;
  virtual auth::ApiResult<sync_messages::ItemPushBatchResponse> push_items_batch(
      std::string token, sync_messages::ItemPushBatchRequest request) const = 0;
};

class ApiSyncClient final : public SyncClient {
 public:
  explicit ApiSyncClient(const auth::ApiClient& client) : client_(client) {}
  auth::ApiResult<sync_messages::ItemPullPage> pull_items_since(std::string token,
                                                                std::int64_t since,
                                                                std::uint32_t limit) const override;
  auth::ApiResult<sync_messages::ItemPushBatchResponse> push_items_batch(
      std::string token, sync_messages::ItemPushBatchRequest request) const override;

 private:
  const auth::ApiClient& client_;
};

struct AppliedRecord {
  std::string item_id;
  std::string category_id;
  std::optional<std::string> content;  // none for a deletion
  bool deleted = false;
};

struct SyncRunFailure {
  std::string item_id;
  std::string reason;
};

struct SyncRunReport {
  std::vector<std::string> uploaded;
  std::vector<std::string> skipped;
  std::vector<SyncRunFailure> failed;
  std::vector<std::string> applied_from_pull;
  std::vector<AppliedRecord> applied_records;
  std::vector<std::string> lww_warnings;
  std::int64_t server_version = 0;
  std::optional<AppError> push_failure;
};
kelvo::Json to_json(const SyncRunReport& report);

// The "sources" argument: objects {"itemId","categoryId","content","isTombstone"?}
// or arrays of three or four values in that order; anything else refuses the whole list.
Expected<std::vector<LocalItemSource>, AppError> parse_sources(const kelvo::Json& sources);

struct RoundContext {
  const SyncClient& client;
  std::string token;
  std::shared_ptr<storage::DataStore> data;
  host::TaskExecutor& blocking;
  const Clock& clock;
};

auth::ApiResult<SyncRunReport> sync_run_inner(RoundContext context,
                                              std::vector<LocalItemSource> sources,
                                              const e2ee::E2eeMode& mode);

}  // namespace kelvo::sync
