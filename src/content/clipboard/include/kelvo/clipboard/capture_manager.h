#pragma once
// Who wants clipboard captures: a set of consumer ids. The front end watches
// the clipboard while the set is not empty; every change reports whether it
// started ("start"), stopped ("stop") or neither.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::extension_permissions {
class ExtensionPermissionRegistry;
}

namespace kelvo::clipboard {

inline constexpr std::string_view kCaptureStateEvent = "kelvo:clipboard:capture-state-changed";
inline constexpr std::string_view kCapturePermission = "clipboard-history:capture";

struct CaptureSubscriptionResult {
  enum class Transition { Start, Stop, NoChange };
  Transition transition = Transition::NoChange;
  std::vector<std::string> active_consumers;
};
void to_json(kelvo::Json& out, const CaptureSubscriptionResult& result);

class ClipboardCaptureManager {
 public:
  // Whether the extension or built-in feature `id` is enabled; none when the
  // registry has no entry. neighbours::install (clipboard.h) sets it from
  // the extension registry; until then every caller counts as enabled.
  using EnabledLookup =
      std::function<kelvo::Expected<std::optional<bool>, AppError>(std::string_view id)>;
  void set_enabled_lookup(EnabledLookup lookup);
  // The trimmed id is looked up, so " ext " cannot pass as an unknown id.
  kelvo::Expected<bool, AppError> is_enabled(std::string_view trimmed_id) const;

  kelvo::Expected<CaptureSubscriptionResult, AppError> subscribe(
      std::string_view caller_id,
      const extension_permissions::ExtensionPermissionRegistry& permissions, bool enabled);
  kelvo::Expected<CaptureSubscriptionResult, AppError> unsubscribe(std::string_view caller_id);
  std::vector<std::string> get_consumers() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> consumers_;
  EnabledLookup lookup_;
};

}  // namespace kelvo::clipboard
