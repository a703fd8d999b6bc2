#pragma once
// What several command files share: argument structs of one or two keys, the
// usual reply type and the id check.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/utf8.h"

namespace kelvo::ipc {

template <class T>
using Answer = Expected<T, AppError>;

struct IdArgs {
  std::string id;
};
KELVO_FIELDS(IdArgs, id);

struct PathArgs {
  std::string path;
};
KELVO_FIELDS(PathArgs, path);

struct QueryArgs {
  std::string query;
};
KELVO_FIELDS(QueryArgs, query);

struct InputArgs {
  std::string input;
};
KELVO_FIELDS(InputArgs, input);

struct ExtensionIdArgs {
  std::string extension_id;
};
KELVO_FIELDS(ExtensionIdArgs, extension_id);

struct ExtensionKeyArgs {
  std::string extension_id;
  std::string key;
};
KELVO_FIELDS(ExtensionKeyArgs, extension_id, key);

// A subscription to event types, for the caller's extension when one is named.
struct SubscribeArgs {
  std::optional<std::string> extension_id;
  std::vector<std::string> event_types;
};
KELVO_FIELDS(SubscribeArgs, extension_id, event_types);

struct UnsubscribeArgs {
  std::optional<std::string> extension_id;
  std::string subscription_id;
};
KELVO_FIELDS(UnsubscribeArgs, extension_id, subscription_id);

// Extension and command ids are checked trimmed and used as given.
inline Expected<void, AppError> check_command_ids(const std::string& extension_id,
                                                  const std::string& command_id) {
  if (utf8::trim_white_space(extension_id).empty())
    return Unexpected(AppError::validation("extension_id cannot be empty"));
  if (utf8::trim_white_space(command_id).empty())
    return Unexpected(AppError::validation("command_id cannot be empty"));
  return {};
}

}  // namespace kelvo::ipc
