#pragma once
// The plug-in commands whose arguments the permission scopes confine, served
// on the host plug-ins. Every path, program and URL is admitted by the call's
// scope before a plug-in acts, and the plug-in acts on what the scope
// answered (a path with its links resolved, the program's own executable).
// Arguments decode as the application commands' do, with the same rejection
// texts; errors are JSON strings, as a page receives a plug-in's error.
//
// Arguments (camelCase keys; paths are absolute):
//   plugin:fs|read_file          {path}                      -> [byte, ...]
//   plugin:fs|read_text_file     {path}                      -> "text"
//   plugin:fs|write_file         {path, contents: [byte...]} -> null
//   plugin:fs|write_text_file    {path, contents: "text"}    -> null
//   plugin:fs|exists             {path}                      -> bool
//   plugin:fs|mkdir              {path, options?: {recursive}} -> null
//   plugin:fs|read_dir           {path} -> [{name, isDirectory, isFile, isSymlink}]
//   plugin:fs|remove             {path, options?: {recursive}} -> null
//   plugin:fs|stat               {path} -> {isFile, isDirectory, size, mtime}
//   plugin:shell|execute         {program, args?: [..], options?: {cwd, env: {..}}}
//                                -> {code, signal, stdout, stderr}
//   plugin:shell|open            {path}: an http, https, mailto or tel URL -> null
//   plugin:opener|open_url       {url, with?}                -> null
//   plugin:opener|open_path      {path, with?}               -> null
//   plugin:opener|reveal_item_in_dir {path}                  -> null
//   plugin:http|fetch            {url, method?, headers?: {name: value}, body?: "text"}
//                                -> {status, headers: [[name, value], ...], body: [byte, ...]}
// The clipboard plug-in's commands: clipboard_plugin_commands.h. Any other
// plug-in command answers "plug-in command <name> is not available".
//
// Threads: file, child and opener calls run on the blocking pool; the HTTP
// fetch is a coroutine on the workers, which waits on the network without
// holding a thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/app_config/access_authority.h"
#include "kelvo/app_config/path_glob.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/router.h"

namespace kelvo::host {
class AsyncRuntime;
class FsPlugin;
class ShellPlugin;
}  // namespace kelvo::host
namespace kelvo::platform {
class Clipboard;
class Opener;
}  // namespace kelvo::platform

namespace kelvo::app {

class ClipboardChangeListener;

struct PluginHosts {
  std::shared_ptr<host::FsPlugin> fs;
  std::shared_ptr<host::ShellPlugin> shell;
  std::shared_ptr<platform::Opener> opener;
  // The clipboard commands are served when there is a clipboard.
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<ClipboardChangeListener> clipboard_listener;
  app_config::BaseDirectories bases;
  // Where bare program names of the shell scope are looked up (colon-separated).
  std::string search_path;
};

class PluginCommands {
 public:
  PluginCommands(const app_config::AccessAuthority& authority, PluginHosts hosts,
                 host::AsyncRuntime& runtime);

  // A call that the authority allowed with `grants`; replies exactly once,
  // from a pool thread.
  void call(host::IpcRequest request, const std::vector<app_config::CommandGrant>& grants,
            const host::IpcReplySink& reply);
  std::vector<ipc::RegisteredCommand> registered() const { return router_.registered(); }

 private:
  const app_config::AccessAuthority& authority_;
  host::ManagedState hosts_;
  ipc::Router router_;
};

}  // namespace kelvo::app
