#pragma once
// The reply of "ai_check_cli_status": whether an AI command-line agent is
// installed, its version and the account signed in to it.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

struct CliAccountInfo {
  std::optional<std::string> email = {};
  std::optional<std::string> plan_type = {};  // the plan or tier as the program reports it
  std::optional<std::uint32_t> quota_used_percent = {};
  std::optional<std::int64_t> quota_resets_at = {};  // as the program reports the time, unconverted

  friend bool operator==(const CliAccountInfo&, const CliAccountInfo&) = default;
};
KELVO_FIELDS(CliAccountInfo, email, plan_type, quota_used_percent, quota_resets_at);

struct CliStatus {
  bool installed = false;
  std::optional<std::string> path = {};     // the program that was found
  std::optional<std::string> version = {};  // its "--version" output, trimmed
  std::optional<std::string> error = {};    // a problem the check ran into, in words for the user
  std::optional<CliAccountInfo> account = {};

  friend bool operator==(const CliStatus&, const CliStatus&) = default;
};
KELVO_FIELDS(CliStatus, installed, path, version, error, account);

// All four keys in the order email, planType, quotaUsedPercent,
// quotaResetsAt; an absent value is null.
void to_json(kelvo::Json& out, const CliAccountInfo& account);
// All five keys in the order installed, path, version, error, account; an
// absent value is null.
void to_json(kelvo::Json& out, const CliStatus& status);

}  // namespace kelvo::ai_types
