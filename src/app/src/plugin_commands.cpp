#include "plugin_commands.h"

#include <map>
#include <optional>

#include "clipboard_plugin_commands.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/fs_plugin.h"
#include "kelvo/host/shell_plugin.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/platform/http_client_async.h"
#include "kelvo/platform/opener.h"

namespace kelvo::app {
namespace {

using json = kelvo::Json;
using Result = kelvo::Expected<json, std::string>;
using app_config::CallScope;
using StringMap = std::map<std::string, std::string>;

constexpr std::chrono::seconds kFetchTimeout{30};
constexpr std::size_t kFetchBodyLimit = 16u << 20;

const CallScope& scope_of(const ipc::Call& call) { return *call.context<CallScope>(); }

// The path as the call's scope admits it: resolved, or refused before anything is touched.
kelvo::Expected<std::filesystem::path, std::string> admit(const ipc::Call& call,
                                                          const PluginHosts& hosts,
                                                          const std::string& path) {
  return scope_of(call).admit_path(path, hosts.bases);
}

Result invalid(const ipc::Call& call, std::string_view key, std::string_view why) {
  return kelvo::Unexpected("invalid args `" + std::string(key) + "` for command `" +
                           call.command() + "`: " + std::string(why));
}

// A plug-in's own failure reaches the page as its display text.
std::string display(const AppError& error) { return error.message(); }
template <class E>
requires requires(const E& error) { error.to_app_error(); }
std::string display(const E& error) { return error.to_app_error().message(); }

template <class T, class E>
Result done(kelvo::Expected<T, E> outcome, json (*encode)(const T&)) {
  if (!outcome) return kelvo::Unexpected(display(outcome.error()));
  return encode(*outcome);
}
template <class E>
Result done(const kelvo::Expected<void, E>& outcome) {
  if (!outcome) return kelvo::Unexpected(display(outcome.error()));
  return json(nullptr);
}
Result done(const kelvo::Expected<void, platform::PlatformError>& outcome) {
  if (!outcome) return kelvo::Unexpected(outcome.error().message());
  return json(nullptr);
}

bool recursive(const std::optional<json>& options) {
  return options && options->is_object() && options->value("recursive", false);
}

struct PathArgs {
  std::string path;
};
KELVO_ARGS(PathArgs, path);

struct PathOptionsArgs {
  std::string path;
  std::optional<json> options;
};
KELVO_ARGS(PathOptionsArgs, path, options);

struct WriteBytesArgs {
  std::vector<std::uint8_t> contents;
  std::string path;
};
KELVO_ARGS(WriteBytesArgs, contents, path);

struct WriteTextArgs {
  std::string contents;
  std::string path;
};
KELVO_ARGS(WriteTextArgs, contents, path);

Result read_file(ipc::Call& call, const PathArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done<host::FsPlugin::Bytes>(
      hosts.fs->read_file(path), [](const host::FsPlugin::Bytes& bytes) { return json(bytes); });
}

Result read_text_file(ipc::Call& call, const PathArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done<std::string>(hosts.fs->read_text_file(path),
                           [](const std::string& text) { return json(text); });
}

Result write_file(ipc::Call& call, const WriteBytesArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done(hosts.fs->write_file(path, args.contents));
}

Result write_text_file(ipc::Call& call, const WriteTextArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done(hosts.fs->write_text_file(path, args.contents));
}

Result exists(ipc::Call& call, const PathArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done<bool>(hosts.fs->exists(path), [](const bool& found) { return json(found); });
}

Result mkdir(ipc::Call& call, const PathOptionsArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done(hosts.fs->create_dir(path, recursive(args.options)));
}

Result read_dir(ipc::Call& call, const PathArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done<std::vector<host::DirEntry>>(hosts.fs->read_dir(path),
                                           [](const std::vector<host::DirEntry>& entries) {
                                             json out = json::array();
                                             for (const auto& entry : entries)
                                               out.push_back({{"name", entry.name},
                                                              {"isDirectory", entry.is_directory},
                                                              {"isFile", entry.is_file},
                                                              {"isSymlink", entry.is_symlink}});
                                             return out;
                                           });
}

Result remove(ipc::Call& call, const PathOptionsArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done(hosts.fs->remove(path, recursive(args.options)));
}

Result stat(ipc::Call& call, const PathArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done<host::FileInfo>(hosts.fs->stat(path), [](const host::FileInfo& info) {
    return json{{"isFile", info.is_file},
                {"isDirectory", info.is_directory},
                {"size", info.size},
                {"mtime", info.modified_millis}};
  });
}

struct ExecuteArgs {
  std::string program;
  std::optional<std::vector<std::string>> args;
  std::optional<json> options;
};
KELVO_ARGS(ExecuteArgs, program, args, options);

Result shell_execute(ipc::Call& call, const ExecuteArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto program, scope_of(call).admit_program(args.program, hosts.search_path));
  auto spec =
      platform::ProcessSpec::of(program.string(), args.args.value_or(std::vector<std::string>{}));
  if (args.options && args.options->is_object()) {
    const json& given = *args.options;
    try {
      if (given.contains("cwd") && !given["cwd"].is_null())
        spec.working_dir = given["cwd"].get<std::string>();
      if (given.contains("env") && given["env"].is_object())
        spec.extra_env = given["env"].get<StringMap>();
    } catch (const json::exception& e) {
      return invalid(call, "options", e.what());
    }
  }
  return done<platform::ProcessOutput>(
      hosts.shell->execute(spec), [](const platform::ProcessOutput& output) {
        return json{{"code", output.exit_code},
                    {"signal", output.signal ? json(*output.signal) : json(nullptr)},
                    {"stdout", output.stdout_text},
                    {"stderr", output.stderr_text}};
      });
}

struct ShellOpenArgs {
  std::string path;
  std::optional<std::string> with;
};
KELVO_ARGS(ShellOpenArgs, path, with);

// The shell plug-in's own rule: web, mail and telephone links, in the
// desktop's default program. A page must not choose what else gets run.
Result shell_open(ipc::Call& call, const ShellOpenArgs& args, PluginHosts& hosts) {
  if (args.with)
    return invalid(call, "with", "the shell plug-in opens links in the default program only");
  const std::string_view target = args.path;
  const bool link = target.starts_with("https://") || target.starts_with("http://") ||
                    target.starts_with("mailto:") || target.starts_with("tel:");
  if (!link)
    return invalid(call, "path", "the shell plug-in opens only http, https, mailto and tel links");
  return done(hosts.opener->open_url(args.path, std::nullopt));
}

struct OpenUrlArgs {
  std::string url;
  std::optional<std::string> with;
};
KELVO_ARGS(OpenUrlArgs, url, with);

Result open_url(ipc::Call& call, const OpenUrlArgs& args, PluginHosts& hosts) {
  KELVO_TRY(scope_of(call).admit_url(args.url));
  return done(hosts.opener->open_url(args.url, args.with));
}

struct OpenPathArgs {
  std::optional<std::string> with;
  std::string path;
};
KELVO_ARGS(OpenPathArgs, with, path);

Result open_path(ipc::Call& call, const OpenPathArgs& args, PluginHosts& hosts) {
  KELVO_TRY(auto path, admit(call, hosts, args.path));
  return done(hosts.opener->open_path(path, args.with));
}

Result reveal_item_in_dir(ipc::Call& call, const PathArgs& args, PluginHosts& hosts) {
  if (!std::filesystem::path(args.path).is_absolute())
    return invalid(call, "path", "not an absolute path");
  return done(hosts.opener->reveal(args.path));
}

struct FetchArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<StringMap> headers;
  std::optional<std::string> body;
};
KELVO_ARGS(FetchArgs, url, method, headers, body);

boost::asio::awaitable<Result> http_fetch(ipc::Call& call, FetchArgs args) {
  if (auto admitted = scope_of(call).admit_url(args.url); !admitted)
    co_return kelvo::Unexpected(std::move(admitted).error());
  platform::HttpRequest request;
  request.url = args.url;
  request.method = args.method.value_or("GET");
  if (args.headers) request.headers.assign(args.headers->begin(), args.headers->end());
  request.body = args.body.value_or("");
  request.timeout = kFetchTimeout;
  request.body_limit = kFetchBodyLimit;
  auto pending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(pending);
  if (!response) co_return kelvo::Unexpected(std::move(response).error().message);
  json header_list = json::array();
  for (const auto& [name, value] : response->headers) header_list.push_back({name, value});
  // The body as bytes, like read_file: a response need not be text.
  json body_bytes = json::array();
  for (unsigned char byte : response->body) body_bytes.push_back(byte);
  co_return json{{"status", response->status},
                 {"headers", std::move(header_list)},
                 {"body", std::move(body_bytes)}};
}

const ipc::CommandSet kPluginCommands = {
    {"plugin:fs|read_file", ipc::Async, ipc::bind<&read_file>},
    {"plugin:fs|read_text_file", ipc::Async, ipc::bind<&read_text_file>},
    {"plugin:fs|write_file", ipc::Async, ipc::bind<&write_file>},
    {"plugin:fs|write_text_file", ipc::Async, ipc::bind<&write_text_file>},
    {"plugin:fs|exists", ipc::Async, ipc::bind<&exists>},
    {"plugin:fs|mkdir", ipc::Async, ipc::bind<&mkdir>},
    {"plugin:fs|read_dir", ipc::Async, ipc::bind<&read_dir>},
    {"plugin:fs|remove", ipc::Async, ipc::bind<&remove>},
    {"plugin:fs|stat", ipc::Async, ipc::bind<&stat>},
    {"plugin:shell|execute", ipc::Async, ipc::bind<&shell_execute>},
    {"plugin:shell|open", ipc::Async, ipc::bind<&shell_open>},
    {"plugin:opener|open_url", ipc::Async, ipc::bind<&open_url>},
    {"plugin:opener|open_path", ipc::Async, ipc::bind<&open_path>},
    {"plugin:opener|reveal_item_in_dir", ipc::Async, ipc::bind<&reveal_item_in_dir>},
    {"plugin:http|fetch", ipc::Async, ipc::bind<&http_fetch>},
};

}  // namespace

// Plug-in calls touch files, children and the network: their plain handlers
// run on the blocking pool.
PluginCommands::PluginCommands(const app_config::AccessAuthority& authority, PluginHosts hosts,
                               host::AsyncRuntime& runtime)
    : authority_(authority),
      router_(hosts_, runtime.blocking(), {.coroutines = &runtime.coroutines()}) {
  const bool clipboard = hosts.clipboard != nullptr;
  hosts_.manage(std::make_shared<PluginHosts>(std::move(hosts)));
  router_.add(kPluginCommands);
  if (clipboard) router_.add(kClipboardPluginCommands);
}

void PluginCommands::call(host::IpcRequest request,
                          const std::vector<app_config::CommandGrant>& grants,
                          const host::IpcReplySink& reply) {
  auto scope = std::make_shared<const CallScope>(authority_.scope_for(request.command, grants));
  const std::string command = request.command;
  if (!router_.handle(std::move(request), reply,
                      std::shared_ptr<const CallScope>(std::move(scope))))
    reply({false,
           ipc::fail_message("plug-in command " + command + " is not available").shared_body()});
}

}  // namespace kelvo::app
