// "theme.json" of a theme extension: CSS variables and font faces.

#include <array>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/small_file.h"
#include "kelvo/extension_discovery/validation.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_lifecycle {

namespace {

struct Refusal {
  std::string message;
};

const kelvo::Json& expect(const kelvo::Json& value, bool ok, std::string_view expected) {
  if (!ok) throw Refusal{invalid_type(describe_json_value(value), expected)};
  return value;
}

// The written form, read strictly: "variables" an object of strings, fonts
// with "family" and "src"; null is refused for them; other keys ignored.
kelvo::Json read_theme(const kelvo::Json& document) {
  expect(document, document.is_object(), "struct ThemeDefinition");
  auto variables = document.find("variables");
  if (variables == document.end()) throw Refusal{"missing field `variables`"};
  expect(*variables, variables->is_object(), "a map");
  kelvo::Json out;
  out["variables"] = kelvo::Json::object();
  for (const auto& [name, value] : variables->items()) {
    out["variables"][name] = expect(value, value.is_string(), "a string");
  }
  out["fonts"] = kelvo::Json::array();
  if (auto fonts = document.find("fonts"); fonts != document.end()) {
    expect(*fonts, fonts->is_array(), "a sequence");
    for (const auto& font : *fonts) {
      expect(font, font.is_object(), "struct ThemeFontEntry");
      kelvo::Json entry;
      for (const char* key : {"family", "weight", "style", "src"}) {
        const bool required = std::string_view(key) == "family" || std::string_view(key) == "src";
        auto it = font.find(key);
        if (it == font.end()) {
          if (required) throw Refusal{"missing field `" + std::string(key) + "`"};
          entry[key] = nullptr;
          continue;
        }
        expect(*it, it->is_string() || (!required && it->is_null()), "a string");
        entry[key] = *it;
      }
      out["fonts"].push_back(std::move(entry));
    }
  }
  return kelvo::Json(out);
}

}  // namespace

Expected<kelvo::Json, AppError> get_theme_definition(const host::ManagedState& app,
                                                     const std::string& extension_id) {
  // The id names a folder below: refuse anything that could leave it.
  if (auto valid = extension_discovery::validate_extension_id(extension_id); !valid) {
    return Unexpected(std::move(valid).error());
  }
  auto registry = app.try_get<ExtensionRegistryState>();
  auto directories = app.try_get<ExtensionDirectories>();
  if (!directories) return Unexpected(AppError::other("the extension registry is not installed"));
  std::filesystem::path folder;
  std::error_code error;
  if (RecordPtr record = registry ? registry->get(extension_id) : nullptr) {
    folder = record->path;
    if (!std::filesystem::exists(folder, error)) {
      return Unexpected(
          AppError::not_found("Extension directory not found on disk: \"" + record->path + "\""));
    }
  } else {
    folder = directories->app_data_dir() / "extensions" / extension_id;
    if (!std::filesystem::exists(folder, error)) {
      return Unexpected(AppError::not_found("Extension '" + extension_id +
                                            "' not found in registry or app-data dir."));
    }
  }
  const auto text = read_small_file(folder / "theme.json");
  if (!text)
    return Unexpected(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
  // The repeated-key check is the strict reader's; a theme keeps the last value.
  auto document = kelvo::parse_json_or_discarded(*text);
  if (document.is_discarded()) return Unexpected(AppError::json("theme.json is not valid JSON"));
  try {
    return read_theme(document);
  } catch (const Refusal& refusal) {
    return Unexpected(AppError::json(refusal.message));
  }
}

}  // namespace kelvo::extension_lifecycle
