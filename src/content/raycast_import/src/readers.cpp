#include "kelvo/base/json.h"
#include "layers.h"
#include "translation.h"

namespace kelvo::raycast_import {
namespace {

constexpr std::string_view kLinkIcon = "\U0001F517";

// "A or B": the first member when it exists, whatever its value, else the second.
const kelvo::Json* either(const kelvo::Json& value, const char* first, const char* second) {
  const kelvo::Json* found = member(value, first);
  return found != nullptr ? found : member(value, second);
}

std::optional<std::string> text_of(const kelvo::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The array at "/outer/inner" when there is one.
const kelvo::Json* array_at(const kelvo::Json& value, const char* outer, const char* inner) {
  const kelvo::Json* parent = member(value, outer);
  const kelvo::Json* found = parent != nullptr ? member(*parent, inner) : nullptr;
  return found != nullptr && found->is_array() ? found : nullptr;
}

// The array at "/outer/inner", else the top-level member `inner` when it is an array.
const kelvo::Json* list_of(const kelvo::Json& value, const char* outer, const char* inner) {
  if (const kelvo::Json* nested = array_at(value, outer, inner)) return nested;
  const kelvo::Json* top = member(value, inner);
  return top != nullptr && top->is_array() ? top : nullptr;
}

bool pinned_of(const kelvo::Json* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return false;
}

std::optional<double> created_at_of(const kelvo::Json* value) {
  const auto text = text_of(value);
  return text ? rfc3339_millis(*text) : std::nullopt;
}

struct SnippetKeys {
  const char* name_first;
  const char* name_second;  // nullptr: the name has one key
  const char* keyword_first;
  const char* keyword_second;
};

void read_snippets(const kelvo::Json* list, const SnippetKeys& keys, ImportBundle& bundle) {
  if (list == nullptr) return;
  for (const kelvo::Json& element : *list) {
    const auto name =
        text_of(keys.name_second != nullptr ? either(element, keys.name_first, keys.name_second)
                                            : member(element, keys.name_first));
    // The text is read in place: it is most of an export's bytes.
    const kelvo::Json* text = member(element, "text");
    if (!name || text == nullptr || !text->is_string()) continue;
    ImportSnippet snippet;
    snippet.name = *name;
    snippet.keyword = text_of(keys.keyword_second != nullptr
                                  ? either(element, keys.keyword_first, keys.keyword_second)
                                  : member(element, keys.keyword_first));
    snippet.expansion = translate_placeholders(text->get_ref<const std::string&>());
    snippet.pinned = pinned_of(member(element, "pinned"));
    snippet.created_at = created_at_of(member(element, "createdAt"));
    bundle.snippets.push_back(std::move(snippet));
  }
}

ImportPortal portal(std::string name, const std::string& link, std::optional<std::string> id) {
  return {std::move(id), std::move(name), translate_placeholders(link), std::string(kLinkIcon)};
}

void read_command(const kelvo::Json& command, ImportBundle& bundle) {
  const std::string id = text_of(member(command, "id")).value_or("");
  if (const kelvo::Json* hotkey = either(command, "macosHotkey", "windowsHotkey")) {
    auto target = shortcut_target_from_command_id(id);
    auto shortcut = convert_hotkey(*hotkey);
    if (target && shortcut)
      bundle.shortcuts.push_back({std::move(*target), std::move(*shortcut)});
    else
      ++bundle.skipped.hotkeys;
  }
  if (const auto alias_text = text_of(member(command, "alias"))) {
    auto target = shortcut_target_from_command_id(id);
    auto alias = normalize_alias(*alias_text);
    if (target && alias)
      bundle.aliases.push_back({std::move(*target), std::move(*alias)});
    else
      ++bundle.skipped.aliases;
  }
}

}  // namespace

Expected<ImportBundle, AppError> bundle_from_x_categories(const kelvo::Json& value) {
  if (!value.is_object())
    return Unexpected(AppError::validation("Invalid rayconfig categories: expected JSON object"));
  ImportBundle bundle;
  bundle.source = SourceFormat::RayconfigX;
  read_snippets(list_of(value, "snippets", "snippets"), {"title", "name", "keyword", "alias"},
                bundle);
  if (const kelvo::Json* quicklinks = list_of(value, "quicklinks", "quicklinks"))
    for (const kelvo::Json& element : *quicklinks) {
      const auto name = text_of(member(element, "name"));
      const auto link = text_of(either(element, "link", "url"));
      if (!name || !link) continue;
      bundle.portals.push_back(portal(*name, *link, text_of(either(element, "id", "uuid"))));
    }
  if (const kelvo::Json* commands = list_of(value, "settings", "commands"))
    for (const kelvo::Json& command : *commands) read_command(command, bundle);
  return bundle;
}

ImportBundle parse_classic(const kelvo::Json& value) {
  ImportBundle bundle;
  bundle.source = SourceFormat::RayconfigClassic;
  read_snippets(array_at(value, "builtin_package_snippets", "snippets"),
                {"name", nullptr, "alias", nullptr}, bundle);
  if (const kelvo::Json* quicklinks = array_at(value, "builtin_package_quicklinks", "quicklinks"))
    for (const kelvo::Json& element : *quicklinks) {
      const auto name = text_of(member(element, "name"));
      const auto link = text_of(member(element, "url"));
      if (!name || !link) continue;
      bundle.portals.push_back(portal(*name, *link, text_of(member(element, "uuid"))));
    }
  return bundle;
}

ImportBundle plain_snippets(const kelvo::Json& array) {
  ImportBundle bundle;
  bundle.source = SourceFormat::SnippetsJson;
  for (const kelvo::Json& element : array) {
    const auto name = text_of(member(element, "name"));
    // The text is read in place: it is most of an export's bytes.
    const kelvo::Json* text = member(element, "text");
    if (!name || text == nullptr || !text->is_string()) continue;
    bundle.snippets.push_back({*name,
                               text_of(member(element, "keyword")),
                               translate_placeholders(text->get_ref<const std::string&>()),
                               false,
                               {}});
  }
  return bundle;
}

ImportBundle plain_quicklinks(const kelvo::Json& array) {
  ImportBundle bundle;
  bundle.source = SourceFormat::QuicklinksJson;
  for (const kelvo::Json& element : array) {
    const auto name = text_of(member(element, "name"));
    const auto link = text_of(member(element, "link"));
    if (!name || !link) continue;
    bundle.portals.push_back(portal(*name, *link, std::nullopt));
  }
  return bundle;
}

}  // namespace kelvo::raycast_import
