#pragma once
// One reply body read whole: strict JSON (a repeated key refuses it), then
// `read` on the top-level object; every refusal becomes the error text.

#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/base/strict_json.h"

namespace kelvo::sync_messages {

template <class F>
auto read_body(std::string_view body, std::string_view name, F read)
    -> Expected<decltype(read(std::declval<const strict_json::Body&>())), std::string> {
  try {
    const kelvo::Json value = strict_json::parse(body, name);
    return read(strict_json::Body(value, std::string(name)));
  } catch (const strict_json::Error& e) {
    return Unexpected(std::string(e.what()));
  } catch (const kelvo::Json::exception& e) {
    return Unexpected(std::string(name) + ": " + e.what());
  }
}

}  // namespace kelvo::sync_messages
