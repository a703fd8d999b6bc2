#pragma once
// Where the runtime's events go, and the four runtime events in the shapes
// every sender uses. Emit only after every machine lock is released.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_runtime/types.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::extension_runtime {

inline constexpr std::string_view kMountEvent = "kelvo:iframe:mount";
inline constexpr std::string_view kUnmountEvent = "kelvo:iframe:unmount";
inline constexpr std::string_view kDegradedEvent = "kelvo:iframe:degraded";
inline constexpr std::string_view kDeliverEvent = "kelvo:iframe:deliver";

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit_json(std::string event, kelvo::Json payload) = 0;
};

// Sends through the event bridge of the application `app`.
class BridgeEventEmitter final : public EventEmitter {
 public:
  explicit BridgeEventEmitter(const host::ManagedState& app) : app_(app) {}
  void emit_json(std::string event, kelvo::Json payload) override;

 private:
  const host::ManagedState& app_;
};

// "timeout", "idle", "force-remount" (worker only) or "uninstall" (no role).
void emit_mount(EventEmitter& to, const std::string& extension_id, std::uint64_t mount_token,
                ContextRole role);
void emit_unmount(EventEmitter& to, const std::string& extension_id, std::string_view reason,
                  ContextRole role);
void emit_uninstall_unmount(EventEmitter& to, const std::string& extension_id);
void emit_degraded(EventEmitter& to, const std::string& extension_id, std::uint32_t strikes,
                   ContextRole role);
void emit_deliver(EventEmitter& to, const std::string& extension_id, ContextRole role,
                  const std::vector<PendingMessage>& messages);

// The mount or degraded event a dispatch outcome calls for, if any.
void announce_outcome(EventEmitter& to, const std::string& extension_id, ContextRole role,
                      const DispatchOutcome& outcome);

}  // namespace kelvo::extension_runtime
