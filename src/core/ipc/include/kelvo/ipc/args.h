#pragma once
// The arguments of a command as a typed struct, declared once beside it:
//
//   struct ConfigureArgs {
//     std::optional<double> ttl_hours;
//     std::optional<std::string> preferred_currency;
//   };
//   KELVO_ARGS(ConfigureArgs, ttl_hours, preferred_currency);
//
// Each member is taken, in the order listed, from the camelCase key of its
// name ("ttlHours"); a std::optional member is optional (absent and JSON null
// both mean "not given"), any other is required. Values are decoded strictly
// at every depth (kelvo/ipc/value_decoder.h): a member may itself be a
// described struct, a vector or a map of them. The first failure is the
// call's rejection, with the router's texts (see Call). Keys no member names
// are ignored. An ipc::Channel member (kelvo/ipc/channel.h) is required and
// named by a string. KELVO_ARGS goes in the struct's namespace, at namespace scope.

#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvo/ipc/call.h"
#include "kelvo/ipc/described.h"

namespace kelvo::ipc {

namespace detail {

template <class Struct, class Member>
bool decode_field(const Call& call, Struct& out, const Field<Struct, Member>& field,
                  std::optional<ErrorValue>& error) {
  if constexpr (std::is_same_v<Member, Channel>) {
    auto channel = call.channel(field.key);
    if (!channel) {
      error.emplace(std::move(channel).error());
      return false;
    }
    out.*field.member = std::move(channel).value();
  } else if constexpr (IsOptional<Member>::value) {
    auto value = call.optional<typename Member::value_type>(field.key);
    if (!value) {
      error.emplace(std::move(value).error());
      return false;
    }
    out.*field.member = std::move(value).value();
  } else {
    auto value = call.required<Member>(field.key);
    if (!value) {
      error.emplace(std::move(value).error());
      return false;
    }
    out.*field.member = std::move(value).value();
  }
  return true;
}

}  // namespace detail

// Decodes the described struct `Args` from the call's argument object.
template <detail::DescribedArgs Args>
kelvo::Expected<Args, ErrorValue> decode_args(const Call& call) {
  Args out{};
  std::optional<ErrorValue> error;
  std::apply(
      [&](const auto&... field) {
        static_cast<void>((detail::decode_field(call, out, field, error) && ...));
      },
      detail::fields_of<Args>());
  if (error) return kelvo::Unexpected(std::move(*error));
  return out;
}

}  // namespace kelvo::ipc
