#include "kelvo/ipc/call.h"

#include <string>

#include "kelvo/base/fields.h"
#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json_text.h"
#include "kelvo/ipc/router.h"

namespace kelvo::ipc {

namespace detail {

std::string type_mismatch(const kelvo::Json& value, std::string_view expected) {
  return kelvo::invalid_type(value.type_name(), expected);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string unknown_field_reason(std::string_view key, std::span<const std::string_view> keys) {
  return kelvo::fields::unknown_field_message(key, keys);
}

std::string unknown_variant_reason(std::string_view name, std::span<const std::string_view> names) {
  return kelvo::fields::unknown_variant_message(name, names);
}

std::string length_reason(std::size_t length, std::string_view name, std::size_t most) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(name) + " with " +
         std::to_string(most) + " elements";
}

std::optional<std::string> integer_mismatch(const kelvo::Json& value, std::int64_t min,
                                            std::uint64_t max) {
  if (!value.is_number_integer()) return type_mismatch(value, "an integer");
  bool fits;
  if (value.is_number_unsigned()) {
    fits = value.get<std::uint64_t>() <= max;
  } else {
    const auto number = value.get<std::int64_t>();
    fits = number < 0 ? number >= min : static_cast<std::uint64_t>(number) <= max;
  }
  if (fits) return std::nullopt;
  return "invalid value: " + kelvo::dump_lossy(value) + ", expected an integer from " +
         std::to_string(min) + " to " + std::to_string(max);
}

std::optional<std::string> number_mismatch(const kelvo::Json& value) {
  if (value.is_number()) return std::nullopt;
  return type_mismatch(value, "a number");
}

}  // namespace detail

Call::Call(const kelvo::host::IpcRequest& request, const kelvo::host::ManagedState& state,
           const std::any* context)
    : request_(request), state_(state), context_(context) {}

kelvo::Expected<Channel, ErrorValue> Call::channel(std::string_view key) const {
  auto id = required<std::string>(key);
  if (!id) return kelvo::Unexpected(std::move(id).error());
  return Channel(std::move(id).value(), request_.channels);
}

bool Call::lacks(std::string_view key) const {
  const auto found = find(key);
  return found && *found == nullptr;
}

kelvo::Expected<const kelvo::Json*, ErrorValue> Call::find(std::string_view key) const {
  if (request_.args == nullptr) {
    return kelvo::Unexpected(invalid_args(key, "command " + request_.command +
                                                   " expected a value for key " + std::string(key) +
                                                   " but the IPC call used a bytes payload"));
  }
  // A body that is not an object names no argument at all.
  const kelvo::Json& args = *request_.args;
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

ErrorValue Call::invalid_args(std::string_view key, std::string_view reason) const {
  return fail_message(invalid_args_message(request_.command, key, reason));
}

ErrorValue Call::missing_key(std::string_view key) const {
  return invalid_args(key, detail::missing_key_reason(request_.command, key));
}

ErrorValue Call::state_not_managed(std::string_view field) const {
  return fail_message("state not managed for field `" + std::string(field) + "` on command `" +
                      request_.command + "`. You must call `.manage()` before using this command");
}

}  // namespace kelvo::ipc
