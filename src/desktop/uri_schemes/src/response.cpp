#include "kelvo/uri_schemes/response.h"

#include <algorithm>

#include "kelvo/host/scheme_registry.h"

namespace kelvo::uri_schemes {

host::HttpResponse into_http(SchemeResponse response, const host::SchemeRequest& request,
                             const std::vector<std::string>& frontend_origins) {
  host::HttpResponse out;
  out.status = response.status;
  // Never "*": an extension frame must not read the user's thumbnails or another extension's
  // files from script. One origin per reply, so the request names which page is asking.
  if (!frontend_origins.empty()) {
    const auto origin = request.header("Origin");
    const bool listed = origin && std::find(frontend_origins.begin(), frontend_origins.end(),
                                            *origin) != frontend_origins.end();
    out.headers.push_back(
        {"Access-Control-Allow-Origin", listed ? std::string(*origin) : frontend_origins.front()});
  }
  out.headers.push_back({"Cache-Control", "no-store"});
  if (response.content_type)
    out.headers.push_back({"Content-Type", std::string(*response.content_type)});
  if (response.content_security_policy)
    out.headers.push_back(
        {"Content-Security-Policy", std::string(*response.content_security_policy)});
  out.body = std::move(response.body);
  return out;
}

}  // namespace kelvo::uri_schemes
