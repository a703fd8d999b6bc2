#pragma once
// One request as a handler sees it: its arguments, the managed states and,
// for callers that attach one, a per-call context (the plug-in commands get
// their call's scope this way). ipc::bind decodes through required() and
// optional() in the handler's declared order; handlers rarely touch a Call
// themselves.

#include <any>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kelvo/base/json.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/ipc/channel.h"
#include "kelvo/ipc/command_result.h"
#include "kelvo/ipc/value_decoder.h"

namespace kelvo::ipc {

class Call {
 public:
  // Borrows all three for as long as it lives.
  Call(const kelvo::host::IpcRequest& request, const kelvo::host::ManagedState& state,
       const std::any* context = nullptr);

  const std::string& command() const { return request_.command; }
  const kelvo::host::IpcRequest& request() const { return request_; }

  // The context the caller attached as a std::shared_ptr<const T>; null when
  // it attached none or one of another type.
  template <class T>
  const T* context() const {
    if (context_ == nullptr) return nullptr;
    auto* held = std::any_cast<std::shared_ptr<const T>>(context_);
    return held ? held->get() : nullptr;
  }

  // A missing key, a bytes payload or a value of the wrong type or range, at
  // any depth, is refused with the router's "invalid args" text.
  template <class T>
  kelvo::Expected<T, ErrorValue> required(std::string_view key) const;

  // Absent and JSON null both mean "not given".
  template <class T>
  kelvo::Expected<std::optional<T>, ErrorValue> optional(std::string_view key) const;

  // Whether the argument object leaves `key` out (a bytes payload leaves
  // nothing out: reading it is refused).
  bool lacks(std::string_view key) const;

  // The calling page's channel named by the string under `key`; it is bound
  // whether or not the caller can receive channel messages (sends then fail).
  kelvo::Expected<Channel, ErrorValue> channel(std::string_view key) const;

  // The managed state of type S; `field` names it in the rejection when the
  // state is not registered yet.
  template <class S>
  kelvo::Expected<std::shared_ptr<S>, ErrorValue> state(std::string_view field) const;

  // For states a command uses only when present.
  const kelvo::host::ManagedState& managed_state() const { return state_; }

 private:
  // The value under `key`, null when absent; an error for a bytes payload.
  kelvo::Expected<const kelvo::Json*, ErrorValue> find(std::string_view key) const;
  ErrorValue invalid_args(std::string_view key, std::string_view reason) const;
  ErrorValue missing_key(std::string_view key) const;
  ErrorValue state_not_managed(std::string_view field) const;

  template <class T>
  kelvo::Expected<T, ErrorValue> decode(std::string_view key, const kelvo::Json& value) const;

  const kelvo::host::IpcRequest& request_;
  const kelvo::host::ManagedState& state_;
  const std::any* context_;
};

template <class T>
kelvo::Expected<T, ErrorValue> Call::decode(std::string_view key, const kelvo::Json& value) const {
  detail::DecodeScope scope(request_.command, key);
  auto decoded = detail::decode_value<T>(value, scope);
  if (!decoded) return kelvo::Unexpected(invalid_args(key, decoded.error()));
  return std::move(*decoded);
}

template <class T>
kelvo::Expected<T, ErrorValue> Call::required(std::string_view key) const {
  auto found = find(key);
  if (!found) return kelvo::Unexpected(std::move(found).error());
  if (*found == nullptr) return kelvo::Unexpected(missing_key(key));
  return decode<T>(key, **found);
}

template <class T>
kelvo::Expected<std::optional<T>, ErrorValue> Call::optional(std::string_view key) const {
  auto found = find(key);
  if (!found) return kelvo::Unexpected(std::move(found).error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  auto value = decode<T>(key, **found);
  if (!value) return kelvo::Unexpected(std::move(value).error());
  return std::optional<T>(std::move(value).value());
}

template <class S>
kelvo::Expected<std::shared_ptr<S>, ErrorValue> Call::state(std::string_view field) const {
  if (auto found = state_.try_get<S>()) return found;
  return kelvo::Unexpected(state_not_managed(field));
}

}  // namespace kelvo::ipc
