#include "kelvo/clipboard/capture_manager.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/extension_permissions.h"

namespace kelvo::clipboard {

namespace {

std::vector<std::string> listed(const std::set<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

}  // namespace

inline constexpr std::string_view kTransitionNames[] = {"start", "stop", "noChange"};
KELVO_ENUM_NAMES(CaptureSubscriptionResult::Transition, kTransitionNames);
KELVO_FIELDS(CaptureSubscriptionResult, transition, active_consumers);
KELVO_FIELDS_TO_JSON(CaptureSubscriptionResult);

void ClipboardCaptureManager::set_enabled_lookup(EnabledLookup lookup) {
  std::lock_guard lock(mutex_);
  lookup_ = std::move(lookup);
}

kelvo::Expected<bool, AppError> ClipboardCaptureManager::is_enabled(
    std::string_view trimmed_id) const {
  EnabledLookup lookup;
  {
    std::lock_guard lock(mutex_);
    lookup = lookup_;
  }
  if (!lookup) return true;
  auto entry = lookup(trimmed_id);
  if (!entry) return kelvo::Unexpected(std::move(entry).error());
  return entry->value_or(true);
}

kelvo::Expected<CaptureSubscriptionResult, AppError> ClipboardCaptureManager::subscribe(
    std::string_view caller_id,
    const extension_permissions::ExtensionPermissionRegistry& permissions, bool enabled) {
  const std::string id(utf8::trim_white_space(caller_id));
  if (id.empty()) return kelvo::Unexpected(AppError::validation("caller_id cannot be empty"));
  if (!enabled)
    return kelvo::Unexpected(
        AppError::validation("Cannot subscribe capture: feature '" + id + "' is disabled"));
  if (id != "kelvo" && id != "clipboard-history")
    if (auto allowed = permissions.check(id, kCapturePermission); !allowed)
      return kelvo::Unexpected(std::move(allowed).error());
  std::lock_guard lock(mutex_);
  const bool was_empty = consumers_.empty();
  consumers_.insert(id);
  return CaptureSubscriptionResult{was_empty ? CaptureSubscriptionResult::Transition::Start
                                             : CaptureSubscriptionResult::Transition::NoChange,
                                   listed(consumers_)};
}

kelvo::Expected<CaptureSubscriptionResult, AppError> ClipboardCaptureManager::unsubscribe(
    std::string_view caller_id) {
  const std::string id(utf8::trim_white_space(caller_id));
  std::lock_guard lock(mutex_);
  const bool removed = consumers_.erase(id) > 0;
  return CaptureSubscriptionResult{removed && consumers_.empty()
                                       ? CaptureSubscriptionResult::Transition::Stop
                                       : CaptureSubscriptionResult::Transition::NoChange,
                                   listed(consumers_)};
}

std::vector<std::string> ClipboardCaptureManager::get_consumers() const {
  std::lock_guard lock(mutex_);
  return listed(consumers_);
}

}  // namespace kelvo::clipboard
