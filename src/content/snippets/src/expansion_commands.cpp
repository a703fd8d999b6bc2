// Snippet expansion for the front end: the keyword map, extensions'
// shortcodes, switching expansion on and off, and the paste that replaces a
// typed keyword once the launcher window has put the text on the clipboard.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/snippets/commands.h"
#include "kelvo/snippets/snippets.h"

namespace kelvo::snippets {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using snippets::SnippetExpansion;

constexpr char kContributePermission[] = "snippets:contribute";

struct SyncSnippetsArgs {
  std::vector<std::pair<std::string, std::string>> snippets;
};
KELVO_FIELDS(SyncSnippetsArgs, snippets);

struct ContributeShortcodesArgs {
  std::string extension_id;
  SnippetExpansion::TextMap map;
};
KELVO_FIELDS(ContributeShortcodesArgs, extension_id, map);

struct RevokeShortcodesArgs {
  std::string extension_id;
};
KELVO_FIELDS(RevokeShortcodesArgs, extension_id);

struct SetSnippetsEnabledArgs {
  bool enabled = false;
};
KELVO_FIELDS(SetSnippetsEnabledArgs, enabled);

struct ExpandAndPasteArgs {
  std::uint32_t keyword_len = 0;
};
KELVO_FIELDS(ExpandAndPasteArgs, keyword_len);

Expected<void, AppError> sync_snippets_to_core(const SyncSnippetsArgs& args,
                                               SnippetExpansion& expansion) {
  return expansion.sync_snippets(args.snippets);
}

// The texts are pasted into other programs later, so only an extension
// that declared the permission may set them.
Expected<void, AppError> contribute_shortcodes(const ContributeShortcodesArgs& args,
                                               ExtensionPermissionRegistry& permissions,
                                               SnippetExpansion& expansion) {
  if (auto allowed = permissions.check(args.extension_id, kContributePermission); !allowed)
    return Unexpected(std::move(allowed).error());
  return expansion.contribute_shortcodes(args.extension_id, args.map);
}

Expected<void, AppError> revoke_shortcodes(const RevokeShortcodesArgs& args,
                                           ExtensionPermissionRegistry& permissions,
                                           SnippetExpansion& expansion) {
  if (auto allowed = permissions.check(args.extension_id, kContributePermission); !allowed)
    return Unexpected(std::move(allowed).error());
  return expansion.revoke_shortcodes(args.extension_id);
}

Expected<void, AppError> set_snippets_enabled(const SetSnippetsEnabledArgs& args,
                                              SnippetExpansion& expansion) {
  return expansion.set_enabled(args.enabled);
}

bool check_accessibility_permission(SnippetExpansion& expansion) { return expansion.is_trusted(); }

// X11 has no settings pane that grants key access.
void open_accessibility_preferences() {}

Expected<void, AppError> expand_and_paste(const ExpandAndPasteArgs& args,
                                          SnippetExpansion& expansion) {
  return expansion.expand_and_paste(args.keyword_len);
}

}  // namespace

const ipc::CommandSet kSnippetExpansionCommands = {
    {"sync_snippets_to_core", ipc::Sync, ipc::bind<&sync_snippets_to_core>},
    {"contribute_shortcodes", ipc::Sync, ipc::bind<&contribute_shortcodes>},
    {"revoke_shortcodes", ipc::Sync, ipc::bind<&revoke_shortcodes>},
    {"set_snippets_enabled", ipc::Sync, ipc::bind<&set_snippets_enabled>},
    {"check_accessibility_permission", ipc::Sync, ipc::bind<&check_accessibility_permission>},
    {"check_snippet_permission", ipc::Sync, ipc::bind<&check_accessibility_permission>},
    {"open_accessibility_preferences", ipc::Sync, ipc::bind<&open_accessibility_preferences>},
    {"expand_and_paste", ipc::Sync, ipc::bind<&expand_and_paste>},
};

}  // namespace kelvo::snippets
