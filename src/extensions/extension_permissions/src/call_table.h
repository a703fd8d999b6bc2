#pragma once
// The host calls an extension may send ("kelvo:api:<service>:<method>", and
// "kelvo:api:invoke") and the one permission each needs, if any. The table is
// closed: a call type it does not hold is refused whatever the extension
// declared.

#include <span>
#include <string_view>

namespace kelvo::extension_permissions {

struct HostCall {
  std::string_view call_type;
  // Empty when the call needs no permission.
  std::string_view permission;
};

// Every row, ordered by call type.
std::span<const HostCall> host_call_table();

// The row whose call type equals `call_type` byte for byte; null when none does.
const HostCall* find_host_call(std::string_view call_type);

}  // namespace kelvo::extension_permissions
