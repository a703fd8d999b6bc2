// The alias commands. Failures answer the alias error's text as a plain string.

#include <chrono>

#include "kelvo/aliases/alias_state.h"
#include "kelvo/aliases/commands.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::aliases {

namespace {

using aliases::AliasState;

struct SetAliasArgs {
  std::string object_id;
  std::string alias;
  std::string item_name;
  std::string item_type;
};
KELVO_FIELDS(SetAliasArgs, object_id, alias, item_name, item_type);

struct ConflictArgs {
  std::string alias;
  std::optional<std::string> excluding_object_id;
};
KELVO_FIELDS(ConflictArgs, alias, excluding_object_id);

struct AliasArgs {
  std::string alias;
};
KELVO_FIELDS(AliasArgs, alias);

template <class T>
Expected<T, std::string> as_text(Expected<T, aliases::AliasError> result) {
  if (!result) return Unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The system clock in whole milliseconds; 0 before the epoch.
std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Expected<aliases::ItemAlias, std::string> set_alias(const SetAliasArgs& args, AliasState& aliases) {
  return as_text(
      aliases.set_alias(args.object_id, args.alias, args.item_name, args.item_type, now_millis()));
}

Expected<kelvo::Json, std::string> find_alias_conflict(const ConflictArgs& args,
                                                       AliasState& aliases) {
  auto holder = aliases.find_conflict(args.alias, args.excluding_object_id);
  if (!holder) return Unexpected(holder.error().message());
  if (!*holder) return kelvo::Json(nullptr);
  return kelvo::Json{{"objectId", (*holder)->object_id}, {"itemName", (*holder)->item_name}};
}

Expected<std::vector<aliases::ItemAlias>, std::string> list_aliases(AliasState& aliases) {
  return as_text(aliases.list_all());
}

Expected<void, std::string> unset_alias(const AliasArgs& args, AliasState& aliases) {
  return as_text(aliases.unset_alias(args.alias));
}

}  // namespace

const ipc::CommandSet kAliasCommands = {
    {"set_alias", ipc::Async, ipc::bind<&set_alias>},
    {"find_alias_conflict", ipc::Async, ipc::bind<&find_alias_conflict>},
    {"list_aliases", ipc::Async, ipc::bind<&list_aliases>},
    {"unset_alias", ipc::Async, ipc::bind<&unset_alias>},
};

}  // namespace kelvo::aliases
