#pragma once
// Extensions' one-shot timers, kept in the main database only: schedule,
// cancel, list, and what the firing loop needs (due timers, marking, the
// prune). Copies share the store and the pending flag.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::timers {

// The most pending timers one extension may hold.
inline constexpr std::int64_t kMaxPendingPerExtension = 1000;
// The longest arguments text.
inline constexpr std::size_t kMaxArgsBytes = 64 * 1024;

struct TimerDescriptor {
  std::string timer_id;
  std::string extension_id;
  std::string command_id;
  std::string args_json;
  std::uint64_t fire_at = 0;
  std::uint64_t created_at = 0;
};
KELVO_FIELDS(TimerDescriptor, timer_id, extension_id, command_id, args_json, fire_at, created_at);
// {"timerId", "extensionId", "commandId", "argsJson", "fireAt", "createdAt"}
void to_json(kelvo::Json& out, const TimerDescriptor& timer);

struct DueTimers {
  std::vector<TimerDescriptor> due;
  bool any_pending = false;
};

class TimerRegistry {
 public:
  explicit TimerRegistry(std::shared_ptr<const storage::DataStore> store);

  Expected<std::string, AppError> schedule(const std::string& extension_id,
                                           const std::string& command_id,
                                           const std::string& args_json, std::uint64_t fire_at,
                                           std::uint64_t now) const;
  Expected<void, AppError> cancel(const std::string& extension_id,
                                  const std::string& timer_id) const;
  Expected<std::vector<TimerDescriptor>, AppError> list_pending(
      const std::string& extension_id) const;
  Expected<DueTimers, AppError> poll_due(std::uint64_t now) const;
  Expected<void, AppError> mark_fired(const std::string& extension_id, const std::string& timer_id,
                                      std::uint64_t fired_at) const;
  Expected<std::size_t, AppError> prune_old_fired(std::uint64_t cutoff) const;
  Expected<std::size_t, AppError> clear_all_for_extension(const std::string& extension_id) const;

  bool has_pending() const { return has_pending_->load(); }
  void set_has_pending(bool value) const { has_pending_->store(value); }

 private:
  std::shared_ptr<const storage::DataStore> store_;
  std::shared_ptr<std::atomic<bool>> has_pending_;
};

}  // namespace kelvo::timers
