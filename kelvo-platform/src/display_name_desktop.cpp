/*
 * Looks up names and values in desktop entry files, with the locale taken apart here instead of by
 * GLib. localized_desktop_name turns a locale into key suffixes, most specific first, and returns
 * the first name that is not empty. Files are read anew on each call.
 */
#include <cstdlib>

#include "kelvo/platform/desktop_entry_file.h"
#include "kelvo/platform/display_name.h"

namespace kelvo::platform {

namespace {

// Letters and digits only, so no bracket or separator can get into the key built from the part.
bool is_locale_part(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::string current_messages_locale() {
  // A variable that is set but empty counts as unset, and the next one is tried.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "en-US";
}

// For "de_DE.UTF-8@euro" the modifier "euro" is cut first, then the codeset, which leaves "de" and
// "DE". The keys are de_DE@euro, de_DE, de@euro and de.
std::vector<std::string> desktop_entry_locale_keys(std::string_view locale) {
  std::string_view modifier;
  if (const auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));
  const auto separator = locale.find_first_of("_-");
  const std::string_view lang = locale.substr(0, separator);
  const std::string_view country =
      separator == std::string_view::npos ? std::string_view{} : locale.substr(separator + 1);
  // "C" and "POSIX" name no language, so they give no keys, and neither does "C.UTF-8" once its
  // codeset is cut.
  if (!is_locale_part(lang) || lang == "C" || lang == "POSIX") return {};
  if (!country.empty() && !is_locale_part(country)) return {};
  if (!modifier.empty() && !is_locale_part(modifier)) return {};
  const std::string base(lang);
  std::vector<std::string> keys;
  if (!country.empty() && !modifier.empty())
    keys.push_back(base + "_" + std::string(country) + "@" + std::string(modifier));
  if (!country.empty()) keys.push_back(base + "_" + std::string(country));
  if (!modifier.empty()) keys.push_back(base + "@" + std::string(modifier));
  keys.push_back(base);
  return keys;
}

std::optional<std::string> localized_desktop_name(const std::filesystem::path& desktop_file,
                                                  std::string_view locale) {
  const auto keys = desktop_entry_locale_keys(locale);
  if (keys.empty()) return std::nullopt;
  const auto entry = DesktopEntryFile::read(desktop_file);
  if (!entry) return std::nullopt;
  for (const auto& key : keys) {
    // An empty translation is passed over in favour of a less specific key.
    auto name = entry->text(("Name[" + key + "]").c_str());
    if (name && !name->empty()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> desktop_entry_value(const std::filesystem::path& desktop_file,
                                               std::string_view key) {
  const auto entry = DesktopEntryFile::read(desktop_file);
  if (!entry) return std::nullopt;
  auto value = entry->text(std::string(key).c_str());
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace kelvo::platform
