#include "kelvo/walkthrough/walkthrough_state.h"

namespace kelvo::walkthrough {

void WalkthroughState::replace(std::vector<WalkthroughTask> tasks, Probes probes) {
  static_cast<void>(registry_.with([&](Registry& registry) {
    registry.tasks = std::move(tasks);
    registry.probes = std::move(probes);
  }));
}

WalkthroughState::Registry WalkthroughState::snapshot() const {
  auto copy = registry_.get();
  return copy ? std::move(*copy) : Registry{};
}

void WalkthroughState::set_probe(std::string_view name, std::uint32_t value) {
  static_cast<void>(registry_.with(
      [&](Registry& registry) { registry.probes.insert_or_assign(std::string(name), value); }));
}

bool WalkthroughState::is_launch_relevant(const storage::walkthrough::LatchedMap& latched,
                                          std::string_view item_id) const {
  auto relevant = registry_.with([&](Registry& registry) {
    for (const auto& task : registry.tasks) {
      if (latched.contains(task.id)) continue;
      const std::string* target = extension_manifest::rule_target(task.completion);
      if (target == nullptr) continue;
      const auto matcher = compile(*target);
      if (matcher && matcher->matches(item_id)) return true;
    }
    return false;
  });
  return relevant ? *relevant : true;
}

}  // namespace kelvo::walkthrough
