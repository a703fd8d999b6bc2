#pragma once
// What each extension may do: the permissions it declared (once consent
// covers them) and the manifest's "permissionArgs" values that narrow some of
// them. One instance for the whole process; every command that acts for an
// extension asks `check` first. Nothing is persisted: the front end registers
// each extension again after every start.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::extensions {

// The identifier the host acts under; `check` lets it through unlooked-up.
inline constexpr std::string_view kHostExtensionId = "kelvo";

class ExtensionPermissionRegistry {
 public:
  // Replaces the extension's earlier entry whole in both tables, never merges.
  void register_permissions(const std::string& extension_id, std::set<std::string> permissions,
                            std::map<std::string, nlohmann::json, std::less<>> permission_args);
  void unregister(const std::string& extension_id);

  // A null identifier (the host's windows) and the host identifier pass.
  kelvo::Expected<void, kelvo::AppError> check(const std::optional<std::string>& extension_id,
                                               std::string_view permission) const;

  // A copy of the "permissionArgs" value for the permission, whether or not
  // the permission itself was declared.
  std::optional<nlohmann::json> args_for(std::string_view extension_id,
                                         std::string_view permission) const;

  // The permission's argument as a list of strings, in declared order.
  kelvo::Expected<std::vector<std::string>, kelvo::AppError> string_array_args(
      std::string_view extension_id, std::string_view permission) const;

 private:
  // Each table has its own lock; no operation holds both.
  mutable std::mutex permissions_mutex_;
  std::unordered_map<std::string, std::set<std::string, std::less<>>> permissions_;
  mutable std::mutex args_mutex_;
  std::unordered_map<std::string, std::map<std::string, nlohmann::json, std::less<>>> args_;
};

// Registers the empty registry as managed state.
void install(host::ManagedState& registry);

}  // namespace kelvo::extensions
