#pragma once
// The commands extensions register while they run, per extension, in memory
// only. Each list replaces the extension's previous one whole; the diff says
// what changed so the search index and remembered values can follow.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_manifest/declarations.h"

namespace kelvo::dynamic_commands {

struct RegisteredCommand {
  std::string id;
  std::string name;
  std::optional<std::string> description{};
  std::optional<std::string> icon{};  // the short icon form
  std::optional<std::string> type_label{};
  std::vector<extension_manifest::CommandArgument> arguments{};
  std::optional<std::vector<std::string>> require_any_of{};
  bool operator==(const RegisteredCommand&) const = default;
};

// A list as the IPC layer parsed it: objects (unknown keys ignored) or arrays
// of the seven values in order.
Expected<std::vector<RegisteredCommand>, std::string> read_registrations(const kelvo::Json& value);

// One registration, for argument decoding.
Expected<RegisteredCommand, std::string> read_registration(const kelvo::Json& value);
KELVO_VALUE_READER(RegisteredCommand, read_registration);

// Each list holds ids once, in byte order.
struct ReplaceDiff {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> kept;
};

// "cmd_<extension>_dyn_<command>" split at the last "_dyn_".
std::optional<std::pair<std::string, std::string>> parse_dynamic_object_id(
    std::string_view object_id);

class DynamicCommandRegistry {
 public:
  // Later registrations of one id win; an empty list removes the entry.
  ReplaceDiff replace_for_extension(const std::string& extension_id,
                                    std::vector<RegisteredCommand> commands);
  // The ids that were registered, in byte order.
  std::vector<std::string> clear_for_extension(const std::string& extension_id);
  std::optional<RegisteredCommand> get_meta(const std::string& extension_id,
                                            const std::string& command_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, RegisteredCommand>, std::less<>> commands_;
};

}  // namespace kelvo::dynamic_commands
