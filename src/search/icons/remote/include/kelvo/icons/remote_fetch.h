#pragma once
// The download of a remote icon, under the rules every request for an
// extension keeps: https on every hop, redirects followed one at a time up to
// 10, 10 seconds in all, a 2 MiB body, and no address of this machine or the
// local network.

#include <cstddef>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::icons {

inline constexpr std::size_t kRemoteIconBodyCap = 2'097'152;

struct FetchSettings {
  // PEM certificates trusted in place of the system store; for tests.
  std::string trust_anchor_pem;
  // Lets 127.0.0.1 through the address check; for tests on a loopback server.
  bool allow_loopback_for_testing = false;
};

struct FetchedIcon {
  unsigned status = 0;
  std::string final_url;
  std::string body;
};

// `url` must already be a valid https address.
kelvo::Expected<FetchedIcon, kelvo::AppError> fetch_icon_bytes(std::string_view url,
                                                               const FetchSettings& settings);

}  // namespace kelvo::icons
