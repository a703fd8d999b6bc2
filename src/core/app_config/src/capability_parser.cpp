/*
 * Turns the capability definitions into the rows that say which windows may call which command,
 * and into the scopes that narrow those calls. The sources are first matched against the
 * configured order, then one reader goes through them in that order and collects everything in a
 * single set of tables, which is moved out at the end. Each permission entry is told apart by its
 * shape, and its command or plug-in is checked before its scope values are parsed. The first fault
 * throws, so no partly built tables reach the caller.
 */
#include "capability_parser.h"

#include <algorithm>
#include <cctype>

#include "config_error.h"
#include "kelvo/app_config/access_authority.h"
#include "kelvo/base/json.h"

namespace kelvo::app_config::detail {
namespace {

// The forms a scope value can take; a plug-in's list of these decides which members read_value
// will look at.
enum class ValueKind { Path, Url, Program };

// Which kinds of scope value each scoped plug-in understands.
std::vector<ValueKind> value_kinds_of(std::string_view plugin) {
  if (plugin == "fs") return {ValueKind::Path};
  if (plugin == "opener") return {ValueKind::Path, ValueKind::Url};
  if (plugin == "http") return {ValueKind::Url};
  if (plugin == "shell") return {ValueKind::Program};
  // An empty list means the plug-in takes no scope, which read_scope reports as an error. Commands
  // of such a plug-in can still be granted by a plain string entry.
  return {};
}

bool wire_name_char(char c, bool command_part) {
  // The cast is needed because the cctype functions are undefined for negative char values, which
  // bytes above 127 can be.
  const auto u = static_cast<unsigned char>(c);
  return std::islower(u) || std::isdigit(u) || c == (command_part ? '_' : '-');
}

// A capability file; its entries and their scope values take one of several
// forms, each read by its own description once its shape says which.
struct CapabilityDocument {
  // Repeats the name the capability is listed under; read() refuses the file when the two differ.
  std::string identifier;
  // Declared so that the strict reading accepts the member; nothing is built from it.
  std::optional<kelvo::Json> description;
  std::vector<std::string> windows;
  // Kept as raw JSON because an entry may be a string or one of two object forms, which read_entry
  // tells apart.
  std::vector<kelvo::Json> permissions;
};
KELVO_FIELDS(CapabilityDocument, identifier, description, windows, permissions);

struct GlobalScopeEntry {
  std::string global_scope;
  std::optional<std::vector<kelvo::Json>> allow, deny;
};
KELVO_FIELDS(GlobalScopeEntry, global_scope, allow, deny);

struct ScopedCommandEntry {
  std::string command;
  std::optional<std::vector<kelvo::Json>> allow, deny;
};
KELVO_FIELDS(ScopedCommandEntry, command, allow, deny);

struct PathValue {
  std::string path;
};
KELVO_FIELDS(PathValue, path);

struct UrlValue {
  std::string url;
};
KELVO_FIELDS(UrlValue, url);

struct ProgramValue {
  std::string name;
  std::string cmd;
  kelvo::Json args;
};
KELVO_FIELDS(ProgramValue, name, cmd, args);

bool has(const kelvo::Json& value, std::string_view key) {
  return value.is_object() && value.contains(key);
}

// Collects the entries of successive capabilities into one set of tables, so scope numbers run on
// and global scopes merge from one file to the next. It keeps only a reference to the namespaces,
// which must outlive it.
class CapabilityReader {
 public:
  explicit CapabilityReader(const std::vector<std::string>& namespaces) : namespaces_(namespaces) {}

  void read(std::string_view text, const std::string& where, std::string_view identifier) {
    const auto capability = read_config<CapabilityDocument>(text, where);
    if (capability.identifier != identifier) {
      fail_at(member_path(where, "identifier"),
              "does not match the capability \"" + std::string(identifier) + "\"");
    }
    const std::string windows_at = member_path(where, "windows");
    if (capability.windows.empty()) fail_at(windows_at, "a capability needs at least one window");
    for (const std::string& label : capability.windows) {
      if (label.empty()) fail_at(windows_at, "a window label must not be empty");
    }
    const std::string permissions_at = member_path(where, "permissions");
    for (std::size_t i = 0; i < capability.permissions.size(); ++i) {
      read_entry(capability.permissions[i], element_path(permissions_at, i), capability.windows);
    }
  }

  // Leaves the reader's tables moved-from, so this has to be the last call on it.
  AccessTables take() { return std::move(tables_); }

 private:
  void read_entry(const kelvo::Json& entry, const std::string& where,
                  const std::vector<std::string>& windows) {
    if (entry.is_string()) {
      const std::string command = entry.get<std::string>();
      check_command(where, command);
      // No scope number is stored for a plain grant. Rows are appended, so a command granted by
      // several capabilities keeps one row for each grant.
      tables_.rows[command].push_back({windows, std::nullopt});
      return;
    }
    // This test comes before the one for "command", so an object holding both keys is read as a
    // global scope.
    if (has(entry, "globalScope")) {
      const auto global = read_config_value<GlobalScopeEntry>(entry, where);
      check_plugin(member_path(where, "globalScope"), global.global_scope);
      // The subscript creates the scope on first use and finds it again later, so several entries
      // for one plug-in add up. The windows of the capability play no part here.
      Scope& scope = tables_.scopes.global_scopes[global.global_scope];
      read_scope(global.allow, global.deny, where, global.global_scope, scope);
      return;
    }
    if (has(entry, "command")) {
      const auto scoped = read_config_value<ScopedCommandEntry>(entry, where);
      check_command(member_path(where, "command"), scoped.command);
      // The number is fixed before the subscript below adds the scope: with two scopes present the
      // new one gets 3. The count starts at 1.
      const CommandScopeId id = tables_.scopes.command_scopes.size() + 1;
      read_scope(scoped.allow, scoped.deny, where, plugin_of(scoped.command),
                 tables_.scopes.command_scopes[id]);
      tables_.rows[scoped.command].push_back({windows, id});
      return;
    }
    fail_at(where, "expected a command name, a scoped command or a global scope");
  }

  void check_command(std::string_view where, std::string_view command) const {
    const std::string_view plugin = plugin_of(command);
    // For "plugin:deep-link|get_current" the prefix has 7 characters, the plug-in 9 and the bar 1,
    // so the command name starts at 17. An empty plug-in name gives an empty command name, and the
    // check below then refuses both.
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
      fail_at(where, "\"" + std::string(command) +
                         "\" is not a plug-in command name (plugin:<plugin>|<command>)");
#pragma GCC diagnostic pop
    }
    check_plugin(where, plugin);
  }

  void check_plugin(std::string_view where, std::string_view plugin) const {
    // A configured namespace may be written with or without the "core:" prefix, so the plug-in
    // "fs" is known through either "fs" or "core:fs".
    const std::string core = "core:" + std::string(plugin);
    const bool known =
        std::any_of(namespaces_.begin(), namespaces_.end(),
                    [&](const std::string& ns) { return ns == plugin || ns == core; });
    if (!known) fail_at(where, "no plug-in \"" + std::string(plugin) + "\" publishes permissions");
  }

  void read_scope(const std::optional<std::vector<kelvo::Json>>& allow,
                  const std::optional<std::vector<kelvo::Json>>& deny, const std::string& where,
                  std::string_view plugin, Scope& scope) const {
    const std::vector<ValueKind> kinds = value_kinds_of(plugin);
    if (kinds.empty()) fail_at(where, "the plug-in \"" + std::string(plugin) + "\" takes no scope");
    // A list that is present but empty satisfies this check; only leaving out both is refused.
    if (!allow && !deny) fail_at(where, "a scope needs an allow or a deny list");
    // One loop serves both lists, with the key kept beside them so that a fault names its exact
    // place, such as permissions[2].deny[0].
    for (auto [key, values, list] :
         {std::tuple{"allow", &allow, &scope.allow}, {"deny", &deny, &scope.deny}}) {
      if (!*values) continue;
      for (std::size_t i = 0; i < (*values)->size(); ++i) {
        list->push_back(read_value((**values)[i], element_path(member_path(where, key), i), kinds));
      }
    }
  }

  // Picks the form by the member that is present, but only among the kinds the plug-in takes:
  // {"url": ...} is read for opener and falls through to the final error for fs. The value is then
  // read strictly as that one form.
  static ScopeValue read_value(const kelvo::Json& value, const std::string& where,
                               const std::vector<ValueKind>& kinds) {
    auto accepts = [&](ValueKind kind) {
      return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    if (has(value, "path") && accepts(ValueKind::Path)) {
      auto glob = PathGlob::parse(read_config_value<PathValue>(value, where).path);
      if (!glob) fail_at(member_path(where, "path"), glob.error());
      return PathEntry{std::move(*glob)};
    }
    if (has(value, "url") && accepts(ValueKind::Url)) {
      auto pattern = UrlPattern::parse(read_config_value<UrlValue>(value, where).url);
      if (!pattern) fail_at(member_path(where, "url"), pattern.error());
      return UrlEntry{std::move(*pattern)};
    }
    if (has(value, "name") && accepts(ValueKind::Program)) {
      const auto written = read_config_value<ProgramValue>(value, where);
      ProgramEntry program{written.name, written.cmd};
      if (program.name.empty() || program.cmd.empty())
        fail_at(where, "a program needs a name and a cmd");
      // args is held as JSON so that false or a list gets this message instead of a type error.
      if (written.args != true)
        fail_at(member_path(where, "args"), "only \"args\": true is supported");
      return program;
    }
    fail_at(where, "not a scope value this plug-in understands");
  }

  const std::vector<std::string>& namespaces_;
  AccessTables tables_;
};

}  // namespace

AccessTables build_access_tables(
    const std::vector<std::pair<std::string, std::string>>& capability_sources,
    const std::vector<std::string>& capability_order,
    const std::vector<std::string>& plugin_namespaces) {
  // The list and the sources must agree both ways. This pass refuses a source that is not listed;
  // the loop below refuses a listed name without a source.
  for (const auto& [identifier, text] : capability_sources) {
    if (std::find(capability_order.begin(), capability_order.end(), identifier) ==
        capability_order.end()) {
      throw ConfigError("capability \"" + identifier + "\" is not listed in the security settings");
    }
  }
  CapabilityReader reader(plugin_namespaces);
  for (const std::string& identifier : capability_order) {
    auto source = std::find_if(capability_sources.begin(), capability_sources.end(),
                               [&](const auto& s) { return s.first == identifier; });
    if (source == capability_sources.end()) {
      throw ConfigError("capability \"" + identifier + "\" has no definition");
    }
    // Serves only as the start of the place named in error messages.
    const std::string where = "capabilities/" + identifier + ".json";
    reader.read(source->second, where, identifier);
  }
  return reader.take();
}

}  // namespace kelvo::app_config::detail
