#pragma once
// The steps that disable and uninstall share: each calls one neighbour when
// it is registered, logs counts when not zero and failures with the
// extension id, and never stops the sequence.

#include <string>
#include <string_view>

#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/managed_state.h"
#include "log_source.h"

namespace kelvo::extension_lifecycle::detail {

// "{n}" and "{id}" in `done` and "{id}" and "{error}" in `failed` are filled in.
std::string fill(std::string_view pattern, std::string_view id, std::string_view n = {},
                 std::string_view error = {});

template <class Neighbour>
void clear_step(const host::ManagedState& app, const std::string& id, std::string_view done,
                std::string_view failed) {
  auto neighbour = app.try_get<Neighbour>();
  if (!neighbour) return;
  auto cleared = neighbour->clear_for_extension(id);
  if (!cleared) {
    log_warn(kLogSource, fill(failed, id, {}, cleared.error().message()));
  } else if (*cleared > 0) {
    log_info(kLogSource, fill(done, id, std::to_string(*cleared)));
  }
}

void evict_http_clients(const host::ManagedState& app, const std::string& id,
                        std::string_view reason);
void close_web_sockets(const host::ManagedState& app, const std::string& id, std::string_view done);
void drop_dynamic_commands(const host::ManagedState& app, const std::string& id,
                           std::string_view dropped, std::string_view search_failed);
void unsubscribe_clipboard(const host::ManagedState& app, const std::string& id,
                           std::string_view failed);
void drop_notification_actions(const host::ManagedState& app, const std::string& id,
                               std::string_view done);
void remove_frames(const host::ManagedState& app, const std::string& id);

}  // namespace kelvo::extension_lifecycle::detail
