#pragma once
// The addresses one hop of a request made for an extension may connect to,
// found once: the caller authorises exactly these with the outbound guard and
// pins its connection to them, so no second lookup can answer otherwise.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/web_url.h"

namespace kelvo::network {

class NameResolver;
class NetworkServices;

// An IP-literal host's own address; else every address `resolver` gives the
// name, in its order, or why there are none ("DNS resolution failed for
// '<host>'", "DNS resolution returned no addresses for '<host>'").
boost::asio::awaitable<kelvo::Expected<std::vector<std::string>, std::string>> target_addresses(
    const NetworkServices& services, std::shared_ptr<NameResolver> resolver, const WebUrl& url);

}  // namespace kelvo::network
