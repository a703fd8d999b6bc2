#include "plugin_commands.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "kelvo/host/fs_plugin.h"
#include "kelvo/host/shell_plugin.h"
#include "kelvo/platform/http_client.h"
#include "kelvo/platform/opener.h"

namespace kelvo::app {
namespace {

using nlohmann::json;
using Result = kelvo::Expected<json, json>;
using app_config::CallScope;

using StringMap = std::map<std::string, std::string>;

constexpr std::chrono::seconds kFetchTimeout{30};
constexpr std::size_t kFetchBodyLimit = 16u << 20;

kelvo::Unexpected<json> failure(std::string text) { return kelvo::Unexpected(json(std::move(text))); }

// One call as a handler sees it: the arguments, its scope and the plug-ins.
struct PluginCall {
  const std::string& command;
  const json& args;
  const CallScope& scope;
  const PluginHosts& hosts;

  kelvo::Unexpected<json> bad_argument(std::string_view key, std::string_view why) const {
    return failure("invalid args `" + std::string(key) + "` for command `" + command + "`: " + std::string(why));
  }

  template <class T>
  kelvo::Expected<T, json> required(const char* key) const {
    auto value = optional<T>(key);
    if (!value) return kelvo::Unexpected(std::move(value).error());
    if (!*value) return bad_argument(key, "missing field");
    return std::move(**value);
  }

  template <class T>
  kelvo::Expected<std::optional<T>, json> optional(const char* key) const {
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::optional<T>();
    try {
      return std::optional<T>(args[key].get<T>());
    } catch (const json::exception& e) {
      return bad_argument(key, e.what());
    }
  }

  bool recursive_option() const {
    if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) return false;
    return args["options"].value("recursive", false);
  }

  // The path argument as the scope admits it: resolved, or refused before anything is touched.
  kelvo::Expected<std::filesystem::path, json> admitted_path(const char* key = "path") const {
    auto path = required<std::string>(key);
    if (!path) return kelvo::Unexpected(std::move(path).error());
    auto admitted = scope.admit_path(*path, hosts.bases);
    if (!admitted) return failure(std::move(admitted).error());
    return std::move(admitted).value();
  }
};

template <class T>
Result done(const kelvo::Expected<T, kelvo::AppError>& outcome, const std::function<json(const T&)>& encode) {
  if (!outcome) return failure(outcome.error().message());
  return encode(*outcome);
}
Result done(const kelvo::Expected<void, kelvo::AppError>& outcome) {
  if (!outcome) return failure(outcome.error().message());
  return json(nullptr);
}
Result done(const kelvo::Expected<void, std::string>& outcome) {
  if (!outcome) return failure(outcome.error());
  return json(nullptr);
}

#define KELVO_TRY(name, expr)                                        \
  auto name = (expr);                                                \
  if (!name) return kelvo::Unexpected(std::move(name).error())

Result read_file(const PluginCall& call) {
  KELVO_TRY(path, call.admitted_path());
  return done<host::FsPlugin::Bytes>(call.hosts.fs->read_file(*path), [](const auto& bytes) { return json(bytes); });
}

Result read_text_file(const PluginCall& call) {
  KELVO_TRY(path, call.admitted_path());
  return done<std::string>(call.hosts.fs->read_text_file(*path), [](const auto& text) { return json(text); });
}

Result write_file(const PluginCall& call) {
  KELVO_TRY(contents, call.required<host::FsPlugin::Bytes>("contents"));
  KELVO_TRY(path, call.admitted_path());
  return done(call.hosts.fs->write_file(*path, *contents));
}

Result write_text_file(const PluginCall& call) {
  KELVO_TRY(contents, call.required<std::string>("contents"));
  KELVO_TRY(path, call.admitted_path());
  return done(call.hosts.fs->write_text_file(*path, *contents));
}

Result exists(const PluginCall& call) {
  KELVO_TRY(path, call.admitted_path());
  return done<bool>(call.hosts.fs->exists(*path), [](bool found) { return json(found); });
}

Result mkdir(const PluginCall& call) {
  KELVO_TRY(path, call.admitted_path());
  return done(call.hosts.fs->create_dir(*path, call.recursive_option()));
}

Result read_dir(const PluginCall& call) {
  KELVO_TRY(path, call.admitted_path());
  return done<std::vector<host::DirEntry>>(call.hosts.fs->read_dir(*path), [](const auto& entries) {
    json out = json::array();
    for (const auto& entry : entries)
      out.push_back({{"name", entry.name},
                     {"isDirectory", entry.is_directory},
                     {"isFile", entry.is_file},
                     {"isSymlink", entry.is_symlink}});
    return out;
  });
}

Result remove(const PluginCall& call) {
  KELVO_TRY(path, call.admitted_path());
  return done(call.hosts.fs->remove(*path, call.recursive_option()));
}

Result stat(const PluginCall& call) {
  KELVO_TRY(path, call.admitted_path());
  return done<host::FileInfo>(call.hosts.fs->stat(*path), [](const host::FileInfo& info) {
    return json{{"isFile", info.is_file}, {"isDirectory", info.is_directory}, {"size", info.size},
                {"mtime", info.modified_millis}};
  });
}

Result shell_execute(const PluginCall& call) {
  KELVO_TRY(name, call.required<std::string>("program"));
  KELVO_TRY(args, call.optional<std::vector<std::string>>("args"));
  KELVO_TRY(options, call.optional<json>("options"));
  auto program = call.scope.admit_program(*name, call.hosts.search_path);
  if (!program) return failure(std::move(program).error());

  auto spec = platform::ProcessSpec::of(program->string(), args->value_or(std::vector<std::string>{}));
  if (*options && options->value().is_object()) {
    const json& given = options->value();
    try {
      if (given.contains("cwd") && !given["cwd"].is_null()) spec.working_dir = given["cwd"].get<std::string>();
      if (given.contains("env") && given["env"].is_object())
        spec.extra_env = given["env"].get<StringMap>();
    } catch (const json::exception& e) {
      return call.bad_argument("options", e.what());
    }
  }
  return done<platform::ProcessOutput>(call.hosts.shell->execute(spec), [](const platform::ProcessOutput& output) {
    return json{{"code", output.exit_code},
                {"signal", output.signal ? json(*output.signal) : json(nullptr)},
                {"stdout", output.stdout_text},
                {"stderr", output.stderr_text}};
  });
}

Result shell_open(const PluginCall& call) {
  KELVO_TRY(target, call.required<std::string>("path"));
  KELVO_TRY(with, call.optional<std::string>("with"));
  return done(call.hosts.opener->open_url(*target, *with));
}

Result open_url(const PluginCall& call) {
  KELVO_TRY(url, call.required<std::string>("url"));
  KELVO_TRY(with, call.optional<std::string>("with"));
  if (auto admitted = call.scope.admit_url(*url); !admitted) return failure(std::move(admitted).error());
  return done(call.hosts.opener->open_url(*url, *with));
}

Result open_path(const PluginCall& call) {
  KELVO_TRY(with, call.optional<std::string>("with"));
  KELVO_TRY(path, call.admitted_path());
  return done(call.hosts.opener->open_path(*path, *with));
}

Result reveal_item_in_dir(const PluginCall& call) {
  KELVO_TRY(path, call.required<std::string>("path"));
  if (!std::filesystem::path(*path).is_absolute()) return call.bad_argument("path", "not an absolute path");
  return done(call.hosts.opener->reveal(*path));
}

Result http_fetch_command(const PluginCall& call) {
  KELVO_TRY(url, call.required<std::string>("url"));
  KELVO_TRY(method, call.optional<std::string>("method"));
  KELVO_TRY(headers, call.optional<StringMap>("headers"));
  KELVO_TRY(body, call.optional<std::string>("body"));
  if (auto admitted = call.scope.admit_url(*url); !admitted) return failure(std::move(admitted).error());

  platform::HttpRequest request;
  request.url = *url;
  request.method = method->value_or("GET");
  if (*headers) request.headers.assign((*headers)->begin(), (*headers)->end());
  request.body = body->value_or("");
  request.timeout = kFetchTimeout;
  request.body_limit = kFetchBodyLimit;
  auto response = platform::http_send(request);
  if (!response) return failure(std::move(response).error().message);
  json header_list = json::array();
  for (const auto& [name, value] : response->headers) header_list.push_back({name, value});
  // The body as bytes, like read_file: a response need not be text.
  json body_bytes = json::array();
  for (unsigned char byte : response->body) body_bytes.push_back(byte);
  return json{{"status", response->status}, {"headers", std::move(header_list)}, {"body", std::move(body_bytes)}};
}

#undef KELVO_TRY

using CommandHandler = Result (*)(const PluginCall&);

const std::map<std::string, CommandHandler, std::less<>>& handlers() {
  static const std::map<std::string, CommandHandler, std::less<>> table{
      {"plugin:fs|read_file", read_file},
      {"plugin:fs|read_text_file", read_text_file},
      {"plugin:fs|write_file", write_file},
      {"plugin:fs|write_text_file", write_text_file},
      {"plugin:fs|exists", exists},
      {"plugin:fs|mkdir", mkdir},
      {"plugin:fs|read_dir", read_dir},
      {"plugin:fs|remove", remove},
      {"plugin:fs|stat", stat},
      {"plugin:shell|execute", shell_execute},
      {"plugin:shell|open", shell_open},
      {"plugin:opener|open_url", open_url},
      {"plugin:opener|open_path", open_path},
      {"plugin:opener|reveal_item_in_dir", reveal_item_in_dir},
      {"plugin:http|fetch", http_fetch_command},
  };
  return table;
}

}  // namespace

Result PluginCommands::call(const std::string& command, const json& args,
                            const std::vector<app_config::CommandGrant>& grants) const {
  const auto handler = handlers().find(command);
  if (handler == handlers().end()) return failure("plug-in command " + command + " is not available");
  const CallScope scope = authority_.scope_for(command, grants);
  return handler->second(PluginCall{command, args, scope, hosts_});
}

}  // namespace kelvo::app
