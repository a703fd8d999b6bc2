#pragma once
// The metadata header of a user script: the leading "#" comment lines (after
// an optional shebang) whose directives begin with "@kelvo.". parse_header is
// pure: the same text always gives the same header or the first error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_manifest/declarations.h"

namespace kelvo::scripts {

enum class ScriptMode { Silent, Compact, FullOutput, Inline };
std::string_view to_string(ScriptMode mode);

struct ParsedScriptHeader {
  std::optional<std::string> title;
  std::optional<std::string> icon;
  std::vector<extension_manifest::CommandArgument> arguments;  // by index
  std::optional<std::vector<std::string>> require_any_of;
  ScriptMode mode = ScriptMode::Compact;
  std::optional<std::uint64_t> refresh_time_seconds;
  bool refresh_time_clamped = false;
};
void to_json(kelvo::Json& out, const ParsedScriptHeader& header);

// Refresh times below this many seconds are raised to it.
inline constexpr std::uint64_t kMinRefreshSeconds = 10;

struct HeaderError {
  enum class Kind {
    InvalidArgumentJson,      // line, message
    ArgumentIndexOutOfRange,  // index
    DuplicateArgumentIndex,   // index
    InvalidMode,              // value
    InvalidRequireAnyOf,      // line, message
    InvalidRefreshTime,       // value
  };
  Kind kind;
  std::uint64_t number = 0;  // the line or the index
  std::string text;          // the message or the value
  bool operator==(const HeaderError&) const = default;

  std::string display() const;
};

// Parses the decoded beginning of a script.
std::variant<ParsedScriptHeader, HeaderError> parse_header(std::string_view content);

}  // namespace kelvo::scripts
