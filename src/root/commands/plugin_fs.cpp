// The fs plug-in's commands: files and directories a page names, each path
// admitted by the call's scope first (plugin_calls.h). They touch the disk,
// so they run on the blocking pool.
//
// Arguments (camelCase keys; paths are absolute):
//   plugin:fs|read_file          {path}                        -> [byte, ...]
//   plugin:fs|read_text_file     {path}                        -> "text"
//   plugin:fs|write_file         {path, contents: [byte...]}   -> null
//   plugin:fs|write_text_file    {path, contents: "text"}      -> null
//   plugin:fs|exists             {path}                        -> bool
//   plugin:fs|mkdir              {path, options?: {recursive}} -> null
//   plugin:fs|read_dir           {path} -> [{name, isDirectory, isFile, isSymlink}]
//   plugin:fs|remove             {path, options?: {recursive}} -> null
//   plugin:fs|stat               {path} -> {isFile, isDirectory, size, mtime}

#include <cstdint>

#include "command_sets.h"
#include "kelvo/host/fs_plugin.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "plugin_calls.h"

namespace kelvo::commands {

namespace {

using host::FsPlugin;

// True only for an object that carries a true "recursive": {"recursive": true} gives true, while
// no options, {}, null or an array gives false. The is_object() test has to stay ahead of value(),
// which works on objects alone.
bool fs_recursive(const std::optional<kelvo::Json>& options) {
  return options && options->is_object() && options->value("recursive", false);
}

// Shared by mkdir and remove. The options stay raw JSON rather than a struct, so a value of
// another shape gets as far as fs_recursive(), which reads it as not recursive.
struct FsPathOptionsArgs {
  std::string path;
  std::optional<kelvo::Json> options;
};
KELVO_FIELDS(FsPathOptionsArgs, path, options);

// The contents arrive as numbers, one per byte: [72, 105] stands for the two bytes of "Hi".
struct FsWriteBytesArgs {
  std::vector<std::uint8_t> contents;
  std::string path;
};
KELVO_FIELDS(FsWriteBytesArgs, contents, path);

struct FsWriteTextArgs {
  std::string contents;
  std::string path;
};
KELVO_FIELDS(FsWriteTextArgs, contents, path);

// The pattern of every handler here: admit the path, call the plug-in, turn its outcome into a
// reply. A refusal ends the call at the first step, before the disk operation starts.
PluginReply fs_read_file(ipc::Call& call, const ipc::PathArgs& args, FsPlugin& fs,
                         PluginRoots& roots) {
  // From here on use path, the form the scope answered, and not args.path, which is still the
  // page's unchecked text.
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  // The type is spelled out because a lambda cannot be deduced as a function pointer. Once T is
  // named, the lambda converts to one, as long as it captures nothing.
  return plugin_reply<FsPlugin::Bytes>(
      fs.read_file(path), [](const FsPlugin::Bytes& bytes) { return kelvo::Json(bytes); });
}

PluginReply fs_read_text_file(ipc::Call& call, const ipc::PathArgs& args, FsPlugin& fs,
                              PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  return plugin_reply<std::string>(fs.read_text_file(path),
                                   [](const std::string& text) { return kelvo::Json(text); });
}

PluginReply fs_write_file(ipc::Call& call, const FsWriteBytesArgs& args, FsPlugin& fs,
                          PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  // With no encoder given, this picks the overload for outcomes without a value: success becomes
  // JSON null, failure its error text.
  return plugin_reply(fs.write_file(path, args.contents));
}

PluginReply fs_write_text_file(ipc::Call& call, const FsWriteTextArgs& args, FsPlugin& fs,
                               PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  return plugin_reply(fs.write_text_file(path, args.contents));
}

PluginReply fs_exists(ipc::Call& call, const ipc::PathArgs& args, FsPlugin& fs,
                      PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  // plugin_reply tests whether the call succeeded, not the bool inside, so a path that is not
  // there answers false as a normal reply. A path the scope refuses is an error instead.
  return plugin_reply<bool>(fs.exists(path), [](const bool& found) { return kelvo::Json(found); });
}

PluginReply fs_mkdir(ipc::Call& call, const FsPathOptionsArgs& args, FsPlugin& fs,
                     PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  // Without options the flag is false, so a page has to ask for recursion explicitly.
  return plugin_reply(fs.create_dir(path, fs_recursive(args.options)));
}

PluginReply fs_read_dir(ipc::Call& call, const ipc::PathArgs& args, FsPlugin& fs,
                        PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  return plugin_reply<std::vector<host::DirEntry>>(
      fs.read_dir(path), [](const std::vector<host::DirEntry>& entries) {
        // Starts as an array, so an empty directory answers [] and not null.
        kelvo::Json out = kelvo::Json::array();
        for (const auto& entry : entries)
          out.push_back({{"name", entry.name},
                         {"isDirectory", entry.is_directory},
                         {"isFile", entry.is_file},
                         {"isSymlink", entry.is_symlink}});
        return out;
      });
}

PluginReply fs_remove(ipc::Call& call, const FsPathOptionsArgs& args, FsPlugin& fs,
                      PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  // The same reading of options as mkdir: anything but an object with a true "recursive" passes
  // false to remove().
  return plugin_reply(fs.remove(path, fs_recursive(args.options)));
}

PluginReply fs_stat(ipc::Call& call, const ipc::PathArgs& args, FsPlugin& fs, PluginRoots& roots) {
  KELVO_TRY(auto path, admit_plugin_path(call, roots, args.path));
  return plugin_reply<host::FileInfo>(fs.stat(path), [](const host::FileInfo& info) {
    // The key is "mtime", but the number is modified_millis passed on unchanged, so it counts
    // milliseconds.
    return kelvo::Json{{"isFile", info.is_file},
                       {"isDirectory", info.is_directory},
                       {"size", info.size},
                       {"mtime", info.modified_millis}};
  });
}

}  // namespace

// The handlers are private to this file, so this table is their only way out: a new one cannot be
// called until it has an entry. Each entry is Blocking because its handler makes its disk calls
// inline and returns only when they are done.
const ipc::CommandSet kFsPluginCommands = {
    {"plugin:fs|read_file", ipc::Blocking, ipc::bind<&fs_read_file>},
    {"plugin:fs|read_text_file", ipc::Blocking, ipc::bind<&fs_read_text_file>},
    {"plugin:fs|write_file", ipc::Blocking, ipc::bind<&fs_write_file>},
    {"plugin:fs|write_text_file", ipc::Blocking, ipc::bind<&fs_write_text_file>},
    {"plugin:fs|exists", ipc::Blocking, ipc::bind<&fs_exists>},
    {"plugin:fs|mkdir", ipc::Blocking, ipc::bind<&fs_mkdir>},
    {"plugin:fs|read_dir", ipc::Blocking, ipc::bind<&fs_read_dir>},
    {"plugin:fs|remove", ipc::Blocking, ipc::bind<&fs_remove>},
    {"plugin:fs|stat", ipc::Blocking, ipc::bind<&fs_stat>},
};

}  // namespace kelvo::commands
