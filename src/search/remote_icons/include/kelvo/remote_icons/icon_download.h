#pragma once
// The download of an extension's remote icon, which the network offers: it holds the outbound
// guard, the extensions' permissions and their approved LAN hosts, and stands above the icons.
// Its install registers an IconDownload.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/remote_icons/remote_icons.h"

namespace kelvo::remote_icons {

class IconDownload {
 public:
  virtual ~IconDownload() = default;

  // Who may have a remote icon fetched: an extension with "network", or the store.
  virtual kelvo::Expected<void, kelvo::AppError> check_caller(
      std::string_view extension_id) const = 0;

  // The request of `url` (remote_request_url's) made for the extension under its LAN policy:
  // https on every hop, 10 seconds, a body of at most kRemoteIconBodyCap bytes.
  virtual boost::asio::awaitable<kelvo::Expected<FetchedIcon, kelvo::AppError>> download(
      std::string extension_id, std::string url) = 0;
};

}  // namespace kelvo::remote_icons
