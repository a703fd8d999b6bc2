#pragma once
// One HTTP GET over plain TCP ("http://") or TLS with certificate and host
// name checks ("https://"), bounded by a total time-out. Redirects are not
// followed; bodies over 8 MiB are refused.

#include <chrono>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::calculator {

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

kelvo::Expected<HttpResponse, std::string> http_get(std::string_view url, std::string_view user_agent,
                                                    std::chrono::milliseconds timeout);

}  // namespace kelvo::calculator
