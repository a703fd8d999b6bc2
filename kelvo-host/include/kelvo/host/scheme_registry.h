#pragma once
// The custom URL schemes the web views load local content through. A handler per scheme name
// turns a request into a response, synchronously, on the thread that asks; handlers are
// registered while the application is built and looked up concurrently afterwards.
//
// A request reaches its scheme in either spelling a web view uses: "<scheme>://<rest>" or
// "http://<scheme>.localhost/<rest>" (scheme names compared without regard to ASCII case).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::host {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct SchemeRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  std::uint16_t status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
};

using SchemeHandler = std::function<HttpResponse(const SchemeRequest&)>;

// The scheme a URL is for, in lower case: its own scheme, or <scheme> for an "http" or "https"
// URL whose host is "<scheme>.localhost". None for text without "://".
std::optional<std::string> scheme_of(std::string_view url);

class SchemeRegistry {
 public:
  // False (and nothing changes) when the name is empty or taken.
  bool register_scheme(std::string_view name, SchemeHandler handler);
  bool has(std::string_view name) const;
  // The handler's answer for the request's scheme (scheme_of its URL); none when no handler is
  // registered for it.
  std::optional<HttpResponse> respond(const SchemeRequest& request) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, SchemeHandler, std::less<>> handlers_;
};

}  // namespace kelvo::host
