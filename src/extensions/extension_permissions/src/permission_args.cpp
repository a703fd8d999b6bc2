/*
 * Checks a manifest's permission arguments before they are relied on, stopping at the first
 * failure. validate_permission_args wraps both inputs in a Declaration and passes it to one check
 * per group: the two pattern permissions share a template that differs only in the pattern rule,
 * while URL schemes and network entries have their own pairing rules. Value formats are left to
 * files_scope, opener_scope and network_rules; only the fs:watch location rule is decided here.
 */
#include "kelvo/extension_permissions/permission_args.h"

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/extension_permissions/expand_tilde.h"
#include "kelvo/extension_permissions/files_scope.h"
#include "kelvo/extension_permissions/opener_scope.h"
#include "kelvo/network_rules/lan_policy.h"
#include "kelvo/network_rules/secret_refs.h"
#include "kelvo/platform/system.h"

namespace kelvo::extension_permissions {

namespace {

using Path = std::filesystem::path;
using Result = kelvo::Expected<void, kelvo::AppError>;

// Returns the Unexpected itself, which converts to the Result of whichever check returns it.
kelvo::Unexpected<kelvo::AppError> refuse(std::string message) {
  return kelvo::Unexpected(kelvo::AppError::validation(std::move(message)));
}

// A view over the caller's manifest data: it owns nothing and must not outlive the arguments it
// was built from.
struct Declaration {
  const std::optional<std::vector<std::string>>& permissions;
  const kelvo::Json* args;

  bool declared(std::string_view permission) const {
    // An absent permissions list counts as declaring nothing.
    return permissions &&
           std::find(permissions->begin(), permissions->end(), permission) != permissions->end();
  }
  const kelvo::Json* entry(const std::string& permission) const {
    // Arguments that are not an object count as having no entries, so a declared "files:read" then
    // fails for its missing entry.
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(permission);
    // An entry whose value is JSON null is still present and gives a non-null pointer; the array
    // test in the callers then refuses it.
    return it == args->end() ? nullptr : &*it;
  }
};

// "fs:watch" and "files:read": declaration and entry go together; the entry
// is an array of patterns, each checked by `check_pattern`.
template <class CheckPattern>
Result check_pattern_permission(const Declaration& d, const std::string& permission,
                                CheckPattern check_pattern) {
  const kelvo::Json* value = d.entry(permission);
  const bool is_declared = d.declared(permission);
  if (is_declared && !value)
    return refuse("manifest declares permission '" + permission + "' but no permissionArgs." +
                  permission + " entry");
  if (!is_declared && value)
    return refuse("manifest declares permissionArgs." + permission + " but does not declare '" +
                  permission + "' in permissions");
  // Past the two pairing tests, no value means not declared either, so there is nothing to check.
  if (!value) return {};
  if (!value->is_array())
    return refuse("permissionArgs." + permission + " must be an array of glob strings");
  // An empty array passes, as no element is there to fail.
  for (const auto& element : *value) {
    if (!element.is_string())
      return refuse("permissionArgs." + permission + " entries must be strings");
    if (auto checked = check_pattern(element.get_ref<const std::string&>()); !checked)
      return checked;
  }
  return {};
}

Result check_watch_pattern(std::string_view pattern) {
  // Looked up only once there is a pattern to check. An unknown home is reported as an "other"
  // error, since the manifest is not at fault.
  auto home = kelvo::platform::user_dir(kelvo::platform::UserDir::Home);
  if (!home) return kelvo::Unexpected(kelvo::AppError::other("could not determine $HOME"));
  return validate_manifest_pattern(pattern, *home);
}

Result check_open_url(const Declaration& d) {
  const kelvo::Json* value = d.entry("shell:open-url");
  // Unlike the pattern permissions, "shell:open-url" may be declared without an entry; the
  // extension then has just the web default schemes.
  if (!value) return {};
  if (!d.declared("shell:open-url"))
    return refuse(
        "manifest declares permissionArgs.shell:open-url but does not declare 'shell:open-url' in "
        "permissions");
  if (!value->is_array())
    return refuse("permissionArgs.shell:open-url must be an array of scheme strings");
  for (const auto& element : *value) {
    if (!element.is_string())
      return refuse("permissionArgs.shell:open-url entries must be strings");
    auto checked = opener_scope::validate_declared_scheme(element.get_ref<const std::string&>());
    if (!checked) return checked;
  }
  return {};
}

// Secret references and LAN endpoints follow the network services' own rules.
Result check_network(const Declaration& d) {
  const kelvo::Json* secrets = d.entry("network:secrets");
  if (d.declared("network:secrets") || secrets) {
    // Either half alone brings us here, and then all three must be present: the permission, its
    // entry and "network". This also makes the dereference of `secrets` below valid.
    if (!d.declared("network:secrets") || !secrets || !d.declared("network"))
      return refuse(
          "network:secrets requires network and matching permissionArgs.network:secrets "
          "declarations");
    if (auto decls = network_rules::validate_network_secrets_args(*secrets); !decls)
      return kelvo::Unexpected(std::move(decls).error());
  }
  const kelvo::Json* lan = d.entry("network:lan");
  if (d.declared("network:lan") || lan) {
    // The entry is optional here, so `lan` may be null when it is passed on; an entry without the
    // declaration is refused.
    if (!d.declared("network:lan") || !d.declared("network"))
      return refuse("network:lan requires the network permission to be declared");
    // Built only to see whether the value is acceptable; the policy itself is dropped.
    if (auto policy = network_rules::LanPolicy::from_manifest(lan); !policy)
      return kelvo::Unexpected(std::move(policy).error());
  }
  return {};
}

// Whole components, byte for byte: "/tmp2" is not inside "/tmp".
bool inside(const Path& path, const Path& root) {
  // Walks both paths in step, passing over the empty part a trailing slash leaves, so "/home/u/"
  // as root works like "/home/u". No case folding here, unlike starts_with_case_aware: this test
  // grants access, and folding would widen it.
  auto at = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    while (at != path.end() && at->empty()) ++at;
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

}  // namespace

Result validate_permission_args(const std::optional<std::vector<std::string>>& permissions,
                                const kelvo::Json* permission_args) {
  // Binds references only, which is enough because the checks finish within this call.
  const Declaration d{permissions, permission_args};
  if (auto r = check_pattern_permission(d, "fs:watch", check_watch_pattern); !r) return r;
  if (auto r = check_pattern_permission(d, "files:read", files_scope::validate_files_read_pattern);
      !r)
    return r;
  if (auto r = check_open_url(d); !r) return r;
  return check_network(d);
}

Result validate_manifest_pattern(std::string_view pattern, const Path& home) {
  const std::string text(pattern);
  if (pattern.empty()) return refuse("fs:watch pattern must not be empty");
  // Needed because `inside` compares text: "/tmp/../etc" would otherwise pass as lying below
  // "/tmp".
  if (pattern.find("..") != std::string_view::npos)
    return refuse("fs:watch pattern must not contain '..': '" + text + "'");
  if (auto reason = files_scope::glob_syntax_error(pattern))
    return refuse("fs:watch pattern '" + text + "' is not a valid glob: " + *reason);
  const Path prefix = files_scope::glob_literal_prefix(expand_tilde(pattern, home));
  // An empty home has no components, so `inside` would accept every prefix; a missing or relative
  // home therefore leaves only "/tmp" open.
  const bool anchored = prefix.is_absolute() && !home.empty() && home.is_absolute();
  if (!(anchored && inside(prefix, home)) && !(prefix.is_absolute() && inside(prefix, "/tmp")))
    return refuse("fs:watch pattern '" + text + "' must resolve under $HOME or /tmp");
  return {};
}

}  // namespace kelvo::extension_permissions
