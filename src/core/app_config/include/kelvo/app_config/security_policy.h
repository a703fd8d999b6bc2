#pragma once
// Content security policy of the front-end pages and the other security settings.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app_config {

enum class BuildMode { Release, Development };
std::string_view to_string(BuildMode mode);

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};

class ContentSecurityPolicy {
 public:
  ContentSecurityPolicy() = default;
  explicit ContentSecurityPolicy(std::vector<CspDirective> directives);

  const std::vector<CspDirective>& directives() const { return directives_; }
  // A copy with the sources appended to "script-src" (added as a last directive when absent).
  ContentSecurityPolicy with_script_sources(const std::vector<std::string>& sources) const;
  // "name src src; name src" in directive order, no trailing semicolon.
  std::string to_string() const;

 private:
  std::vector<CspDirective> directives_;
};

struct SecuritySettings {
  ContentSecurityPolicy release_policy;
  ContentSecurityPolicy development_policy;
  bool freeze_prototype = false;
  bool disable_policy_additions = false;  // off: served pages get their script hashes added
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::string pattern;                    // "brownfield": pages talk to the core directly
  std::vector<std::string> capabilities;  // identifiers, in order
  bool macos_private_api = false;
  bool global_frontend_interface = false;

  const ContentSecurityPolicy& policy_for(BuildMode mode) const {
    return mode == BuildMode::Release ? release_policy : development_policy;
  }
};

}  // namespace kelvo::app_config
