#pragma once
// The permission table and the scopes, built from the capability definitions in the order the
// configuration lists them. Scoped entries get command scope numbers 1, 2, ... in that order.
// Throws ConfigError (config_error.h) for a malformed entry.
//
// A capability file (data/capabilities/<identifier>.json) holds "identifier", "description",
// "windows" (the labels its grants cover) and "permissions", whose entries are one of:
//   "plugin:fs|stat"                                  a grant without a scope
//   {"command": "plugin:fs|mkdir", "allow": [...], "deny": [...]}   a grant with its own scope
//   {"globalScope": "fs", "allow": [...]}             added to every call of that plug-in
// Scope values: {"path": glob} for fs and opener, {"url": pattern} for http and opener,
// {"name", "cmd", "args": bool} for shell. A command must belong to one of the configuration's
// "pluginNamespaces" ("core:<name>" or "<name>").

#include <string>
#include <utility>
#include <vector>

#include "kelvo/app_config/permission_table.h"
#include "kelvo/app_config/scope.h"

namespace kelvo::app_config::detail {

struct AccessTables {
  CommandPermissionTable::Rows rows;
  ScopeTable scopes;
};

AccessTables build_access_tables(
    const std::vector<std::pair<std::string, std::string>>& capability_sources,
    const std::vector<std::string>& capability_order,
    const std::vector<std::string>& plugin_namespaces);

}  // namespace kelvo::app_config::detail
