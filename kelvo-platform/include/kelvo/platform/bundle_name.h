#pragma once
// The name under which the user sees an application bundle in their own
// language, from the bundle's localized metadata under Contents/Resources:
// the table InfoPlist.loctable, else <localization>.lproj/InfoPlist.strings,
// for each localization name the user's locale gives, most specific first.
// The bundle's own Info.plist and a Base localization are not consulted. A
// desktop entry's path is answered from its Name[...] keys instead
// (display_name.h). Reads files only; safe on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/json_fwd.h"

namespace kelvo::platform {

// In the messages locale of the environment (current_messages_locale).
std::optional<std::string> localized_bundle_name(const std::filesystem::path& bundle);
std::optional<std::string> localized_bundle_name_in_locale(const std::filesystem::path& bundle,
                                                           std::string_view locale_tag);

// CFBundleDisplayName, else CFBundleName: a string that is not empty once
// invisible marks and surrounding white space are removed.
std::optional<std::string> display_name_in(const kelvo::Json& keys);
// The name in the table's entry for `localization` when that is a dictionary.
std::optional<std::string> name_from_loctable(const kelvo::Json* table,
                                              std::string_view localization);
// The name in a strings file's top dictionary.
std::optional<std::string> name_from_info_plist_strings(const std::filesystem::path& file);

// Without U+200B, U+200E, U+200F, U+00AD and U+FEFF (joiners stay).
std::string strip_invisible_marks(std::string_view text);

}  // namespace kelvo::platform
