#pragma once
// The check every front-end call passes before it reaches a plug-in or the command router.

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/app_config/call_scope.h"
#include "kelvo/app_config/page_origin.h"
#include "kelvo/app_config/permission_table.h"
#include "kelvo/app_config/scope.h"
#include "kelvo/base/expected.h"

namespace kelvo::app_config {

// Wire name of the framework's internal command through which a page fetches data sent to it
// over a streaming channel; it needs no grant.
inline constexpr std::string_view kChannelDataCommand = "plugin:channel|fetch_data";

enum class CallRoute { ApplicationRouter, Plugin, ChannelData };
std::string_view to_string(CallRoute route);

struct CallPermit {
  CallRoute route = CallRoute::ApplicationRouter;
  std::vector<CommandGrant> grants;  // for plug-in calls: what the plug-in builds its scope from
};

class AccessAuthority {
 public:
  AccessAuthority(CommandPermissionTable table, ScopeTable scopes, PageClassifier pages)
      : table_(std::move(table)), scopes_(std::move(scopes)), pages_(std::move(pages)) {}

  // Refused calls answer "Command <command> not allowed by ACL" and must reach nothing.
  kelvo::Expected<CallPermit, std::string> authorize(std::string_view command,
                                                     std::string_view window_label,
                                                     std::string_view page_url) const;

  // The scope of an allowed plug-in call with the grants `authorize` handed out.
  CallScope scope_for(std::string_view command, const std::vector<CommandGrant>& grants) const;

  const CommandPermissionTable& table() const { return table_; }
  const ScopeTable& scopes() const { return scopes_; }
  const PageClassifier& pages() const { return pages_; }

 private:
  CommandPermissionTable table_;
  ScopeTable scopes_;
  PageClassifier pages_;
};

// "plug-in name" of a wire name "plugin:<name>|<command>", empty for anything else.
std::string_view plugin_of(std::string_view command);

}  // namespace kelvo::app_config
