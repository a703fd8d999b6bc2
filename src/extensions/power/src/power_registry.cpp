#include "kelvo/power/power_registry.h"

#include <algorithm>

#include "kelvo/base/clock.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/uuid.h"

namespace kelvo::power {

namespace {

constexpr std::string_view kHostId = "kelvo";

bool is_host(const std::optional<std::string>& caller) { return !caller || *caller == kHostId; }

std::string owner_text(const std::optional<std::string>& owner) {
  return owner ? "Extension \"" + *owner + "\"" : std::string("The host");
}

}  // namespace

KELVO_FIELDS_TO_JSON(ActiveInhibitor);

PowerRegistry::PowerRegistry(std::shared_ptr<platform::PowerBackend> backend,
                             std::shared_ptr<const Clock> clock)
    : backend_(std::move(backend)), clock_(std::move(clock)) {}

std::size_t PowerRegistry::held_by_locked(const std::optional<std::string>& owner) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [&](const auto& entry) { return entry.second.owner == owner; }));
}

Expected<std::string, AppError> PowerRegistry::keep_awake(const std::optional<std::string>& owner,
                                                          const platform::PowerOptions& options,
                                                          const std::string& reason) {
  const auto too_many = [&] {
    return Unexpected(AppError::power(owner_text(owner) + " already holds " +
                                      std::to_string(kMaxTokensPerOwner) + " power tokens"));
  };
  {
    std::lock_guard lock(mutex_);
    if (held_by_locked(owner) >= kMaxTokensPerOwner) return too_many();
  }
  std::string token = new_uuid_v4();
  // The system calls run without the lock: a slow bus blocks no other caller.
  auto handle = backend_->inhibit(token, options, reason);
  if (!handle) return Unexpected(std::move(handle).error());
  const auto seconds = std::max<std::int64_t>(clock_->wall_millis(), 0) / 1000;
  std::lock_guard lock(mutex_);
  // Concurrent requests may have filled the owner's share meanwhile; the
  // handle is dropped, which releases what it took.
  if (held_by_locked(owner) >= kMaxTokensPerOwner) return too_many();
  entries_[token] = Entry{
      owner, {token, options, reason, static_cast<std::uint64_t>(seconds)}, std::move(*handle)};
  return token;
}

Expected<void, AppError> PowerRegistry::release(const std::optional<std::string>& caller,
                                                const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end())
    return Unexpected(AppError::not_found("power token \"" + token + "\" is not active"));
  if (!is_host(caller) && it->second.owner != caller)
    return Unexpected(AppError::permission("Extension \"" + *caller +
                                           "\" does not own power token \"" + token + "\""));
  entries_.erase(it);
  return {};
}

std::vector<ActiveInhibitor> PowerRegistry::list(const std::optional<std::string>& owner) const {
  std::vector<ActiveInhibitor> listed;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : entries_)
      if (!owner || entry.owner == owner) listed.push_back(entry.listed);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return listed;
}

std::size_t PowerRegistry::release_all_for_extension(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::erase_if(
      entries_, [&](const auto& entry) { return entry.second.owner == extension_id; }));
}

}  // namespace kelvo::power
