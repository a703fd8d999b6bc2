/*
 * Turns a manifest file into a checked ExtensionManifest, and finds the icon and entry files that
 * a manifest names. read_manifest goes through reading, parsing, value rules, permission arguments
 * and icons in that order and stops at the first failure, so a manifest it returns has passed them
 * all. The icon copies and the entry lookup are separate steps for callers that know the folder.
 */
#include <fstream>
#include <sstream>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_discovery/discovery.h"
#include "kelvo/icon_copies/copies.h"
#include "log_source.h"

namespace kelvo::extension_discovery {

namespace {

std::optional<icons::ResolvedIcon> resolve(const std::optional<icons::ManifestIcon>& icon,
                                           const std::string& extension_id) {
  if (!icon) return std::nullopt;
  return icon->resolve(extension_id, true);
}

Expected<std::string, AppError> read_text(const std::filesystem::path& file) {
  std::error_code error;
  // Asked before opening, so an oversized file is never loaded into memory; a missing file already
  // fails here.
  const auto size = std::filesystem::file_size(file, error);
  if (error) return Unexpected(AppError::io(error));
  // The limit itself is allowed: 4194304 bytes pass, one more is refused.
  if (size > kMaxManifestBytes) {
    return Unexpected(AppError::io(file.string() + " is larger than the 4 MiB a manifest may be"));
  }
  std::ifstream in(file, std::ios::binary);
  // The stream does not say why opening failed, so every such failure is reported as a denied
  // permission.
  if (!in) return Unexpected(AppError::io(std::make_error_code(std::errc::permission_denied)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Unexpected(AppError::io(std::make_error_code(std::errc::io_error)));
  std::string out = std::move(text).str();
  // Checked over the whole text before any parsing, so the parser and the later log lines get
  // valid UTF-8.
  if (!utf8::is_valid(out)) return Unexpected(AppError::io("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

Expected<ExtensionManifest, AppError> read_manifest(const std::filesystem::path& manifest_file) {
  auto text = read_text(manifest_file);
  if (!text) return Unexpected(std::move(text).error());
  auto manifest = extension_manifest::parse_manifest(*text);
  if (!manifest) return Unexpected(AppError::json(manifest.error().message));
  if (auto valid = validate_manifest(*manifest); !valid) return Unexpected(valid.error());
  if (auto valid = validate_permission_args(*manifest); !valid) return Unexpected(valid.error());
  resolve_icons(*manifest);
  // The parser's result has another error type than this function's, so the manifest is moved out
  // of it rather than returning the result itself.
  return std::move(*manifest);
}

void resolve_icons(ExtensionManifest& manifest) {
  // Assigned even when there is no icon, which clears a value already in the field. It must come
  // before the commands, which fall back on it.
  manifest.resolved_icon = resolve(manifest.icon, manifest.id);
  auto resolve_actions = [&](auto& actions) {
    if (!actions) return;
    for (auto& action : *actions) action.resolved_icon = resolve(action.icon, manifest.id);
  };
  resolve_actions(manifest.actions);
  for (auto& command : manifest.commands) {
    command.resolved_icon = resolve(command.icon, manifest.id);
    // A command without a resolved icon of its own takes the extension's. Actions get no such
    // fallback and stay without one.
    if (!command.resolved_icon) command.resolved_icon = manifest.resolved_icon;
    resolve_actions(command.actions);
  }
}

void write_icon_copies(const ExtensionManifest& manifest, const std::filesystem::path& folder) {
  // Gathered from all levels first, so that the copying is one call; a file named by several icons
  // is listed several times.
  std::vector<std::string> sources;
  const auto add = [&](const std::optional<icons::ManifestIcon>& icon) {
    if (!icon) return;
    for (auto& file : icon->files()) sources.push_back(std::move(file));
  };
  const auto add_actions = [&](const auto& actions) {
    if (actions)
      for (const auto& action : *actions) add(action.icon);
  };
  add(manifest.icon);
  add_actions(manifest.actions);
  for (const auto& command : manifest.commands) {
    add(command.icon);
    add_actions(command.actions);
  }
  const auto written = icon_copies::write_copies(folder, sources);
  // Silent when nothing was written, which includes a manifest without icons.
  if (written > 0)
    log_info(kLogSource,
             "Wrote " + std::to_string(written) + " icon copies for '" + manifest.id + "'");
}

std::optional<std::string> resolve_entry_for_layout(const std::filesystem::path& folder,
                                                    const std::string& entry) {
  std::error_code error;
  // The root is resolved as well, because the comparison below is between two link-free paths. It
  // also fails when the folder does not exist.
  const auto root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  // Only a regular file that stays inside the folder once links are resolved.
  auto inside = [&](const std::string& relative) {
    std::error_code missing;
    const auto target = std::filesystem::canonical(root / relative, missing);
    if (missing || !std::filesystem::is_regular_file(target, missing)) return false;
    const auto rel = target.lexically_relative(root);
    // For root /x/a, the entry "../b/m.js" resolves to /x/b/m.js and becomes "../b/m.js" relative
    // to the root, so it is refused. A link inside the folder that points outside fails the same
    // way.
    return !rel.empty() && *rel.begin() != "..";
  };
  // Tried as written first, so a real "dist" folder wins. Only if that fails does "dist/main.js"
  // become "main.js", for a layout whose files lie at the root.
  if (inside(entry)) return entry;
  constexpr std::string_view kDist = "dist/";
  if (entry.starts_with(kDist)) {
    std::string rest = entry.substr(kDist.size());
    if (inside(rest)) return rest;
  }
  return std::nullopt;
}

}  // namespace kelvo::extension_discovery
