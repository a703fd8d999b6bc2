#pragma once
// The network services for extensions: their front door, registered as
// managed state by `install` with the scoped client pool (also the
// lifecycle's HttpClientPool), the outbound routes, the secret runtime and
// the remote icons' IconDownload.

#include <memory>
#include <utility>

#include "kelvo/network/client_pool.h"
#include "kelvo/network/outbound_routes.h"

namespace kelvo::host {
class ManagedState;
class TaskExecutor;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::network {

class NetworkServices {
 public:
  NetworkServices(std::shared_ptr<ScopedHttpClientPool> pool,
                  std::shared_ptr<OutboundRoutes> routes, host::TaskExecutor& blocking)
      : pool_(std::move(pool)), routes_(std::move(routes)), blocking_(blocking) {}

  ScopedHttpClientPool& pool() const { return *pool_; }
  OutboundRoutes& routes() const { return *routes_; }
  // Where name lookups run.
  host::TaskExecutor& blocking() const { return blocking_; }

 private:
  std::shared_ptr<ScopedHttpClientPool> pool_;
  std::shared_ptr<OutboundRoutes> routes_;
  host::TaskExecutor& blocking_;
};

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::network
