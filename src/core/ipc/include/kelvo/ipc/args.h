#pragma once
// The arguments of a command as a typed struct, described once beside it by
// KELVO_FIELDS (kelvo/base/described.h):
//
//   struct ConfigureArgs {
//     std::optional<double> ttl_hours;
//     std::optional<std::string> preferred_currency;
//   };
//   KELVO_FIELDS(ConfigureArgs, ttl_hours, preferred_currency);
//
// Each member is taken, in the order listed, from its key ("ttlHours"); a
// std::optional member is optional (absent and JSON null both mean "not
// given"), a defaulted one may be absent, any other is required. Values are
// decoded strictly at every depth (kelvo/ipc/value_decoder.h): a member may
// itself be a described struct, a vector or a map of them. The first failure
// is the call's rejection, with the router's texts (see Call). Keys no member
// names are ignored at the top level, where one call may fill several
// structs. An ipc::Channel member (kelvo/ipc/channel.h) is required
// and named by a string.

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvo/base/described.h"
#include "kelvo/ipc/call.h"

namespace kelvo::ipc {

namespace detail {

template <class Struct, class Field>
bool decode_field(const Call& call, Struct& out, const Field& field,
                  std::optional<ErrorValue>& error) {
  using Member = typename Field::Type;
  static_assert(!fields::ReadByItsOwn<Struct, Field::kPointer>,
                "a member with a reader of its own is read by the document reader only");
  const std::string_view key = fields::key_of(field);
  Member& member = out.*Field::kPointer;
  if constexpr (std::is_same_v<Member, Channel>) {
    auto channel = call.channel(key);
    if (!channel) {
      error.emplace(std::move(channel).error());
      return false;
    }
    member = std::move(channel).value();
  } else if constexpr (fields::IsOptional<Member>::value) {
    auto value = call.optional<typename Member::value_type>(key);
    if (!value) {
      error.emplace(std::move(value).error());
      return false;
    }
    member = std::move(value).value();
  } else if constexpr (fields::NullDefaultedField<Struct, Field::kPointer>) {
    auto value = call.optional<Member>(key);
    if (!value) {
      error.emplace(std::move(value).error());
      return false;
    }
    if (*value) member = std::move(**value);
  } else {
    if constexpr (fields::DefaultedField<Struct, Field::kPointer>) {
      if (call.lacks(key)) return true;
    }
    auto value = call.required<Member>(key);
    if (!value) {
      error.emplace(std::move(value).error());
      return false;
    }
    member = std::move(value).value();
  }
  return true;
}

}  // namespace detail

// Decodes the described struct `Args` from the call's argument object.
template <fields::Described Args>
kelvo::Expected<Args, ErrorValue> decode_args(const Call& call) {
  Args out{};
  std::optional<ErrorValue> error;
  std::apply(
      [&](const auto&... field) {
        static_cast<void>((detail::decode_field(call, out, field, error) && ...));
      },
      fields::members_of<Args>());
  if (error) return kelvo::Unexpected(std::move(*error));
  return out;
}

}  // namespace kelvo::ipc
