#include "kelvo/app_config/security_policy.h"

#include <algorithm>

namespace kelvo::app_config {

std::string_view to_string(BuildMode mode) {
  return mode == BuildMode::Release ? "release" : "development";
}

ContentSecurityPolicy::ContentSecurityPolicy(std::vector<CspDirective> directives)
    : directives_(std::move(directives)) {}

ContentSecurityPolicy ContentSecurityPolicy::with_script_sources(
    const std::vector<std::string>& sources) const {
  ContentSecurityPolicy copy = *this;
  auto it = std::find_if(copy.directives_.begin(), copy.directives_.end(),
                         [](const CspDirective& d) { return d.name == "script-src"; });
  if (it == copy.directives_.end()) {
    copy.directives_.push_back({"script-src", {}});
    it = std::prev(copy.directives_.end());
  }
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
  return copy;
}

std::string ContentSecurityPolicy::to_string() const {
  std::string text;
  for (const CspDirective& directive : directives_) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

}  // namespace kelvo::app_config
