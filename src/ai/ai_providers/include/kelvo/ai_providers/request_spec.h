#pragma once
// One streaming provider request, ready to be sent as an HTTP POST.

#include <map>
#include <string>

#include "kelvo/base/json.h"

namespace kelvo::ai_providers {

struct RequestSpec {
  std::string url;  // absolute
  // Name to value; names are compared exactly, so "Authorization" and
  // "authorization" are two headers. Holds the API key: wipe it after sending.
  std::map<std::string, std::string> headers;
  // Always an object; every object in it, nested ones included, holds its
  // members in ascending key order, so any writer puts them on the wire sorted.
  kelvo::Json body;
};

// The body as compact wire text: keys sorted, numbers as short as reads back
// the same, invalid UTF-8 in strings (which a message may carry) as U+FFFD.
std::string body_text(const RequestSpec& request);

}  // namespace kelvo::ai_providers
