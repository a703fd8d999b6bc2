#pragma once
// A value read as a command reads the argument that holds it, with the
// argument decoder's refusal text.

#include <memory>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/call.h"

namespace kelvo::testing {

// The refusal after "invalid args `value` for command `read`: ".
template <class T>
Expected<T, std::string> argument_value(const kelvo::Json& value) {
  const host::IpcRequest request{
      "main", "", "read", std::make_shared<const kelvo::Json>(kelvo::Json{{"value", value}})};
  const host::ManagedState state;
  auto read = ipc::Call(request, state).required<T>("value");
  if (read) return std::move(*read);
  const auto text = read.error().body().template get<std::string>();
  static constexpr std::string_view kPrefix = "invalid args `value` for command `read`: ";
  return Unexpected(text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : text);
}

}  // namespace kelvo::testing
