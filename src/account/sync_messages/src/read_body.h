#pragma once
// One reply body read whole, with the rules and words of every body
// (kelvo/base/strict_wording.h): unknown keys skipped, a repeated key
// anywhere refusing it, "<name>.<key>: missing".

#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/base/strict_wording.h"

namespace kelvo::sync_messages {

template <class T>
Expected<T, std::string> read_reply(std::string_view body, std::string_view name) {
  return fields::read_strictly<T>(body, name, fields::Wording::Reply);
}

}  // namespace kelvo::sync_messages
