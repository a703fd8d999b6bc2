#include "kelvo/app_config/access_authority.h"

#include <algorithm>

namespace kelvo::app_config {

std::string_view to_string(CallRoute route) {
  switch (route) {
    case CallRoute::ApplicationRouter:
      return "application_router";
    case CallRoute::Plugin:
      return "plugin";
    case CallRoute::ChannelData:
      return "channel_data";
  }
  return "plugin";
}

std::string_view plugin_of(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return {};
  command.remove_prefix(kPrefix.size());
  const auto bar = command.find('|');
  return bar == std::string_view::npos ? std::string_view{} : command.substr(0, bar);
}

kelvo::Expected<CallPermit, std::string> AccessAuthority::authorize(
    std::string_view command, std::string_view window_label, std::string_view page_url) const {
  auto refuse = [&] {
    return kelvo::Unexpected("Command " + std::string(command) + " not allowed by ACL");
  };
  // Only the embedded front end is local; extension, icon and thumbnail pages get nothing.
  const bool local = pages_.classify(page_url) == PageKind::Frontend;
  if (!local) return refuse();
  if (!command.starts_with("plugin:")) return CallPermit{CallRoute::ApplicationRouter, {}};
  if (command == kChannelDataCommand) return CallPermit{CallRoute::ChannelData, {}};
  auto grants = table_.grants_for(command, window_label, local);
  if (grants.empty()) return refuse();
  return CallPermit{CallRoute::Plugin, std::move(grants)};
}

CallScope AccessAuthority::scope_for(std::string_view command,
                                     const std::vector<CommandGrant>& grants) const {
  std::vector<const Scope*> scopes;
  for (const CommandGrant& grant : grants) {
    if (!grant.scope) continue;
    auto it = scopes_.command_scopes.find(*grant.scope);
    if (it != scopes_.command_scopes.end() &&
        std::find(scopes.begin(), scopes.end(), &it->second) == scopes.end()) {
      scopes.push_back(&it->second);
    }
  }
  if (auto global = scopes_.global_scopes.find(plugin_of(command));
      global != scopes_.global_scopes.end()) {
    scopes.push_back(&global->second);
  }
  return CallScope(std::string(command), std::move(scopes));
}

}  // namespace kelvo::app_config
