#include "kelvo/extension_discovery/validation.h"

#include <algorithm>
#include <set>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/dynamic_commands/validation.h"
#include "kelvo/runtimes/catalog.h"
#include "log_source.h"

namespace kelvo::extension_discovery {

namespace {

using namespace extension_manifest;

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool has_url_prefix(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}
bool has(const std::optional<std::vector<std::string>>& list, std::string_view name) {
  return list && std::find(list->begin(), list->end(), name) != list->end();
}

// ^[a-z0-9_-]{1,64}$
bool is_provider_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_' || c == '-';
  });
}

Violation fail(std::string message) { return message; }

// The wording of one provider list's messages (rows 1 to 9).
struct ProviderList {
  std::string_view key;
  std::string_view permission;
  std::string_view plural;  // "engines"
  std::string_view worker_note;
  std::string_view noun;  // "web search engine"
  bool checks_links;
};

constexpr ProviderList kWebSearch{"webSearchEngines",  "ai:web-search",
                                  "engines",           "search engines run in the headless worker",
                                  "web search engine", true};
constexpr ProviderList kWebReaders{"webReaders", "ai:web-reader",
                                   "readers",    "web readers run in the headless worker",
                                   "web reader", true};
constexpr ProviderList kAiProviders{"aiProviders", "ai:provider",
                                    "providers",   "inference providers run in the headless worker",
                                    "AI provider", true};
constexpr ProviderList kFileSearch{"fileSearchProviders",
                                   "files:search-provider",
                                   "providers",
                                   "remote search providers run in the headless worker",
                                   "file search provider",
                                   false};

template <class Entry>
Violation check_provider_list(const ExtensionManifest& m, const ProviderList& list,
                              const std::vector<Entry>& entries, bool no_worker,
                              const std::vector<std::optional<std::string>>& homepages,
                              const std::vector<std::optional<std::string>>& help_urls) {
  const std::string ext = "Extension '" + m.id + "'";
  const std::string key(list.key);
  if (entries.empty()) {
    return ext + " has empty `" + key + "` field; omit it if no " + std::string(list.plural) +
           " are declared.";
  }
  if (no_worker) {
    return ext + " declares `" + key + "` but has no non-empty `background.main` (" +
           std::string(list.worker_note) + ").";
  }
  if (!has(m.permissions, "network")) {
    return ext + " declares `" + key + "` but lacks the required 'network' permission.";
  }
  if (!has(m.permissions, list.permission)) {
    return ext + " declares `" + key + "` but lacks the required '" + std::string(list.permission) +
           "' permission.";
  }
  std::set<std::string, std::less<>> seen;
  const std::string noun(list.noun);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (!is_provider_id(entry.id)) {
      return ext + " " + noun + " id '" + entry.id + "' must match /^[a-z0-9_-]{1,64}$/.";
    }
    if (!seen.insert(entry.id).second) {
      return ext + " declares duplicate " + noun + " id '" + entry.id + "'.";
    }
    const std::string named = ext + " " + noun + " '" + entry.id + "'";
    if (is_blank(entry.name)) return named + " must have a non-empty name.";
    if (list.checks_links) {
      if (homepages[i] && !has_url_prefix(*homepages[i])) {
        return named + " homepage must start with http:// or https://.";
      }
      if (help_urls[i] && !has_url_prefix(*help_urls[i])) {
        return named + " API key help URL must start with http:// or https://.";
      }
    }
    if constexpr (std::is_same_v<Entry, ManifestAiProvider>) {
      if (entry.models) {
        std::set<std::string, std::less<>> model_ids;
        for (const auto& model : *entry.models) {
          if (is_blank(model.id)) return named + " has model with empty id.";
          if (!model_ids.insert(model.id).second) {
            return named + " declares duplicate model id '" + model.id + "'.";
          }
          if (is_blank(model.name)) {
            return named + " model '" + model.id + "' must have a non-empty name.";
          }
        }
      }
    }
  }
  return std::nullopt;
}

template <class Entry>
Violation check_providers(const ExtensionManifest& m, const ProviderList& list,
                          const std::optional<std::vector<Entry>>& entries, bool no_worker) {
  if (!entries) return std::nullopt;
  std::vector<std::optional<std::string>> homepages, help_urls;
  for (const auto& entry : *entries) {
    if constexpr (std::is_same_v<Entry, ManifestFileSearchProvider>) {
      homepages.emplace_back();
      help_urls.emplace_back();
    } else {
      homepages.push_back(entry.homepage);
      help_urls.push_back(entry.api_key_help_url);
    }
  }
  return check_provider_list(m, list, *entries, no_worker, homepages, help_urls);
}

Violation check_theme(const ExtensionManifest& m) {
  const std::string theme = "Theme extension '" + m.id + "'";
  if (!m.commands.empty()) {
    return theme + " must not declare commands (" + std::to_string(m.commands.size()) + " found).";
  }
  if (m.background) return theme + " must not declare a background bundle.";
  const std::pair<bool, std::string_view> lists[] = {
      {m.web_search_engines.has_value(), "webSearchEngines"},
      {m.web_readers.has_value(), "webReaders"},
      {m.ai_providers.has_value(), "aiProviders"},
      {m.file_search_providers.has_value(), "fileSearchProviders"}};
  for (const auto& [present, key] : lists) {
    if (present) return theme + " must not declare `" + std::string(key) + "`.";
  }
  return std::nullopt;
}

Violation check_extension(const ExtensionManifest& m) {
  const std::string ext = "Extension '" + m.id + "'";
  if (m.commands.empty() && !m.searchable.value_or(false) && !m.background) {
    return ext +
           " (type=\"extension\") has no commands, is not searchable, and declares no background "
           "bundle — it contributes nothing.";
  }
  bool background_command = false;
  for (const auto& command : m.commands) {
    const std::string mode = command.mode.value_or("view");
    const std::string named = "Command '" + command.id + "' in extension '" + m.id + "'";
    if (mode == "background") {
      if (command.component) {
        return named + " has mode=\"background\" and must not declare `component`.";
      }
      background_command = true;
    } else if (mode == "view") {
      if (!command.component || is_blank(*command.component)) {
        return named + " has mode=\"view\" but no non-empty `component` field.";
      }
    } else {
      return named + " has unsupported mode '" + mode +
             "'. Legal values: \"view\", \"background\".";
    }
    if (auto violation = validate_extension_command(command)) return named + ": " + *violation;
  }
  const bool no_worker = !m.background || is_blank(m.background->main);
  if (background_command && no_worker) {
    return ext +
           " declares at least one mode=\"background\" command but has no non-empty "
           "`background.main`.";
  }
  if (!background_command && m.background) {
    log_warn(kLogSource, ext +
                             " declares a background bundle but no mode=\"background\" commands; "
                             "the worker will still mount.");
  }
  if (m.runtimes) {
    for (const auto& name : *m.runtimes) {
      if (is_known_runtime(name)) continue;
      std::string known;
      for (const auto& k : known_names()) known += (known.empty() ? "" : ", ") + k;
      return ext + " declares unknown runtime '" + name + "'. Known runtimes: " + known + ".";
    }
  }
  if (m.walkthrough) {
    if (auto violation = validate_declarations(*m.walkthrough)) return ext + ": " + *violation;
  }
  if (m.onboarding) {
    auto command = std::find_if(m.commands.begin(), m.commands.end(),
                                [&](const auto& c) { return c.id == m.onboarding->command; });
    const std::string named = ext + ": onboarding.command '" + m.onboarding->command + "'";
    if (command == m.commands.end()) return named + " does not match any command id";
    const std::string mode = command->mode.value_or("view");
    if (mode != "view") return named + " must have mode \"view\", found \"" + mode + "\"";
  }
  if (auto v = check_providers(m, kWebSearch, m.web_search_engines, no_worker)) return v;
  if (auto v = check_providers(m, kWebReaders, m.web_readers, no_worker)) return v;
  if (auto v = check_providers(m, kAiProviders, m.ai_providers, no_worker)) return v;
  if (auto v = check_providers(m, kFileSearch, m.file_search_providers, no_worker)) return v;
  return std::nullopt;
}

bool is_action_id(std::string_view id) {
  if (id.empty() || !is_ascii_letter(id[0])) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-';
  });
}

bool is_preference_name(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

}  // namespace

Expected<void, AppError> validate_manifest(const ExtensionManifest& manifest) {
  const std::string type = manifest.type.value_or("extension");
  Violation violation;
  if (type == "theme") {
    violation = check_theme(manifest);
  } else if (type == "extension") {
    violation = check_extension(manifest);
  } else {
    violation = "Extension '" + manifest.id + "' has unsupported type '" + type +
                "'. Legal values: \"extension\", \"theme\".";
  }
  if (violation) return Unexpected(AppError::validation(*violation));
  return {};
}

Violation validate_extension_command(const ExtensionCommand& command) {
  const std::string named = "command '" + command.id + "': ";
  if (command.search_bar_accessory) {
    if (auto v = validate_search_bar_accessory(*command.search_bar_accessory)) return v;
    if (command.mode != "view") {
      return named + "searchBarAccessory is only valid on mode='view' commands";
    }
  }
  if (command.arguments) {
    if (auto v = dynamic_commands::validate_arguments(*command.arguments)) return named + *v;
  }
  if (command.require_any_of) {
    static const std::vector<CommandArgument> kNone;
    if (auto v = dynamic_commands::validate_require_any_of(
            *command.require_any_of, command.arguments ? *command.arguments : kNone)) {
      return named + *v;
    }
  }
  return std::nullopt;
}

Violation validate_search_bar_accessory(const SearchBarAccessory& accessory) {
  if (accessory.options.empty())
    return fail("searchBarAccessory.options must be a non-empty array");
  if (accessory.default_value &&
      !is_selectable_value(accessory.options, *accessory.default_value)) {
    return "searchBarAccessory.default '" + *accessory.default_value +
           "' is not present in options";
  }
  return std::nullopt;
}

Violation validate_preferences(const std::vector<PreferenceDeclaration>& preferences) {
  std::set<std::string, std::less<>> names;
  for (const auto& p : preferences) {
    if (p.name.empty()) return fail("Preference name cannot be empty");
    const std::string named = "Preference '" + p.name + "'";
    if (!is_preference_name(p.name)) {
      return "Preference name '" + p.name + "' must match /^[a-zA-Z_][a-zA-Z0-9_]*$/";
    }
    if (!names.insert(p.name).second) return "Duplicate preference name '" + p.name + "'";
    if (is_blank(p.title)) return named + " must have a title";
    const bool has_default = p.default_value && !p.default_value->is_null();
    switch (p.type) {
      case PreferenceType::Number:
        if (has_default && !p.default_value->is_number())
          return named + " default must be a number";
        break;
      case PreferenceType::Checkbox:
        if (has_default && !p.default_value->is_boolean()) {
          return named + " default must be a boolean";
        }
        break;
      case PreferenceType::Dropdown: {
        if (!p.data) return named + " of type 'dropdown' requires a 'data' field";
        if (p.data->empty()) return named + " dropdown data cannot be empty";
        if (!has_default) break;
        if (!p.default_value->is_string()) return named + " dropdown default must be a string";
        const auto& text = p.default_value->get_ref<const std::string&>();
        if (std::none_of(p.data->begin(), p.data->end(),
                         [&](const auto& option) { return option.value == text; })) {
          return named + " default '" + text + "' not in dropdown data";
        }
        break;
      }
      default:
        break;
    }
  }
  return std::nullopt;
}

Violation validate_actions(const std::vector<ManifestAction>& actions, std::string_view scope) {
  std::set<std::string, std::less<>> ids;
  const std::string in = " in " + std::string(scope) + " scope";
  for (const auto& action : actions) {
    if (action.id.empty()) return "Action" + in + " has empty id";
    if (!is_action_id(action.id)) {
      return "Action id '" + action.id + "'" + in + " must match /^[a-zA-Z][a-zA-Z0-9_-]*$/";
    }
    if (!ids.insert(action.id).second) return "Duplicate action id '" + action.id + "'" + in;
    if (is_blank(action.title))
      return "Action '" + action.id + "'" + in + " must have a non-empty title";
  }
  return std::nullopt;
}

Violation validate_actions_cross_scope(
    const std::vector<ManifestAction>& manifest_actions,
    const std::vector<std::vector<ManifestAction>>& command_actions) {
  if (manifest_actions.empty()) return std::nullopt;
  std::set<std::string, std::less<>> ids;
  for (const auto& action : manifest_actions) ids.insert(action.id);
  for (const auto& list : command_actions) {
    for (const auto& action : list) {
      if (ids.contains(action.id)) {
        return "Action id '" + action.id + "' declared at both extension and command level";
      }
    }
  }
  return std::nullopt;
}

Violation validate_declarations(const std::vector<WalkthroughTaskDecl>& tasks) {
  std::set<std::string, std::less<>> ids;
  for (const auto& task : tasks) {
    if (is_blank(task.id)) return std::string("a walkthrough task has an empty `id`");
    const bool id_ok = std::all_of(task.id.begin(), task.id.end(), [](char c) {
      return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_' || c == '.';
    });
    if (!id_ok) {
      return "walkthrough task id '" + task.id +
             "' may only contain letters, digits, '-', '_' and '.'";
    }
    if (is_blank(task.title)) return "walkthrough task '" + task.id + "' has an empty `title`";
    if (!ids.insert(task.id).second) return "duplicate walkthrough task id '" + task.id + "'";
    if (const auto* state = std::get_if<extension_manifest::StateRule>(&task.completion)) {
      if (is_blank(state->probe))
        return "walkthrough task '" + task.id + "' has an empty completion `probe`";
    } else if (const auto* target = extension_manifest::rule_target(task.completion)) {
      if (is_blank(*target))
        return "walkthrough task '" + task.id + "' has an empty completion `target`";
    }
  }
  return std::nullopt;
}

const std::vector<std::string>& known_names() {
  static const std::vector<std::string> kNames = runtimes::known_names();
  return kNames;
}

bool is_known_runtime(std::string_view name) { return runtimes::is_known_runtime(name); }

}  // namespace kelvo::extension_discovery
