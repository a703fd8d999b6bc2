// The network commands for extensions: guarded HTTP requests, requests that
// carry a declared secret, the LAN hosts the user approved per extension, and
// WebSockets.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <algorithm>
#include <chrono>
#include <map>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/extension_roots.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/network/commands.h"
#include "kelvo/network/lan_hosts.h"
#include "kelvo/network/network.h"
#include "kelvo/network/scoped_fetch.h"
#include "kelvo/storage/data_store.h"
#include "lan_scan.h"
#include "secret_fetch.h"
#include "web_sockets.h"

namespace kelvo::network {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using network::NetworkServices;

// The caller id serves twice: the permission check and the LAN policy are both based on it. An
// absent method means GET and an absent timeout the default of 20000 ms.
struct FetchUrlArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> caller_extension_id;
};
KELVO_FIELDS(FetchUrlArgs, url, method, headers, body, timeout_ms, caller_extension_id);

// The caller is optional here only so that its absence can be answered with a permission error;
// the handler refuses the request without one.
struct FetchWithSecretsArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;
  std::vector<std::string> secret_refs;
  std::optional<std::string> caller_extension_id;
};
KELVO_FIELDS(FetchWithSecretsArgs, url, method, headers, body, timeout_ms, secret_refs,
             caller_extension_id);

struct LanExtensionArgs {
  std::string extension_id;
};
KELVO_FIELDS(LanExtensionArgs, extension_id);

// Names no extension, since validating a host neither reads nor changes anyone's approvals.
struct LanHostArgs {
  std::string host;
  std::uint16_t port = 0;
};
KELVO_FIELDS(LanHostArgs, host, port);

struct LanHostAddArgs {
  std::string extension_id;
  std::string host;
  std::uint16_t port = 0;
  std::string label;
};
KELVO_FIELDS(LanHostAddArgs, extension_id, host, port, label);

// Host and port together name the approval to withdraw; the label given when it was added plays no
// part.
struct LanHostRemoveArgs {
  std::string extension_id;
  std::string host;
  std::uint16_t port = 0;
};
KELVO_FIELDS(LanHostRemoveArgs, extension_id, host, port);

struct LanCallerArgs {
  std::optional<std::string> caller_extension_id;
};
KELVO_FIELDS(LanCallerArgs, caller_extension_id);

// `origin_role` is optional in form only: `ws_connect` refuses everything but "view" and "worker".
struct WsConnectRequest {
  // Chosen by the caller; sending and closing later name the socket by this id.
  std::string socket_id;
  std::string url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> caller_extension_id;
  std::optional<std::string> origin_role;
};
KELVO_FIELDS(WsConnectRequest, socket_id, url, headers, caller_extension_id, origin_role);

// The fields sit one level deeper than in the other commands, under "request".
struct WsConnectArgs {
  WsConnectRequest request;
};
KELVO_FIELDS(WsConnectArgs, request);

// The caller has to be the one that opened the socket, because the owner passed along with the id
// is derived from it.
struct WsSendArgs {
  std::string socket_id;
  std::string message;
  std::optional<std::string> caller_extension_id;
};
KELVO_FIELDS(WsSendArgs, socket_id, message, caller_extension_id);

struct WsCloseArgs {
  std::string socket_id;
  // Wider than the 16 bits of a close code, so that a value too large reaches the validation as it
  // was sent.
  std::optional<std::uint32_t> code;
  std::optional<std::string> reason;
  std::optional<std::string> caller_extension_id;
};
KELVO_FIELDS(WsCloseArgs, socket_id, code, reason, caller_extension_id);

// `scan_id` does not steer the scan; it is copied into each device event so that a receiver can
// tell which scan the device belongs to.
struct ScanLanArgs {
  std::string scan_id;
  std::optional<std::vector<std::string>> custom_services;
};
KELVO_FIELDS(ScanLanArgs, scan_id, custom_services);

using JsonAnswer = Expected<kelvo::Json, AppError>;

// The owner of a socket opened without a caller.
std::string ws_owner(const std::optional<std::string>& caller) { return caller.value_or("system"); }

// The store is read on the blocking pool, and only for a caller whose policy
// needs it: most requests are spared the hand-off there and back.
boost::asio::awaitable<Expected<std::optional<network_rules::LanPolicy>, AppError>> lan_policy_of(
    std::shared_ptr<NetworkServices> services,
    std::shared_ptr<ExtensionPermissionRegistry> registry,
    std::shared_ptr<storage::DataStore> store, std::optional<std::string> caller) {
  // No suspension on this path: the policy is built at once on the calling thread, which is
  // acceptable because the store is not read for such a caller.
  if (!network::lan_policy_reads_store(*registry, caller))
    co_return network::build_lan_policy(*registry, *store, caller);
  // Capturing by reference works because the parameters are taken by value and live in this
  // coroutine's frame while it waits for the result.
  auto building = host::await_blocking(services->blocking(), [&registry, &store, &caller] {
    return network::build_lan_policy(*registry, *store, caller);
  });
  auto policy = co_await std::move(building);
  co_return policy;
}

// Permission, LAN policy, request, reply, in that order; the first failure becomes the answer and
// the later steps do not run.
boost::asio::awaitable<JsonAnswer> fetch_url(FetchUrlArgs args,
                                             std::shared_ptr<NetworkServices> services,
                                             std::shared_ptr<ExtensionPermissionRegistry> registry,
                                             std::shared_ptr<storage::DataStore> store) {
  // Comes first so that a caller without "network" causes neither a store read nor a connection.
  if (auto allowed = registry->check(args.caller_extension_id, "network"); !allowed)
    co_return Unexpected(std::move(allowed).error());
  // `services` and the caller are copied rather than moved, as the request below needs both again.
  auto building = lan_policy_of(services, registry, store, args.caller_extension_id);
  auto policy = co_await std::move(building);
  if (!policy) co_return Unexpected(std::move(policy).error());
  network::FetchRequest request{std::move(args.url), std::move(args.method),
                                std::move(args.headers), std::move(args.body), args.timeout_ms};
  // `false` leaves plain http allowed. A body may have up to 10,485,760 bytes. The policy is moved
  // out of its result, which is not used afterwards.
  auto pending = network::send_scoped(services, std::move(request), std::move(*policy),
                                      args.caller_extension_id, false, network::kFetchBodyCap);
  auto response = co_await std::move(pending);
  if (!response) co_return Unexpected(std::move(response).error());
  // Moving picks the overload that takes the body over, so text that needs no decoding is not
  // copied. `false` asks for the body encoded for the reply instead of always decoded as text.
  co_return network::fetch_reply(std::move(*response), false);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Establishes who is asking and which roots apply, then leaves the request itself to
// `fetch_url_with_secrets`, which also receives the registry.
boost::asio::awaitable<JsonAnswer> fetch_url_with_secrets_handler(
    FetchWithSecretsArgs args, std::shared_ptr<NetworkServices> services,
    std::shared_ptr<network::SecretRuntime> runtime,
    std::shared_ptr<ExtensionPermissionRegistry> registry,
    std::shared_ptr<extension_permissions::ExtensionRootsSource> files) {
  // A reference into `args`, whose value is moved into the fetch below; it must not be read after
  // that.
  const auto& caller = args.caller_extension_id;
  // Absent, empty and the host's own id are all refused, so what goes on always names an
  // extension.
  if (!caller || caller->empty() || *caller == extension_permissions::kHostExtensionId)
    co_return Unexpected(AppError::permission("Secret requests require an extension caller"));
  // Read anew for each request and before anything is sent; if the roots cannot be determined, the
  // request ends with that error.
  auto roots = files->extension_roots();
  if (!roots) co_return Unexpected(std::move(roots).error());
  // Filled by position, so the values must follow the order of the members of `SecretFetch`; the
  // first braces hold its plain request.
  network::SecretFetch fetch{{std::move(args.url), std::move(args.method), std::move(args.headers),
                              std::move(args.body), args.timeout_ms},
                             std::move(args.secret_refs),
                             std::move(args.caller_extension_id),
                             std::move(roots->home),
                             std::move(roots->protected_roots)};
  auto pending = network::fetch_url_with_secrets(std::move(services), std::move(runtime),
                                                 std::move(registry), std::move(fetch));
  auto reply = co_await std::move(pending);
  co_return reply;
}
#pragma GCC diagnostic pop

// Answers null once the connection stands. The permission and the LAN policy are settled before
// connecting, and the policy goes along to the socket manager.
boost::asio::awaitable<JsonAnswer> ws_connect(WsConnectArgs args,
                                              std::shared_ptr<NetworkServices> services,
                                              std::shared_ptr<network::WebSocketManager> sockets,
                                              std::shared_ptr<ExtensionPermissionRegistry> registry,
                                              std::shared_ptr<storage::DataStore> store) {
  // Refers to the coroutine's own copy of the arguments, so it stays valid across the waits below.
  auto& request = args.request;
  if (auto allowed = registry->check(request.caller_extension_id, "network"); !allowed)
    co_return Unexpected(std::move(allowed).error());
  auto building = lan_policy_of(services, registry, store, request.caller_extension_id);
  auto policy = co_await std::move(building);
  if (!policy) co_return Unexpected(std::move(policy).error());
  // An absent role compares unequal to both names and is refused too, which is what lets the code
  // below dereference it without another test.
  if (request.origin_role != "view" && request.origin_role != "worker")
    co_return Unexpected(
        AppError::other("WebSocket connections must originate from a view or worker iframe"));
  // `ws_owner` only reads the caller, giving "system" where there is none. Sends and closes must
  // arrive at the same owner later.
  network::WebSocketOpen open{std::move(request.socket_id), std::move(request.url),
                              std::move(request.headers), ws_owner(request.caller_extension_id),
                              *request.origin_role};
  auto connecting = sockets->connect(std::move(services), std::move(open), std::move(*policy));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return Unexpected(std::move(connected).error());
  co_return kelvo::Json(nullptr);
}

// The permission is checked for each message, so an extension that has lost "network" can no
// longer send on a socket opened earlier.
Expected<kelvo::Json, AppError> ws_send(WsSendArgs args, network::WebSocketManager& sockets,
                                        ExtensionPermissionRegistry& registry) {
  if (auto allowed = registry.check(args.caller_extension_id, "network"); !allowed)
    return Unexpected(std::move(allowed).error());
  // The owner is worked out by the same rule as in `ws_connect`, so id and owner match those the
  // socket was opened with.
  if (auto sent =
          sockets.send(args.socket_id, std::move(args.message), ws_owner(args.caller_extension_id));
      !sent)
    return Unexpected(std::move(sent).error());
  return kelvo::Json(nullptr);
}

// Checks the permission, then the close frame, and only then touches the socket; an invalid code
// or reason leaves it as it was.
boost::asio::awaitable<JsonAnswer> ws_close(WsCloseArgs args,
                                            std::shared_ptr<network::WebSocketManager> sockets,
                                            std::shared_ptr<ExtensionPermissionRegistry> registry) {
  if (auto allowed = registry->check(args.caller_extension_id, "network"); !allowed)
    co_return Unexpected(std::move(allowed).error());
  // Must come before the narrowing below: 66536 cast to 16 bits would be 1000 and pass for a
  // different code.
  if (auto valid = network::validate_close_frame(args.code, args.reason); !valid)
    co_return Unexpected(std::move(valid).error());
  // Stays empty when the caller gave no code, so the manager can tell that apart from a code of 0.
  std::optional<std::uint16_t> code;
  if (args.code) code = static_cast<std::uint16_t>(*args.code);
  auto closing = sockets->close(std::move(args.socket_id), ws_owner(args.caller_extension_id), code,
                                std::move(args.reason));
  auto closed = co_await std::move(closing);
  if (!closed) co_return Unexpected(std::move(closed).error());
  co_return kelvo::Json(nullptr);
}

// Each device straight to every window as it is found or improves; no permission is needed.
boost::asio::awaitable<JsonAnswer> scan_lan_devices(ScanLanArgs args,
                                                    std::shared_ptr<NetworkServices> services,
                                                    std::shared_ptr<network::LanScanRoutes> routes,
                                                    std::shared_ptr<host::EventBus> bus) {
  // The callback holds its own copies of the bus pointer and the scan id, so it depends on neither
  // `args` nor this function's parameters.
  auto scanning =
      network::scan_lan(services->blocking(), *routes, std::move(args.custom_services),
                        [bus, scan_id = args.scan_id](const network::DiscoveredDevice& device) {
                          bus->emit(std::string(network::kLanDeviceEvent),
                                    kelvo::Json{{"device", device}, {"scanId", scan_id}});
                        });
  auto found = co_await std::move(scanning);
  if (!found) co_return Unexpected(std::move(found).error());
  // Starts as an array so that a scan finding nothing answers [] and not null. The devices already
  // sent as events are returned here again, in their final state.
  kelvo::Json devices = kelvo::Json::array();
  for (const auto& device : *found) devices.push_back(device);
  co_return devices;
}

Expected<std::vector<network::LanAllowedHost>, AppError> lan_hosts_list(
    const LanExtensionArgs& args, storage::DataStore& store) {
  return network::list_lan_hosts(store, args.extension_id);
}

// Lets a host be tested before it is added: nothing is stored, and null means it is acceptable.
Expected<kelvo::Json, AppError> lan_host_validate(const LanHostArgs& args) {
  if (auto valid = network::validate_lan_host(args.host, args.port); !valid)
    return Unexpected(std::move(valid).error());
  return kelvo::Json(nullptr);
}

// Milliseconds since the Unix epoch, never negative: a clock set before 1970 gives 0.
std::int64_t lan_now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The time is taken here and passed in, so `add_lan_host` gets it as an ordinary argument.
Expected<network::LanAllowedHost, AppError> lan_hosts_add(const LanHostAddArgs& args,
                                                          storage::DataStore& store) {
  return network::add_lan_host(store, args.extension_id, args.host, args.port, args.label,
                               lan_now_millis());
}

// A withdrawn approval also ends the extension's sockets to non-public addresses.
Expected<bool, AppError> lan_hosts_remove(const LanHostRemoveArgs& args, storage::DataStore& store,
                                          network::ScopedHttpClientPool& pool,
                                          network::WebSocketManager& sockets) {
  auto removed = network::remove_lan_host(store, &pool, args.extension_id, args.host, args.port);
  // Only when an approval was really removed; for an error or an unknown host the sockets stay
  // open. The removal comes first, so the approval is already gone when they are closed.
  if (removed && *removed) sockets.close_restricted_for_extension(args.extension_id);
  return removed;
}

Expected<kelvo::Json, AppError> lan_devices_for_caller_handler(
    const LanCallerArgs& args, ExtensionPermissionRegistry& registry, storage::DataStore& store) {
  return network::lan_devices_for_caller(registry, store, args.caller_extension_id);
}

}  // namespace

// Ties each command name to its handler and the way it is run: the coroutines are Async, the plain
// functions, which may read the store or take locks, are Blocking. A handler changed from one kind
// to the other needs its entry changed as well.
const ipc::CommandSet kNetworkCommands = {
    {"fetch_url", ipc::Async, ipc::bind<&fetch_url>},
    {"fetch_url_with_secrets", ipc::Async, ipc::bind<&fetch_url_with_secrets_handler>},
    {"lan_hosts_list", ipc::Blocking, ipc::bind<&lan_hosts_list>},
    {"lan_host_validate", ipc::Blocking, ipc::bind<&lan_host_validate>},
    {"lan_hosts_add", ipc::Blocking, ipc::bind<&lan_hosts_add>},
    {"lan_hosts_remove", ipc::Blocking, ipc::bind<&lan_hosts_remove>},
    {"lan_devices_for_caller", ipc::Blocking, ipc::bind<&lan_devices_for_caller_handler>},
    {"ws_connect", ipc::Async, ipc::bind<&ws_connect>},
    {"ws_send", ipc::Blocking, ipc::bind<&ws_send>},
    {"ws_close", ipc::Async, ipc::bind<&ws_close>},
    {"scan_lan_devices", ipc::Async, ipc::bind<&scan_lan_devices>},
};

}  // namespace kelvo::network
