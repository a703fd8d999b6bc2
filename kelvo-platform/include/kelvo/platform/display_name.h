#pragma once
// The name under which the user sees an application in their own language,
// from its desktop entry's localized "Name[...]" keys, matched as the Desktop
// Entry Specification matches a messages locale. The plain "Name" is not a
// localized name: without a matching key there is none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

// The messages locale: LC_ALL, else LC_MESSAGES, else LANG (the first that
// is set and not empty); "en-US" when none is.
std::string current_messages_locale();

// The keys to try for a POSIX locale "lang_COUNTRY.ENCODING@MODIFIER", in
// the specification's order: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang (those the locale has). "C", "POSIX" and text that is
// no locale give none. A "-" separator counts as "_".
std::vector<std::string> desktop_entry_locale_keys(std::string_view locale);

// The "Name[key]" of the [Desktop Entry] group for the first of the keys
// that has a value, escapes resolved. Nothing when DesktopEntryFile reads no
// entry from the file or no key has a value.
std::optional<std::string> localized_desktop_name(const std::filesystem::path& desktop_file,
                                                  std::string_view locale);

// The value of the plain `key` (no locale) of the [Desktop Entry] group,
// escapes resolved; nothing as above or when the key is absent or empty.
std::optional<std::string> desktop_entry_value(const std::filesystem::path& desktop_file,
                                               std::string_view key);

}  // namespace kelvo::platform
