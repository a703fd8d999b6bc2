/*
 * Runs one LAN scan by feeding two searches into a shared, mutex-guarded device map. scan_lan
 * checks the custom types, starts the mDNS browses, then runs the blocking SSDP search on the
 * executor and waits out one common deadline. The map's state is held through shared pointers,
 * because engine callbacks keep it too and may come from other threads. Ending that state closes
 * the scan: whatever is offered afterwards is dropped.
 */
#include "lan_scan.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "kelvo/base/utf8.h"
#include "kelvo/host/await_blocking.h"
#include "multicast_interfaces.h"

namespace kelvo::network {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kScanLength = std::chrono::milliseconds(8200);
constexpr auto kSearchWindow = std::chrono::seconds(8);
constexpr auto kSearchSpacing = std::chrono::milliseconds(300);
constexpr std::size_t kMaxEnumeratedTypes = 64;
constexpr std::string_view kMSearch =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 3\r\n"
    "ST: ssdp:all\r\n"
    "\r\n";

// The devices of one scan; both searches offer theirs until the scan ends.
class ScanState {
 public:
  explicit ScanState(AnnounceDevice announce) : announce_(std::move(announce)) {}

  // The announcement is made under the lock, so announcements come one at a time and none follows
  // end(). The callback must therefore not call back into this object, whose mutex is not
  // recursive.
  void offer(DiscoveredDevice device) {
    const std::lock_guard lock(mutex_);
    if (ended_ || !map_.insert(device)) return;
    announce_(device);
  }
  // Flag and snapshot share one lock, so no device can be announced and yet be absent from the
  // returned list.
  std::vector<DiscoveredDevice> end() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    return map_.devices();
  }
  bool ended() {
    const std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  AnnounceDevice announce_;
  DeviceMap map_;
  bool ended_ = false;
};

struct UdpSocket {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ~UdpSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Blocking, within the scan's end: three rounds of M-SEARCH, one per
// interface (each sent out of that interface), then the answers for 8 s.
void ssdp_search(const LanScanRoutes& routes, ScanState& state, Clock::time_point scan_end) {
  UdpSocket udp;
  if (udp.fd < 0) return;
  // Port 0 lets the kernel choose a free one; the unicast answers come back to it.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::bind(udp.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(routes.ssdp_port);
  if (::inet_pton(AF_INET, routes.ssdp_host.c_str(), &target.sin_addr) != 1) return;
  auto interfaces = routes.interfaces ? routes.interfaces() : multicast_interfaces();
  if (interfaces.empty()) interfaces.emplace_back("0.0.0.0");  // the system's own choice
  // The rounds leave at roughly 0, 300 and 600 ms, since UDP may lose any one of them.
  for (int round = 0; round < 3; ++round) {
    if (round > 0) std::this_thread::sleep_for(kSearchSpacing);  // the protocol's spacing
    for (const auto& from : interfaces) {
      in_addr out{};
      if (::inet_pton(AF_INET, from.c_str(), &out) != 1) continue;
      ::setsockopt(udp.fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
      if (::sendto(udp.fd, kMSearch.data(), kMSearch.size(), 0,
                   reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0)
        return;
    }
  }
  // The window opens after the last round. With about 600 ms spent sending, 8 s more would end
  // near 8600 ms, so the scan's end at 8200 ms cuts it to about 7.6 s.
  const auto until = std::min(Clock::now() + kSearchWindow, scan_end);
  char buffer[4096];
  while (!state.ended()) {
    // The cast truncates: with less than a millisecond left this is 0 and the search ends, instead
    // of spinning on polls with no timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    pollfd wait{udp.fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0) return;
    if (ready == 0) continue;
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    const auto received = ::recvfrom(udp.fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) return;
    char sender_text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &sender.sin_addr, sender_text, sizeof sender_text)) continue;
    const std::string text =
        utf8::lossy(std::string_view(buffer, static_cast<std::size_t>(received)));
    if (auto device = ssdp_device_from_response(text, sender_text)) state.offer(std::move(*device));
  }
}

// The service types browsed so far: the custom ones, and up to 64 in all through enumeration.
struct BrowsedTypes {
  std::mutex mutex;
  std::set<std::string> types;
};

// The found callback stays empty because only resolved services become devices. The type is
// captured by value, as the callback outlives the caller's string.
void browse_type(MdnsEngine& engine, const std::shared_ptr<ScanState>& state,
                 const std::string& type) {
  engine.browse(type, {}, [state, type](const ResolvedService& service) {
    if (auto device = mdns_device_from_info(service, type)) state->offer(std::move(*device));
  });
}

void mdns_search(const std::shared_ptr<MdnsEngine>& engine, const std::shared_ptr<ScanState>& state,
                 const std::vector<std::string>& custom) {
  auto browsed = std::make_shared<BrowsedTypes>();
  // No lock is needed here: the set is not shared with a callback until the enumeration browse
  // below starts.
  for (const auto& type : custom) {
    if (browsed->types.insert(type).second) browse_type(*engine, state, type);
  }
  // The engine keeps this callback, so a shared pointer to the engine inside it would form a cycle
  // and the engine would never be destroyed.
  std::weak_ptr<MdnsEngine> weak = engine;
  engine->browse(
      std::string(kEnumerationQuery),
      [weak, state, browsed](const std::string& name) {
        const auto type = normalize_service_type(name);
        auto live = weak.lock();
        if (!type || !live || state->ended()) return;
        {
          // The size test and the insertion form one step. Custom types count toward the limit:
          // after 3 of them, 61 enumerated ones still fit. The lock is released before the new
          // browse starts.
          const std::lock_guard lock(browsed->mutex);
          if (browsed->types.size() >= kMaxEnumeratedTypes || !browsed->types.insert(*type).second)
            return;
        }
        browse_type(*live, state, *type);
      },
      {});
}

}  // namespace

boost::asio::awaitable<kelvo::Expected<std::vector<DiscoveredDevice>, kelvo::AppError>> scan_lan(
    host::TaskExecutor& blocking, LanScanRoutes routes,
    std::optional<std::vector<std::string>> custom_services, AnnounceDevice announce) {
  // A bad custom type fails the call before a search has started.
  auto custom = normalize_custom_services(custom_services);
  if (!custom) co_return kelvo::Unexpected(std::move(custom).error());
  const auto scan_end = Clock::now() + kScanLength;
  auto state = std::make_shared<ScanState>(std::move(announce));
  auto engine = routes.mdns ? routes.mdns() : nullptr;
  if (engine) mdns_search(engine, state, *custom);
  // The task runs on another thread, so it takes copies of the routes and the deadline and a share
  // of the state. Its result is ignored: when SSDP fails, the scan goes on with mDNS alone.
  auto searching = host::await_blocking(
      blocking,
      [routes, state, scan_end] {
        ssdp_search(routes, *state, scan_end);
        return true;
      },
      [](const std::exception&) { return false; });
  co_await std::move(searching);
  const auto executor = co_await boost::asio::this_coro::executor;
  // The SSDP search can return early, while mDNS answers are still due; the absolute deadline
  // keeps the scan's length the same either way.
  boost::asio::steady_timer until_end(executor, scan_end);
  auto waiting = until_end.async_wait(boost::asio::use_awaitable);
  co_await std::move(waiting);
  // The engine is stopped first; an offer from a callback still under way is then refused by the
  // ended state.
  if (engine) engine->shutdown();
  co_return state->end();
}

}  // namespace kelvo::network
