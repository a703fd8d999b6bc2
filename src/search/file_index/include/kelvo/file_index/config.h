#pragma once
// The user's file-search settings, read from the front end's "fileSearch"
// section. Reading is all or nothing: a section that fails to read gives no
// partial configuration.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::file_index {

struct FileIndexConfig {
  bool enabled = true;
  bool root_search_enabled = true;
  std::vector<std::string> include_roots;  // empty: the home folder
  std::vector<std::string> exclude_patterns;
  bool index_hidden = false;  // kept and handed out; the walk does not consult it
  std::vector<std::string> recent_ignore_patterns;

  bool operator==(const FileIndexConfig&) const = default;
};
KELVO_FIELDS(FileIndexConfig, enabled, root_search_enabled, include_roots, exclude_patterns,
             index_hidden, recent_ignore_patterns);
KELVO_FIELD_DEFAULTED(FileIndexConfig, root_search_enabled);
KELVO_FIELD_DEFAULTED(FileIndexConfig, recent_ignore_patterns);
KELVO_FIELD_DOC(FileIndexConfig, include_roots, "Absolute paths to index. Empty ⇒ `$HOME`.");
KELVO_FIELD_DOC(FileIndexConfig, exclude_patterns,
                "Extra exclude patterns layered on top of the built-in defaults.");

// The object form (unknown keys skipped) or the positional array form.
// The error names the offending key or expectation.
Expected<FileIndexConfig, std::string> parse_file_index_config(const kelvo::Json& section);

// The start-up reading: `settings` is the value stored under "settings" in
// the settings file, absent when the store had none. Every failure gives the
// default configuration, silently, except that a section holding
// "enabled": false keeps the index off.
FileIndexConfig config_from_settings(const std::optional<kelvo::Json>& settings);

}  // namespace kelvo::file_index
