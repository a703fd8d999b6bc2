#pragma once
// Scope data that limits what an allowed plug-in call may touch.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/app_config/path_glob.h"
#include "kelvo/app_config/url_pattern.h"

namespace kelvo::app_config {

using CommandScopeId = std::uint64_t;

struct PathEntry {
  PathGlob glob;
};
struct UrlEntry {
  UrlPattern pattern;
};
// A program the shell plug-in may start, with any argument list: asked for by `name`, started
// as `cmd` (a bare name is looked up on the search path). Entries that restrict the arguments
// are not supported and fail the context build.
struct ProgramEntry {
  std::string name;
  std::string cmd;
};

using ScopeValue = std::variant<PathEntry, UrlEntry, ProgramEntry>;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct ScopeTable {
  std::map<CommandScopeId, Scope> command_scopes;           // numbered from 1 in build order
  std::map<std::string, Scope, std::less<>> global_scopes;  // keyed by plug-in name
};

}  // namespace kelvo::app_config
