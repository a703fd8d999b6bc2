/*
 * Decides whether an unpacked package may be installed, without changing anything on disk.
 * validate_package_structure checks the manifest fields first and then branches on the type:
 * themes go to validate_theme_json and its font checks, extensions to the view page and background
 * entry checks. The host id, the version conflict, the picked file's path and the platform are
 * separate checks, because the two installs call them at different points. Failures come back as
 * values whose messages name the offending input.
 */
#include "kelvo/extension_installer/package_checks.h"

#include <unicode/uchar.h>

#include "kelvo/base/debug_form.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_discovery/compatibility.h"
#include "kelvo/extension_discovery/discovery.h"
#include "kelvo/extension_discovery/validation.h"
#include "kelvo/extension_installer/versions.h"

namespace kelvo::extension_installer {

namespace {

namespace fs = std::filesystem;
using extension_manifest::ExtensionManifest;

std::string_view trim(std::string_view text) { return utf8::trim_white_space(text); }

Unexpected<AppError> invalid(std::string message) {
  return Unexpected(AppError::validation(std::move(message)));
}

bool something_at(const fs::path& path) {
  // Looks at the entry itself without following a link. A status that cannot be read counts as
  // absent.
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

bool has_view_command(const ExtensionManifest& manifest) {
  // A command without a mode counts as a view command. A manifest with no commands needs no view
  // page.
  for (const auto& command : manifest.commands)
    if (!command.mode || *command.mode == "view") return true;
  return false;
}

bool valid_relative_path(std::string_view main) {
  if (main.empty() || main.front() == '/') return false;
  // Backslashes and colons are refused anywhere, which rules out drive prefixes such as "C:" and
  // leaves "/" as the one separator.
  if (main.find('\\') != std::string_view::npos || main.find(':') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    const auto slash = main.find('/', start);
    // Tests one component per round. "dist/bg.js" gives "dist" and then "bg.js", and passes;
    // "dist/" and "a//b" each give an empty piece and fail.
    const auto piece = main.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Letters and numbers of any script, spaces and hyphens.
bool plain_family(std::string_view family) {
  for (std::size_t at = 0; at < family.size();) {
    // Steps by whole code points, since a letter outside ASCII takes several bytes. Malformed
    // UTF-8 is refused.
    const auto decoded = utf8::decode(family, at);
    if (!decoded) return false;
    at += decoded->length;
    const auto c = static_cast<UChar32>(decoded->value);
    if (c == ' ' || c == '-') continue;
    const auto type = u_charType(c);
    // Digits are not alphabetic to ICU, so they are admitted by category: the 2 in "Sans 2" passes
    // here, while "_" passes neither test.
    const bool numeric =
        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && !numeric) return false;
  }
  return true;
}

// After the last "." of the last component; none for "name" or ".woff2".
std::string font_extension(std::string_view src) {
  // Only the last component counts, so the dot in "v1.0/font" is not taken for an extension.
  const auto slash = src.find_last_of('/');
  const auto name = slash == std::string_view::npos ? src : src.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

Expected<void, AppError> check_font(const fs::path& package_dir, const std::string& family,
                                    const std::string& src) {
  // plain_family would refuse these characters as well; testing them first gives the more specific
  // message.
  if (family.find_first_of(";{}") != std::string::npos ||
      family.find("url(") != std::string::npos || family.find('@') != std::string::npos)
    return invalid("Invalid font family name '" + family + "': contains forbidden characters");
  if (!plain_family(family))
    return invalid("Invalid font family name '" + family +
                   "': only alphanumeric, spaces, and hyphens allowed");
  // Refuses two dots in a row anywhere, even inside a name such as "a..b.ttf".
  if (src.find("..") != std::string::npos)
    return invalid("Font src '" + src + "' contains path traversal");
  const auto extension = font_extension(src);
  // Compared in lower case only, so "Font.TTF" is refused.
  if (extension != "woff2" && extension != "ttf" && extension != "otf")
    return invalid("Invalid font extension '." + extension + "' in '" + src +
                   "' \xE2\x80\x94 allowed: .woff2, .ttf, .otf");
  const auto joined = package_dir / src;
  if (!something_at(joined)) return invalid("Font file not found: " + debug_path(joined));
  return {};
}

}  // namespace

Expected<void, AppError> validate_theme_json(const fs::path& package_dir) {
  const auto text = read_small_file(package_dir / "theme.json");
  // Any failure to read the file is reported as a missing file.
  if (!text)
    return Unexpected(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
  auto document = kelvo::parse_json_or_discarded(*text);
  if (document.is_discarded()) return Unexpected(AppError::json("theme.json is not valid JSON"));
  if (!document.is_object()) return Unexpected(AppError::json("theme.json is not an object"));
  auto fonts = document.find("fonts");
  // Fonts are optional: a theme that leaves them out or sets them to null is complete.
  if (fonts == document.end() || fonts->is_null()) return {};
  if (!fonts->is_array()) return Unexpected(AppError::json("\"fonts\" is not a list"));
  for (const auto& font : *fonts) {
    // Presence and type are tested before check_font, which takes both values as strings. The
    // first bad font ends the loop with its error.
    if (!font.is_object() || !font.contains("family") || !font.contains("src") ||
        !font["family"].is_string() || !font["src"].is_string())
      return Unexpected(AppError::json("a font needs the strings \"family\" and \"src\""));
    if (auto checked = check_font(package_dir, font["family"], font["src"]); !checked)
      return checked;
  }
  return {};
}

Expected<void, AppError> validate_package_structure(const fs::path& package_dir,
                                                    const ExtensionManifest& manifest) {
  // Trimmed for the test, so a field of nothing but white space counts as missing.
  if (trim(manifest.id).empty()) return invalid("Extension manifest missing 'id'");
  if (trim(manifest.name).empty()) return invalid("Extension manifest missing 'name'");
  if (trim(manifest.version).empty()) return invalid("Extension manifest missing 'version'");
  if (auto valid = extension_discovery::validate_extension_id(manifest.id); !valid) return valid;
  // A manifest without a type is an extension. Themes return on the next line, so the view and
  // background rules never apply to them.
  const std::string type = manifest.type.value_or("extension");
  if (type == "theme") return validate_theme_json(package_dir);
  if (type != "extension")
    return invalid("Unknown extension type '" + type + "' (expected: theme or extension)");
  // Either place is enough, and the page is required only if some command opens a view.
  if (has_view_command(manifest) && !something_at(package_dir / "view.html") &&
      !something_at(package_dir / "dist" / "view.html"))
    return invalid("Extension package must include view.html at the root or dist/ directory");
  if (manifest.background) {
    const auto& main = manifest.background->main;
    // The trimmed path is what gets checked and resolved, while the messages quote the manifest's
    // own text.
    const auto trimmed = std::string(trim(main));
    if (!valid_relative_path(trimmed))
      return invalid("Extension background.main '" + main + "' is not a valid relative path");
    // A well-formed path is not enough: the entry must also resolve to something in this package.
    if (!extension_discovery::resolve_entry_for_layout(package_dir, trimmed))
      return invalid("Extension package with background.main must include '" + main +
                     "' in the package");
  }
  return {};
}

Expected<void, AppError> refuse_host_id(std::string_view extension_id) {
  // An exact comparison with the one reserved id. Each install calls this before it takes the
  // lock.
  if (extension_id == extension_discovery::kReservedExtensionId)
    return invalid("Extension ID '" + std::string(extension_id) +
                   "' is reserved for the application itself");
  return {};
}

VersionConflict check_version_conflict(const std::optional<std::string>& installed,
                                       const std::string& candidate) {
  if (!installed) return VersionConflict::NothingInstalled;
  // Both versions must be strict before they are compared. compare_versions ranks unparsable text
  // below a parsed version, so an unreadable installed version would otherwise make any valid
  // candidate look like an upgrade.
  if (strict_version_error(*installed) || strict_version_error(candidate))
    return VersionConflict::Refused;
  // Only a strictly higher version is an upgrade; an equal one is refused.
  return compare_versions(candidate, *installed) > 0 ? VersionConflict::Upgrade
                                                     : VersionConflict::Refused;
}

Expected<void, AppError> validate_file_path(const fs::path& path) {
  std::error_code error;
  // Follows links, so a link to an existing file passes and a dangling one is reported as not
  // found.
  if (!fs::exists(fs::status(path, error)))
    return Unexpected(AppError::not_found("File not found: " + debug_path(path)));
  const auto name = path.filename().string();
  const auto dot = name.rfind('.');
  // The last dot decides, so "my.pack.kelvo" passes. A file named just ".kelvo" has no extension
  // and fails, as does ".KELVO" in capitals.
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "kelvo")
    return invalid("File must have .kelvo extension");
  return {};
}

std::string PlatformRefusal::supported_text(std::string_view when_empty) const {
  if (supported.empty()) return std::string(when_empty);
  std::string out;
  // The separator goes before each entry but the first, so "a" and "b" give "a, b".
  for (const auto& platform : supported) out += (out.empty() ? "" : ", ") + platform;
  return out;
}

std::optional<PlatformRefusal> platform_refusal(const ExtensionManifest& manifest) {
  using Status = extension_discovery::CompatibilityStatus::Status;
  auto status = extension_discovery::validate_compatibility(manifest);
  // Only an unsupported platform is a refusal here; other compatibility results do not stop an
  // install.
  if (status.status != Status::PlatformNotSupported) return std::nullopt;
  return PlatformRefusal{std::string(extension_discovery::kRunningPlatform),
                         std::move(status.supported)};
}

}  // namespace kelvo::extension_installer
