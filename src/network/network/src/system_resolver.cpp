#include <netdb.h>
#include <sys/socket.h>

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/ip/address.hpp>

#include "kelvo/network/outbound_routes.h"

namespace kelvo::network {

namespace {

namespace ip = boost::asio::ip;

class SystemResolver final : public NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                 std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
      return kelvo::Unexpected(std::string(::gai_strerror(rc)));
    std::vector<std::string> addresses;
    for (const addrinfo* at = found; at; at = at->ai_next) {
      if (at->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
        addresses.push_back(ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string());
      } else if (at->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
        ip::address_v6::bytes_type bytes;
        std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr),
                  bytes.begin());
        addresses.push_back(ip::address_v6(bytes).to_string());
      }
    }
    ::freeaddrinfo(found);
    return addresses;
  }
};

}  // namespace

std::shared_ptr<NameResolver> system_resolver() { return std::make_shared<SystemResolver>(); }

}  // namespace kelvo::network
