#pragma once
// Turns the registered script directories into scripts: one level of each,
// every regular file with an execute bit, its header read from its first
// 8192 bytes; what cannot be taken becomes an issue with its reason.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"
#include "kelvo/scripts/header.h"

namespace kelvo::scripts {

// The most bytes of a script read for its header, in reads of at most kReadBytes.
inline constexpr std::size_t kHeaderBytes = 8192;
inline constexpr std::size_t kReadBytes = 4096;

struct ScannedScript {
  std::filesystem::path absolute_path;
  std::filesystem::path directory_path;
  std::string file_name;
  std::string display_name;
  std::string dynamic_id;
  ParsedScriptHeader header;
};
void to_json(kelvo::Json& out, const ScannedScript& script);

enum class ScanIssueReason {
  DirectoryUnreadable,
  MetadataUnreadable,
  PathUnavailable,
  NotExecutable,
  ContentUnreadable,
  InvalidHeader,
};

struct ScriptScanIssue {
  std::filesystem::path absolute_path;
  std::filesystem::path directory_path;
  std::string file_name;
  ScanIssueReason reason;
  std::string message;
  bool make_executable = false;  // the fix "makeExecutable" applies
};
void to_json(kelvo::Json& out, const ScriptScanIssue& issue);

struct ScriptScanReport {
  std::vector<ScannedScript> scripts;
  std::vector<ScriptScanIssue> issues;
};
void to_json(kelvo::Json& out, const ScriptScanReport& report);

// Never fails: every problem is an issue or a silent skip. Scripts and
// issues come in path order. A canonical path that is not valid UTF-8 is a
// "pathUnavailable" issue under a lossy name, so the report stays writable.
ScriptScanReport scan_directories(const std::vector<std::string>& directories);

// The first 16 hex digits of the SHA-256 of the path's text (lossy UTF-8).
std::string dynamic_id(const std::filesystem::path& path);
// The last component when it is valid UTF-8 and not empty, else the whole
// path when it is valid UTF-8, else "Unknown path".
std::string file_name(const std::filesystem::path& path);

// Path order: by components, the root first, then ".", then "..", then names
// byte by byte; a prefix first. So /s/a/b comes before /s/a-b.
bool path_less(std::string_view a, std::string_view b);

}  // namespace kelvo::scripts
