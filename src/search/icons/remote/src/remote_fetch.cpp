/*
 * Downloads one remote icon through the platform HTTP client. fetch_icon_bytes puts every limit on
 * the request, sends it, and moves the response out or maps the client's error to an AppError. The
 * status isn't judged here, so the caller must check it before using the body.
 */
#include "kelvo/icons/remote_fetch.h"

#include <chrono>

#include "kelvo/platform/http_client.h"

namespace kelvo::icons {
namespace {

constexpr std::chrono::milliseconds kTimeout{10'000};
constexpr unsigned kMaxRedirects = 10;

kelvo::AppError as_app_error(const platform::HttpError& error) {
  using Kind = platform::HttpErrorKind;
  switch (error.kind) {
    case Kind::InsecureRedirect:
      return kelvo::AppError::validation("This request must stay on https://");
    case Kind::UnsupportedUrl:
      return kelvo::AppError::validation(error.message);
    case Kind::RefusedAddress:
      return kelvo::AppError::permission(error.message);
    // An exceeded body limit is recognised by its message, not by a kind, and becomes a validation
    // error; what else lands here counts as a network error.
    default:
      if (error.message == platform::kBodyLimitExceeded)
        return kelvo::AppError::validation("Response body exceeds the " +
                                           std::to_string(kRemoteIconBodyCap) + " byte limit");
      return kelvo::AppError::network(error.message);
  }
}

}  // namespace

kelvo::Expected<FetchedIcon, kelvo::AppError> fetch_icon_bytes(std::string_view url,
                                                               const FetchSettings& settings) {
  platform::HttpRequest request;
  request.url = std::string(url);
  request.timeout = kTimeout;
  request.body_limit = kRemoteIconBodyCap;
  request.trust_anchor_pem = settings.trust_anchor_pem;
  request.max_redirects = kMaxRedirects;
  // The client follows redirects itself and only the last response is seen here, so rules for the
  // hops between must travel with the request.
  request.https_redirects_only = true;
  request.refuse_protected_addresses = true;
  request.allow_loopback_for_testing = settings.allow_loopback_for_testing;
  auto response = platform::http_send(request);
  if (!response) return kelvo::Unexpected(as_app_error(response.error()));
  return FetchedIcon{response->status, std::move(response->final_url), std::move(response->body)};
}

}  // namespace kelvo::icons
