#include "kelvo/app_updater/app_updater.h"
#include "kelvo/base/semver.h"

namespace kelvo::app_updater {

bool version_rule(std::string_view channel, std::string_view current, std::string_view remote) {
  const auto running = semver::parse_version(current);
  const auto offered = semver::parse_version(remote);
  if (!running || !offered) return false;
  if (semver::compare(*offered, *running) > 0) return true;
  // A pre-release installation moves onto the stable line, even to a lower release.
  return channel == "stable" && !running->pre.empty() && offered->pre.empty();
}

bool should_show_whats_new(const std::optional<std::string>& last_seen,
                           const std::string& current) {
  if (!last_seen) return false;
  return last_seen->empty() || *last_seen != current;
}

}  // namespace kelvo::app_updater
