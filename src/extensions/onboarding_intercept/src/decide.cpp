#include "kelvo/onboarding_intercept/onboarding_intercept.h"

namespace kelvo::onboarding_intercept {

std::optional<Interception> decide(const std::string& extension_id, const PendingMessage& message,
                                   const std::optional<std::string>& onboarding_command,
                                   bool onboarded) {
  // The payload is not looked at: the onboarding command itself is held back too.
  if (message.kind != MessageKind::Command ||
      !extension_runtime::is_user_initiated(message.source) || !onboarding_command || onboarded)
    return std::nullopt;
  return Interception{*onboarding_command,
                      {extension_id, MessageKind::Command, message.payload, message.source}};
}

}  // namespace kelvo::onboarding_intercept
