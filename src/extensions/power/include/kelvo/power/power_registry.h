#pragma once
// Keep-awake tokens: each holds the inhibitors the platform took for it
// until it is released (or its extension is disabled or uninstalled). Only
// in memory: a new process holds none.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/platform/power_backend.h"

namespace kelvo {
class Clock;
}

namespace kelvo::power {

// Live tokens one owner may hold; each keeps descriptors open.
inline constexpr std::size_t kMaxTokensPerOwner = 64;

struct ActiveInhibitor {
  std::string token;
  platform::PowerOptions options;
  std::string reason;
  std::uint64_t created_at = 0;  // whole seconds since the epoch
};
KELVO_FIELDS(ActiveInhibitor, token, options, reason, created_at);
// {"token", "options": {"system", "display", "disk"}, "reason", "createdAt"}
void to_json(kelvo::Json& out, const ActiveInhibitor& inhibitor);

class PowerRegistry {
 public:
  PowerRegistry(std::shared_ptr<platform::PowerBackend> backend,
                std::shared_ptr<const Clock> clock);

  // `owner` none: a token of the host itself.
  Expected<std::string, AppError> keep_awake(const std::optional<std::string>& owner,
                                             const platform::PowerOptions& options,
                                             const std::string& reason);
  // `caller` none (or the host's id) may release any token; an extension
  // only its own.
  Expected<void, AppError> release(const std::optional<std::string>& caller,
                                   const std::string& token);
  // An owner's tokens, or every token for none; oldest first.
  std::vector<ActiveInhibitor> list(const std::optional<std::string>& owner) const;
  std::size_t release_all_for_extension(const std::string& extension_id);

 private:
  struct Entry {
    std::optional<std::string> owner;
    ActiveInhibitor listed;
    std::unique_ptr<platform::PowerHandle> handle;
  };
  std::size_t held_by_locked(const std::optional<std::string>& owner) const;

  std::shared_ptr<platform::PowerBackend> backend_;
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace kelvo::power
