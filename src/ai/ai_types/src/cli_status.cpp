#include "kelvo/ai_types/cli_status.h"

#include "or_null.h"

namespace kelvo::ai_types {

void to_json(kelvo::Json& out, const CliAccountInfo& account) {
  out = kelvo::Json::object({{"email", detail::or_null(account.email)},
                             {"planType", detail::or_null(account.plan_type)},
                             {"quotaUsedPercent", detail::or_null(account.quota_used_percent)},
                             {"quotaResetsAt", detail::or_null(account.quota_resets_at)}});
}

void to_json(kelvo::Json& out, const CliStatus& status) {
  out = kelvo::Json::object({{"installed", status.installed},
                             {"path", detail::or_null(status.path)},
                             {"version", detail::or_null(status.version)},
                             {"error", detail::or_null(status.error)},
                             {"account", detail::or_null(status.account)}});
}

}  // namespace kelvo::ai_types
