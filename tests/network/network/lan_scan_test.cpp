// "scan_lan_devices" through the application: its M-SEARCH goes to a UDP
// responder on loopback, and an engine of the test's own answers its DNS-SD
// browses, so nothing leaves the machine.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "lan_scan.h"
#include "test_app.h"

namespace kelvo::network {
namespace {

// Records every datagram and answers each with an SSDP reply from loopback,
// which names no usable address and so makes no device.
class SsdpResponder {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // thread starts last, when the socket and port_ are ready for it.
  SsdpResponder() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The socket is closed only after the join, because the thread may still be polling or reading
  // it. The poll timeout keeps the wait to about 50 ms.
  ~SsdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, since the serving thread may still be appending.
  std::vector<std::string> received() {
    const std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    char buffer[4096];
    while (!stop_) {
      pollfd wait{fd_, POLLIN, 0};
      // The short timeout lets the loop look at stop_ again even when no datagram arrives.
      if (::poll(&wait, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const auto n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      {
        // The datagram is recorded before the reply goes out, so whoever has the reply can rely on
        // the request being in the list.
        const std::lock_guard lock(mutex_);
        received_.emplace_back(buffer, static_cast<std::size_t>(n));
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:80/\r\nST: upnp:rootdevice\r\n\r\n";
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), size);
    }
  }

  int fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Answers the enumeration with two types (and an invalid name), and each type's browse at once.
class ScriptedEngine final : public MdnsEngine {
 public:
  // The callbacks run inside this call, before it returns.
  bool browse(const std::string& type, Found found, Resolved resolved) override {
    {
      // The lock covers only the record. It is released before the callbacks, so one that browses
      // again on this engine does not deadlock.
      const std::lock_guard lock(mutex);
      browsed.push_back(type);
    }
    if (type == "_services._dns-sd._udp.local.") {
      // The first and third names normalise to the same type, so they should lead to a single
      // browse.
      for (const char* name : {"_ipp._tcp.local.", "not a type", "_IPP._tcp.local"}) found(name);
    } else if (type == "_ipp._tcp.local.") {
      // The link-local address comes first, so the scan has to pick the second one.
      resolved({"", "printer.local.", 631, {"fe80::1", "192.168.1.7"}, {{"fn", "Office printer"}}});
      // This one has no "fn" and would be named after its host. It must neither replace "Office
      // printer" nor be announced again.
      resolved({"", "printer.local.", 631, {"192.168.1.7"}, {}});  // the same device again
    } else if (type == "_http._tcp.local.") {
      resolved({"", "self.local.", 80, {"169.254.3.4"}, {}});  // no usable address
    }
    return true;
  }
  void shutdown() override { shut_down = true; }

  std::mutex mutex;
  std::vector<std::string> browsed;
  std::atomic<bool> shut_down{false};
};

TEST(LanScanTest, ScanLastsItsFullLengthAndAnnouncesEachDeviceOnce) {
  kelvo::testing::TestApp app;
  SsdpResponder responder;
  auto engine = std::make_shared<ScriptedEngine>();
  // The routes are changed before the first scan, so that no scan uses the real network.
  auto routes = app.app().state().try_get<LanScanRoutes>();
  ASSERT_TRUE(routes);
  routes->ssdp_host = "127.0.0.1";
  routes->ssdp_port = responder.port();
  routes->interfaces = [] { return std::vector<std::string>{"127.0.0.1"}; };
  // The scan gets the test's own engine, which stays alive here for its record to be read
  // afterwards.
  routes->mdns = [engine]() -> std::shared_ptr<MdnsEngine> { return engine; };
  std::mutex mutex;
  std::vector<kelvo::Json> announced;
  auto subscription = app.app().state().try_get<host::EventBus>()->listen(
      std::string(kLanDeviceEvent), [&](const std::string&, const kelvo::Json& payload) {
        // The handler may run on a thread of the scan, so the list is guarded.
        const std::lock_guard lock(mutex);
        announced.push_back(payload);
      });

  // The custom types are checked before anything starts: the scan is refused and the engine has
  // seen no browse.
  EXPECT_EQ(app.refused("scan_lan_devices",
                        {{"scanId", "bad"}, {"customServices", {"http", "_x"}}})["developerDetail"],
            "Validation error: No valid DNS-SD service types supplied");
  EXPECT_TRUE(engine->browsed.empty());

  const auto started = std::chrono::steady_clock::now();
  auto reply =
      app.invoke("main", "scan_lan_devices",
                 {{"scanId", "s1"}, {"customServices", {"_HTTP._tcp.local", "_ipp._tcp."}}});
  ASSERT_TRUE(reply) << reply.error();
  // The engine answers at once, yet the scan has to last at least 8.2 seconds: early results don't
  // end it, so slower devices still get their time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(8200));
  const std::string printer =
      R"({"name":"Office printer","host":"192.168.1.7","port":631,"protocol":"mdns",)"
      R"("serviceType":"_ipp._tcp.local."})";
  EXPECT_EQ(reply->dump(), "[" + printer + "]");
  // The engine resolved the printer twice, but only the first made an event.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].dump(), R"({"device":)" + printer + R"(,"scanId":"s1"})");
  EXPECT_TRUE(engine->shut_down);
  const std::lock_guard lock(engine->mutex);
  // The invalid custom type is dropped; the enumeration's repeat is browsed once.
  EXPECT_EQ(engine->browsed,
            (std::vector<std::string>{"_http._tcp.local.", "_services._dns-sd._udp.local.",
                                      "_ipp._tcp.local."}));

  const auto searches = responder.received();
  // One interface is configured, and the three searches are all sent from it over the scan.
  ASSERT_EQ(searches.size(), 3u);
  for (const auto& search : searches) {
    EXPECT_EQ(search.size(), 94u);
    EXPECT_EQ(search,
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
              "MX: 3\r\nST: ssdp:all\r\n\r\n");
  }
}

}  // namespace
}  // namespace kelvo::network
