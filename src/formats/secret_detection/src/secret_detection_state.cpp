#include "kelvo/host/managed_state.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::secret_detection {

void SecretDetectionState::record(const std::vector<std::string>& kinds) {
  if (kinds.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& kind : kinds) ++counts_[kind];
}

std::map<std::string, std::uint32_t> SecretDetectionState::get_session_stats() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  registry.manage(std::make_shared<SecretDetectionState>());
}

}  // namespace kelvo::secret_detection
