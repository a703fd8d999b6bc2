// The opener plug-in's commands: a URL or path the call's scope admits, handed
// to the desktop. The opener waits for its child a short while, so they run on
// the blocking pool.
//
// Arguments (camelCase keys; paths are absolute) -> reply:
//   plugin:opener|open_url            {url, with?}  -> null
//   plugin:opener|open_path           {path, with?} -> null
//   plugin:opener|reveal_item_in_dir  {path}        -> null

#include <filesystem>

#include "command_sets.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/opener.h"
#include "plugin_calls.h"

namespace kelvo::commands {

namespace {

struct OpenerUrlArgs {
  std::string url;
  std::optional<std::string> with;
};
KELVO_FIELDS(OpenerUrlArgs, url, with);

PluginReply plugin_open_url(ipc::Call& call, const OpenerUrlArgs& args, platform::Opener& opener) {
  KELVO_TRY(plugin_scope(call).admit_url(args.url));
  return plugin_reply(opener.open_url(args.url, args.with));
}

struct OpenerPathArgs {
  std::optional<std::string> with;
  std::string path;
};
KELVO_FIELDS(OpenerPathArgs, with, path);

PluginReply plugin_open_path(ipc::Call& call, const OpenerPathArgs& args, platform::Opener& opener,
                             PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  return plugin_reply(opener.open_path(path, args.with));
}

PluginReply plugin_reveal_item_in_dir(ipc::Call& call, const ipc::PathArgs& args,
                                      platform::Opener& opener) {
  if (!std::filesystem::path(args.path).is_absolute())
    return refuse_plugin_arg(call, "path", "not an absolute path");
  return plugin_reply(opener.reveal(args.path));
}

}  // namespace

const ipc::CommandSet kOpenerPluginCommands = {
    {"plugin:opener|open_url", ipc::Blocking, ipc::bind<&plugin_open_url>},
    {"plugin:opener|open_path", ipc::Blocking, ipc::bind<&plugin_open_path>},
    {"plugin:opener|reveal_item_in_dir", ipc::Blocking, ipc::bind<&plugin_reveal_item_in_dir>},
};

}  // namespace kelvo::commands
