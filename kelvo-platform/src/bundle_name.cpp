/*
 * Finds the name to show for an application in a given locale. Desktop entry files go to
 * localized_desktop_name; for other paths the locale's candidate localizations are tried in order
 * against the bundle's metadata. Names lose invisible marks and surrounding white space, and one
 * with nothing left counts as absent, so the search goes on. Metadata that cannot be read also
 * counts as absent, and the result is then nullopt.
 */
#include "kelvo/platform/bundle_name.h"

#include <array>

#include "kelvo/base/json.h"
#include "kelvo/base/parsed_locale.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/platform/display_name.h"
#include "property_list.h"

namespace kelvo::platform {

namespace fs = std::filesystem;

namespace {

constexpr SmallFileLimits kMetadataLimits{.regular_only = true, .max_bytes = std::size_t{4} << 20};

// In UTF-8: zero width space, left-to-right and right-to-left marks, soft
// hyphen, zero width no-break space.
constexpr std::array<std::string_view, 5> kInvisibleMarks = {
    "\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xC2\xAD", "\xEF\xBB\xBF"};

// A file that cannot be read, does not parse or has no dictionary at its top gives nullopt, so
// callers can look up keys without checking the type again.
std::optional<kelvo::Json> read_dictionary(const fs::path& file) {
  const auto bytes = read_small_file(file, kMetadataLimits);
  if (!bytes) return std::nullopt;
  auto plist = parse_property_list(*bytes);
  if (!plist || !plist->is_object()) return std::nullopt;
  return plist;
}

std::optional<std::string> cleaned_name(const kelvo::Json& keys, const char* key) {
  const auto it = keys.find(key);
  if (it == keys.end() || !it->is_string()) return std::nullopt;
  // Marks go before trimming because one at the edge would shield the spaces behind it. The
  // trimmed view points into this string, which must live until lossy has read it.
  const std::string stripped = strip_invisible_marks(it->get_ref<const std::string&>());
  const std::string_view trimmed = utf8::trim_white_space(stripped);
  if (trimmed.empty()) return std::nullopt;
  return utf8::lossy(trimmed);
}

bool is_desktop_entry(const fs::path& path) {
  std::error_code error;
  return path.extension() == ".desktop" && fs::is_regular_file(path, error);
}

}  // namespace

std::string strip_invisible_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool mark = false;
    for (const auto invisible : kInvisibleMarks) {
      // Near the end substr returns a shorter piece, which simply does not match.
      if (text.substr(at, invisible.size()) == invisible) {
        at += invisible.size();
        mark = true;
        break;
      }
    }
    if (!mark) out.push_back(text[at++]);
  }
  return out;
}

// A display name that is blank after cleaning falls through to CFBundleName.
std::optional<std::string> display_name_in(const kelvo::Json& keys) {
  if (!keys.is_object()) return std::nullopt;
  if (auto name = cleaned_name(keys, "CFBundleDisplayName")) return name;
  return cleaned_name(keys, "CFBundleName");
}

std::optional<std::string> name_from_loctable(const kelvo::Json* table,
                                              std::string_view localization) {
  if (!table || !table->is_object()) return std::nullopt;
  const auto it = table->find(localization);
  if (it == table->end() || !it->is_object()) return std::nullopt;
  return display_name_in(*it);
}

std::optional<std::string> name_from_info_plist_strings(const fs::path& file) {
  const auto keys = read_dictionary(file);
  if (!keys) return std::nullopt;
  return display_name_in(*keys);
}

std::optional<std::string> localized_bundle_name_in_locale(const fs::path& bundle,
                                                           std::string_view locale_tag) {
  if (is_desktop_entry(bundle)) return localized_desktop_name(bundle, locale_tag);
  const auto locale = locale::ParsedLocale::parse(locale_tag);
  if (!locale) return std::nullopt;
  const fs::path resources = bundle / "Contents" / "Resources";
  // The loctable is read once and serves all candidates.
  const auto table = read_dictionary(resources / "InfoPlist.loctable");
  // Candidate order outranks file kind: a strings file for the first candidate wins over a
  // loctable entry for the second.
  for (const auto& localization : locale->macos_bundle_candidates()) {
    if (auto name = name_from_loctable(table ? &*table : nullptr, localization)) return name;
    if (auto name = name_from_info_plist_strings(resources / (localization + ".lproj") /
                                                 "InfoPlist.strings"))
      return name;
  }
  return std::nullopt;
}

std::optional<std::string> localized_bundle_name(const fs::path& bundle) {
  return localized_bundle_name_in_locale(bundle, current_messages_locale());
}

}  // namespace kelvo::platform
