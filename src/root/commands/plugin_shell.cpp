// The shell plug-in's commands: a program the call's scope admits, run to its
// end, and links handed to the desktop's default program. Both wait on a
// child, so they run on the blocking pool.
//
// Arguments (camelCase keys) -> reply:
//   plugin:shell|execute  {program, args?: [..], options?: {cwd, env: {..}}}
//                         -> {code, signal, stdout, stderr}
//   plugin:shell|open     {path}: an http, https, mailto or tel URL -> null

#include <map>

#include "command_sets.h"
#include "kelvo/host/shell_plugin.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/platform/opener.h"
#include "plugin_calls.h"

namespace kelvo::commands {

namespace {

struct ShellExecuteArgs {
  std::string program;
  std::optional<std::vector<std::string>> args;
  std::optional<kelvo::Json> options;
};
KELVO_FIELDS(ShellExecuteArgs, program, args, options);

PluginReply shell_execute(ipc::Call& call, const ShellExecuteArgs& args, host::ShellPlugin& shell,
                          PluginRoots& roots) {
  KELVO_TRY(auto program, plugin_scope(call).admit_program(args.program, roots.search_path));
  auto spec =
      platform::ProcessSpec::of(program.string(), args.args.value_or(std::vector<std::string>{}));
  // Other options, and an "env" that is not an object, are not ours to refuse.
  if (args.options && args.options->is_object()) {
    const kelvo::Json& given = *args.options;
    ipc::detail::DecodeScope scope(call.command(), "options");
    if (const auto cwd = given.find("cwd"); cwd != given.end() && !cwd->is_null()) {
      scope.path += ".cwd";
      auto read = ipc::detail::decode_value<std::string>(*cwd, scope);
      if (!read) return refuse_plugin_arg(call, "options", read.error());
      spec.working_dir = std::move(*read);
      scope.path.resize(scope.top_length);
    }
    if (const auto env = given.find("env"); env != given.end() && env->is_object()) {
      scope.path += ".env";
      auto read = ipc::detail::decode_value<std::map<std::string, std::string>>(*env, scope);
      if (!read) return refuse_plugin_arg(call, "options", read.error());
      spec.extra_env = std::move(*read);
    }
  }
  return plugin_reply<platform::ProcessOutput>(
      shell.execute(spec), [](const platform::ProcessOutput& output) {
        return kelvo::Json{
            {"code", output.exit_code},
            {"signal", output.signal ? kelvo::Json(*output.signal) : kelvo::Json(nullptr)},
            {"stdout", output.stdout_text},
            {"stderr", output.stderr_text}};
      });
}

struct ShellOpenArgs {
  std::string path;
  std::optional<std::string> with;
};
KELVO_FIELDS(ShellOpenArgs, path, with);

// The shell plug-in's own rule: web, mail and telephone links, in the
// desktop's default program. A page must not choose what else gets run.
PluginReply shell_open(ipc::Call& call, const ShellOpenArgs& args, platform::Opener& opener) {
  if (args.with)
    return refuse_plugin_arg(call, "with",
                             "the shell plug-in opens links in the default program only");
  const std::string_view target = args.path;
  const bool link = target.starts_with("https://") || target.starts_with("http://") ||
                    target.starts_with("mailto:") || target.starts_with("tel:");
  if (!link)
    return refuse_plugin_arg(call, "path",
                             "the shell plug-in opens only http, https, mailto and tel links");
  return plugin_reply(opener.open_url(args.path, std::nullopt));
}

}  // namespace

const ipc::CommandSet kShellPluginCommands = {
    {"plugin:shell|execute", ipc::Blocking, ipc::bind<&shell_execute>},
    {"plugin:shell|open", ipc::Blocking, ipc::bind<&shell_open>},
};

}  // namespace kelvo::commands
