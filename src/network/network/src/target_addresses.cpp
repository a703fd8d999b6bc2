#include "kelvo/network/target_addresses.h"

#include "kelvo/host/await_blocking.h"
#include "kelvo/network/network.h"
#include "kelvo/network/outbound_guard.h"

namespace kelvo::network {

namespace {

using Resolved = kelvo::Expected<std::vector<std::string>, std::string>;

boost::asio::awaitable<Resolved> resolve(const NetworkServices& services,
                                         std::shared_ptr<NameResolver> resolver, std::string host,
                                         std::uint16_t port) {
  auto pending = host::await_blocking(
      services.blocking(), [resolver, host, port] { return resolver->resolve(host, port); },
      [](const std::exception& e) -> Resolved { return kelvo::Unexpected(std::string(e.what())); });
  Resolved resolved = co_await std::move(pending);
  co_return resolved;
}

}  // namespace

boost::asio::awaitable<Resolved> target_addresses(const NetworkServices& services,
                                                  std::shared_ptr<NameResolver> resolver,
                                                  const WebUrl& url) {
  if (auto literal = ip_literal(url)) co_return std::vector<std::string>{*literal};
  const std::string host = bare_host(url);
  std::string name = bare_host(url, true);
  // At hand, the answer is not worth two hand-offs to the blocking pool and back.
  if (auto recalled = resolver->recalled(name, port_of(url))) co_return std::move(*recalled);
  auto pending = resolve(services, std::move(resolver), std::move(name), port_of(url));
  auto resolved = co_await std::move(pending);
  if (!resolved) co_return kelvo::Unexpected("DNS resolution failed for '" + host + "'");
  if (resolved->empty())
    co_return kelvo::Unexpected("DNS resolution returned no addresses for '" + host + "'");
  co_return resolved;
}

}  // namespace kelvo::network
