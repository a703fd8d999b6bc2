// The selected text of the program the user was working in and the file
// manager's selected items. Both check "selection:read" for an extension
// caller and wait for the other's read to end.

#include "kelvo/selection/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/selection/selection.h"

namespace kelvo::selection {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using selection::SelectionReader;

constexpr std::string_view kSelectionRead = "selection:read";

struct SelectionCallerArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(SelectionCallerArgs, extension_id);

ipc::Answer<kelvo::Json> get_selected_text(const SelectionCallerArgs& args,
                                           const ExtensionPermissionRegistry& permissions,
                                           SelectionReader& reader) {
  KELVO_TRY(permissions.check(args.extension_id, kSelectionRead));
  auto text = reader.get_selected_text();
  if (!text) return Unexpected(text.error().to_app_error());
  if (!*text) return kelvo::Json(nullptr);
  return kelvo::Json(std::move(**text));
}

ipc::Answer<std::vector<std::string>> get_selected_finder_items(
    const SelectionCallerArgs& args, const ExtensionPermissionRegistry& permissions,
    SelectionReader& reader) {
  KELVO_TRY(permissions.check(args.extension_id, kSelectionRead));
  auto items = reader.get_selected_finder_items();
  if (!items) return Unexpected(items.error().to_app_error());
  return std::move(*items);
}

}  // namespace

const ipc::CommandSet kSelectionCommands = {
    {"get_selected_text", ipc::Async, ipc::bind<&get_selected_text>},
    {"get_selected_finder_items", ipc::Async, ipc::bind<&get_selected_finder_items>},
};

}  // namespace kelvo::selection
