#pragma once
// One HTTP request for the http plug-in, over plain TCP ("http://") or TLS
// with certificate and host-name checks ("https://"), bounded by a total
// time-out. Redirects are not followed; bodies over 16 MiB are refused.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::app {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
};

struct FetchResponse {
  unsigned status = 0;
  HttpHeaders headers;
  std::string body;
};

kelvo::Expected<FetchResponse, std::string> http_fetch(const FetchRequest& request, std::chrono::milliseconds timeout);

}  // namespace kelvo::app
