#pragma once
// Raycast export files read into an ImportBundle: the "RAYCFG3" container,
// the JSON wrapper, the classic ".rayconfig" (gzip, or AES-256-CBC under the
// password's SHA-256) and plain JSON exports. Pure: reads only its arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/search/item.h"

namespace kelvo::raycast_import {

enum class SourceFormat { RayconfigX, RayconfigClassic, SnippetsJson, QuicklinksJson };

struct ImportSnippet {
  std::string name;
  std::optional<std::string> keyword;
  std::string expansion;
  bool pinned = false;
  std::optional<double> created_at;  // milliseconds since the epoch
};

struct ImportPortal {
  std::optional<std::string> raycast_id;
  std::string name;
  std::string url;
  std::string icon;
};

struct ShortcutTarget {
  enum class Kind { App, Portal } kind = Kind::App;
  std::string path;                                            // App
  std::optional<std::string> object_id, item_name, item_icon;  // App, once resolved
  std::string raycast_quicklink_id;                            // Portal
};

struct ImportShortcut {
  ShortcutTarget target;
  std::string shortcut;
};

struct ImportAlias {
  ShortcutTarget target;
  std::string alias;
};

struct SkippedCounts {
  std::uint32_t hotkeys = 0;
  std::uint32_t aliases = 0;
};

struct ImportBundle {
  SourceFormat source = SourceFormat::RayconfigX;
  std::vector<ImportSnippet> snippets;
  std::vector<ImportPortal> portals;
  std::vector<ImportShortcut> shortcuts;
  std::vector<ImportAlias> aliases;
  SkippedCounts skipped;
};

struct ParseOutcome {
  enum class Status { Ok, PasswordRequired, WrongPassword } status = Status::Ok;
  ImportBundle bundle;  // Ok only
};

kelvo::Json to_json(const ParseOutcome& outcome);
void to_json(kelvo::Json& out, const ShortcutTarget& target);
void to_json(kelvo::Json& out, const ImportBundle& bundle);

// Bounds on what one file may cost.
struct ParseLimits {
  std::uint64_t max_file_bytes = 64ull << 20;
  std::uint64_t max_decompressed_bytes = 256ull << 20;
};

Expected<ParseOutcome, AppError> parse_export(std::span<const std::uint8_t> data,
                                              std::optional<std::string_view> password,
                                              const ParseLimits& limits = {});

std::string translate_placeholders(std::string_view text);
std::optional<ShortcutTarget> shortcut_target_from_command_id(std::string_view id);
std::optional<std::string> macos_keycode_to_key(std::uint64_t code);
// Trimmed of Unicode white space and in small letters; 1 to 10 of a-z and 0-9.
std::optional<std::string> normalize_alias(std::string_view alias);
// RFC 3339 with an offset, in milliseconds since the epoch (rounded down).
std::optional<double> rfc3339_millis(std::string_view text);

// Drops application targets no indexed application's path matches, filling
// the ones that match; portal targets are kept.
void resolve_app_targets(ImportBundle& bundle, const std::vector<search::Application>& apps);

}  // namespace kelvo::raycast_import
