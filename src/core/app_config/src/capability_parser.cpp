#include "capability_parser.h"

#include <algorithm>
#include <cctype>

#include "kelvo/app_config/access_authority.h"
#include "kelvo/base/json.h"
#include "kelvo/base/strict_json.h"

namespace kelvo::app_config::detail {
namespace {

enum class ValueKind { Path, Url, Program };

// Which kinds of scope value each scoped plug-in understands.
std::vector<ValueKind> value_kinds_of(std::string_view plugin) {
  if (plugin == "fs") return {ValueKind::Path};
  if (plugin == "opener") return {ValueKind::Path, ValueKind::Url};
  if (plugin == "http") return {ValueKind::Url};
  if (plugin == "shell") return {ValueKind::Program};
  return {};
}

bool wire_name_char(char c, bool command_part) {
  const auto u = static_cast<unsigned char>(c);
  return std::islower(u) || std::isdigit(u) || c == (command_part ? '_' : '-');
}

class CapabilityReader {
 public:
  explicit CapabilityReader(const std::vector<std::string>& namespaces) : namespaces_(namespaces) {}

  void read(const strict_json::Reader& capability, std::string_view identifier) {
    capability.object({"identifier", "description", "windows", "permissions"});
    if (capability.text("identifier") != identifier) {
      capability.member("identifier")
          .fail("does not match the capability \"" + std::string(identifier) + "\"");
    }
    const std::vector<std::string> windows = capability.member("windows").texts();
    if (windows.empty())
      capability.member("windows").fail("a capability needs at least one window");
    for (const std::string& label : windows) {
      if (label.empty()) capability.member("windows").fail("a window label must not be empty");
    }
    const strict_json::Reader permissions = capability.member("permissions");
    for (std::size_t i = 0, n = permissions.array_size(); i < n; ++i) {
      read_entry(permissions.element(i), windows);
    }
  }

  AccessTables take() { return std::move(tables_); }

 private:
  void read_entry(const strict_json::Reader& entry, const std::vector<std::string>& windows) {
    if (entry.value().is_string()) {
      const std::string command = entry.text();
      check_command(entry, command);
      tables_.rows[command].push_back({windows, std::nullopt});
      return;
    }
    if (entry.has("globalScope")) {
      entry.object({"globalScope", "allow", "deny"});
      const std::string plugin = entry.text("globalScope");
      check_plugin(entry.member("globalScope"), plugin);
      Scope& scope = tables_.scopes.global_scopes[plugin];
      read_scope(entry, plugin, scope);
      return;
    }
    if (entry.has("command")) {
      entry.object({"command", "allow", "deny"});
      const std::string command = entry.text("command");
      check_command(entry.member("command"), command);
      const CommandScopeId id = tables_.scopes.command_scopes.size() + 1;
      read_scope(entry, plugin_of(command), tables_.scopes.command_scopes[id]);
      tables_.rows[command].push_back({windows, id});
      return;
    }
    entry.fail("expected a command name, a scoped command or a global scope");
  }

  void check_command(const strict_json::Reader& where, std::string_view command) const {
    const std::string_view plugin = plugin_of(command);
    const std::string_view name =
        plugin.empty() ? std::string_view{}
                       : command.substr(std::string_view("plugin:").size() + plugin.size() + 1);
    auto valid = [](std::string_view part, bool command_part) {
      return !part.empty() && std::all_of(part.begin(), part.end(),
                                          [&](char c) { return wire_name_char(c, command_part); });
    };
    if (!valid(plugin, false) || !valid(name, true)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
      where.fail("\"" + std::string(command) +
                 "\" is not a plug-in command name (plugin:<plugin>|<command>)");
#pragma GCC diagnostic pop
    }
    check_plugin(where, plugin);
  }

  void check_plugin(const strict_json::Reader& where, std::string_view plugin) const {
    const std::string core = "core:" + std::string(plugin);
    const bool known =
        std::any_of(namespaces_.begin(), namespaces_.end(),
                    [&](const std::string& ns) { return ns == plugin || ns == core; });
    if (!known) where.fail("no plug-in \"" + std::string(plugin) + "\" publishes permissions");
  }

  void read_scope(const strict_json::Reader& entry, std::string_view plugin, Scope& scope) const {
    const std::vector<ValueKind> kinds = value_kinds_of(plugin);
    if (kinds.empty()) entry.fail("the plug-in \"" + std::string(plugin) + "\" takes no scope");
    if (!entry.has("allow") && !entry.has("deny"))
      entry.fail("a scope needs an allow or a deny list");
    for (auto [key, list] : {std::pair{"allow", &scope.allow}, {"deny", &scope.deny}}) {
      if (!entry.has(key)) continue;
      const strict_json::Reader values = entry.member(key);
      for (std::size_t i = 0, n = values.array_size(); i < n; ++i) {
        list->push_back(read_value(values.element(i), kinds));
      }
    }
  }

  static ScopeValue read_value(const strict_json::Reader& value,
                               const std::vector<ValueKind>& kinds) {
    auto accepts = [&](ValueKind kind) {
      return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    if (value.has("path") && accepts(ValueKind::Path)) {
      value.object({"path"});
      auto glob = PathGlob::parse(value.text("path"));
      if (!glob) value.member("path").fail(glob.error());
      return PathEntry{std::move(*glob)};
    }
    if (value.has("url") && accepts(ValueKind::Url)) {
      value.object({"url"});
      auto pattern = UrlPattern::parse(value.text("url"));
      if (!pattern) value.member("url").fail(pattern.error());
      return UrlEntry{std::move(*pattern)};
    }
    if (value.has("name") && accepts(ValueKind::Program)) {
      value.object({"name", "cmd", "args"});
      ProgramEntry program{value.text("name"), value.text("cmd")};
      if (program.name.empty() || program.cmd.empty())
        value.fail("a program needs a name and a cmd");
      const strict_json::Reader args = value.member("args");
      if (args.value() != true) args.fail("only \"args\": true is supported");
      return program;
    }
    value.fail("not a scope value this plug-in understands");
  }

  const std::vector<std::string>& namespaces_;
  AccessTables tables_;
};

}  // namespace

AccessTables build_access_tables(
    const std::vector<std::pair<std::string, std::string>>& capability_sources,
    const std::vector<std::string>& capability_order,
    const std::vector<std::string>& plugin_namespaces) {
  for (const auto& [identifier, text] : capability_sources) {
    if (std::find(capability_order.begin(), capability_order.end(), identifier) ==
        capability_order.end()) {
      throw strict_json::Error("capability \"" + identifier +
                               "\" is not listed in the security settings");
    }
  }
  CapabilityReader reader(plugin_namespaces);
  for (const std::string& identifier : capability_order) {
    auto source = std::find_if(capability_sources.begin(), capability_sources.end(),
                               [&](const auto& s) { return s.first == identifier; });
    if (source == capability_sources.end()) {
      throw strict_json::Error("capability \"" + identifier + "\" has no definition");
    }
    const std::string where = "capabilities/" + identifier + ".json";
    const kelvo::Json json = strict_json::parse(source->second, where);
    reader.read(strict_json::Reader(json, where), identifier);
  }
  return reader.take();
}

}  // namespace kelvo::app_config::detail
