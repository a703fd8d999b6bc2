#pragma once
// Every key of these types is written; an absent value is written as null.

#include <optional>

#include "kelvo/base/json.h"

namespace kelvo::ai_types::detail {

template <class T>
kelvo::Json or_null(const std::optional<T>& value) {
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

}  // namespace kelvo::ai_types::detail
