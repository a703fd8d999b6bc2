// The mDNS querier against a DNS-SD responder whose answers python3-zeroconf
// builds (mdns_responder.py), on a unicast socket of 127.0.0.1: the loopback
// interface here cannot multicast, and nothing may leave the machine. Then
// a whole "scan_lan_devices" with the querier as its engine.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "lan_discovery.h"
#include "lan_scan.h"
#include "mdns_querier.h"
#include "peer_process.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::network {
namespace {

using Clock = std::chrono::steady_clock;

// The base constructor returns once the responder has announced its port, so settings() can be
// used straight away.
struct MdnsResponder : PeerProcess {
  MdnsResponder(const std::filesystem::path& log, bool hostile)
      : PeerProcess(hostile ? std::vector<std::string>{"/usr/bin/python3", KELVO_MDNS_RESPONDER,
                                                       "--log", log.string(), "--hostile"}
                            : std::vector<std::string>{"/usr/bin/python3", KELVO_MDNS_RESPONDER,
                                                       "--log", log.string()}) {}
  MdnsQuerierSettings settings() const { return {"127.0.0.1", port(), {"127.0.0.1"}}; }
};

// Reads the file anew on each call, as the responder is still writing to it. A file that does not
// exist yet gives an empty string, so a caller can poll.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts whole lines only. In "a b\nb\n" the line "b" counts once: the match at 2 follows a space
// and is skipped, the one at 4 follows a line break. A last line still without its line break is
// not counted, so a half-written entry doesn't show up.
std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (auto at = text.find(line + "\n"); at != std::string::npos;
       at = text.find(line + "\n", at + 1))
    if (at == 0 || text[at - 1] == '\n') ++count;
  return count;
}

// What the browses heard, from the querier's thread.
struct Heard {
  // Guards both lists, which the querier's thread fills while the test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> found;
  std::vector<ResolvedService> resolved;

  // The callback keeps a pointer to this object, so the querier has to be stopped before the
  // object goes away.
  MdnsEngine::Found on_found() {
    return [this](const std::string& name) {
      const std::lock_guard lock(mutex);
      found.push_back(name);
      changed.notify_all();
    };
  }
  MdnsEngine::Resolved on_resolved() {
    return [this](const ResolvedService& service) {
      const std::lock_guard lock(mutex);
      resolved.push_back(service);
      changed.notify_all();
    };
  }
  // The condition runs with the mutex held, so it may read the lists directly but must not lock
  // again. The result is false if it still doesn't hold after ten seconds.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
};

// The pointer leads into the given list and is valid only while that list is unchanged. It is null
// when no service has this host name.
const ResolvedService* service_on(const std::vector<ResolvedService>& services,
                                  const std::string& host) {
  for (const auto& service : services)
    if (service.host_name == host) return &service;
  return nullptr;
}

// Both rounds have the same expectations: hostile datagrams sent first must not stop the querier
// or alter what it finds.
TEST(MdnsQuerier, BrowsesFollowUpUntilEachInstanceIsResolvedOnce) {
  for (const bool hostile : {false, true}) {
    SCOPED_TRACE(hostile ? "with hostile datagrams first" : "plain");
    // Declared before the responder and so destroyed after it, which keeps the log's directory in
    // place while the peer runs.
    kelvo::testing::TempDir work;
    const auto log = work.path() / "questions.log";
    MdnsResponder responder(log, hostile);
    auto querier = start_mdns_querier(responder.settings());
    ASSERT_TRUE(querier);
    Heard heard;
    // Both browses write to the same lists, so the services are told apart later by host name.
    ASSERT_TRUE(querier->browse("_ipp._tcp.local.", heard.on_found(), heard.on_resolved()));
    ASSERT_TRUE(querier->browse("_airplay._tcp.local.", heard.on_found(), heard.on_resolved()));
    ASSERT_TRUE(heard.wait([&] { return heard.resolved.size() == 2; }));

    // The browse's second query goes out after a second; nothing is resolved twice.
    const auto until = Clock::now() + std::chrono::seconds(10);
    // Waiting for the second query gives a repeated resolution time to turn up before the exact
    // count below.
    while (count_of(read_text(log), "_ipp._tcp.local. ptr") < 2 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    querier->shutdown();
    // After shutdown a new browse is turned down with false.
    EXPECT_FALSE(querier->browse("_http._tcp.local.", {}, {}));

    const std::lock_guard lock(heard.mutex);
    // Compared as a set, so neither order nor repeats of found names matter. Resolutions are
    // counted exactly.
    EXPECT_EQ(
        std::set<std::string>(heard.found.begin(), heard.found.end()),
        (std::set<std::string>{"Office Printer._ipp._tcp.local.", "TV._airplay._tcp.local."}));
    ASSERT_EQ(heard.resolved.size(), 2u);
    const auto* printer = service_on(heard.resolved, "printer.local.");
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->service_type, "_ipp._tcp.local.");
    EXPECT_EQ(printer->port, 631);
    // The order of the addresses is left open, whereas the TXT entries below must keep theirs.
    EXPECT_EQ(std::set<std::string>(printer->addresses.begin(), printer->addresses.end()),
              (std::set<std::string>{"192.168.1.7", "fe80::1"}));
    using Txt = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(printer->txt, (Txt{{"fn", "Office Printer"}, {"rp", "ipp/print"}}));
    const auto* tv = service_on(heard.resolved, "tv-1234.local.");
    ASSERT_TRUE(tv);
    EXPECT_EQ(tv->port, 7000);
    EXPECT_EQ(tv->addresses, std::vector<std::string>{"192.168.1.9"});

    const auto printer_device = mdns_device_from_info(*printer, "_ipp._tcp.local.");
    ASSERT_TRUE(printer_device);
    EXPECT_EQ(printer_device->name, "Office Printer");
    EXPECT_EQ(printer_device->host, "192.168.1.7");
    const auto tv_device = mdns_device_from_info(*tv, "_airplay._tcp.local.");
    ASSERT_TRUE(tv_device);
    // The TV has no "fn" entry, so its name is the host name without the final dot.
    EXPECT_EQ(tv_device->name, "tv-1234.local");
    EXPECT_EQ(tv_device->port, 8008);  // its TXT location's

    // The printer's answers came one kind at a time: each was asked for
    // (zeroconf names AAAA "quada").
    const auto questions = read_text(log);
    // Each log line holds a name and a record type. At least one is asked for, because a question
    // may be repeated.
    for (const char* line :
         {"Office Printer._ipp._tcp.local. srv", "Office Printer._ipp._tcp.local. txt",
          "printer.local. a", "printer.local. quada"})
      EXPECT_GE(count_of(questions, line), 1u) << line << " in\n" << questions;
  }
}

// Instances of the enumeration are service types, so they arrive as found names and nothing is
// resolved.
TEST(MdnsQuerier, TheEnumerationNamesServiceTypes) {
  kelvo::testing::TempDir work;
  MdnsResponder responder(work.path() / "questions.log", false);
  auto querier = start_mdns_querier(responder.settings());
  ASSERT_TRUE(querier);
  Heard heard;
  ASSERT_TRUE(
      querier->browse(std::string(kEnumerationQuery), heard.on_found(), heard.on_resolved()));
  ASSERT_TRUE(heard.wait([&] { return heard.found.size() == 2; }));
  // The lists are read without the lock below, so no callback may still be running.
  querier.reset();  // stops its thread
  EXPECT_EQ(std::set<std::string>(heard.found.begin(), heard.found.end()),
            (std::set<std::string>{"_ipp._tcp.local.", "_airplay._tcp.local."}));
  EXPECT_TRUE(heard.resolved.empty());
}

// No custom services are passed, so the two devices can be found only if the scan browses the
// types that the enumeration names.
TEST(MdnsQuerier, AScanFindsTheEnumeratedServicesThroughIt) {
  kelvo::testing::TempDir work;
  MdnsResponder responder(work.path() / "questions.log", false);
  kelvo::testing::TestApp app;
  auto routes = app.app().state().try_get<LanScanRoutes>();
  ASSERT_TRUE(routes);
  routes->ssdp_host = "127.0.0.1";
  routes->ssdp_port = 9;  // the discard port: nothing answers
  routes->interfaces = [] { return std::vector<std::string>{"127.0.0.1"}; };
  // The settings are copied into the lambda, and each call starts a new querier with them.
  routes->mdns = [settings = responder.settings()] { return start_mdns_querier(settings); };
  std::mutex mutex;
  std::vector<kelvo::Json> announced;
  auto subscription = app.app().state().try_get<host::EventBus>()->listen(
      std::string(kLanDeviceEvent), [&](const std::string&, const kelvo::Json& payload) {
        const std::lock_guard lock(mutex);
        announced.push_back(payload);
      });
  auto reply = app.invoke("main", "scan_lan_devices", {{"scanId", "s2"}});
  ASSERT_TRUE(reply) << reply.error();
  // The two services may be resolved in either order, so the devices are compared as a set of
  // their JSON texts.
  std::set<std::string> devices;
  for (const auto& device : *reply) devices.insert(device.dump());
  EXPECT_EQ(devices,
            (std::set<std::string>{R"({"name":"Office Printer","host":"192.168.1.7","port":631,)"
                                   R"("protocol":"mdns","serviceType":"_ipp._tcp.local."})",
                                   R"({"name":"tv-1234.local","host":"192.168.1.9","port":8008,)"
                                   R"("protocol":"mdns","serviceType":"_airplay._tcp.local."})"}));
  const std::lock_guard lock(mutex);
  // One event for each device in the reply, with none announced twice.
  EXPECT_EQ(announced.size(), 2u);
}

}  // namespace
}  // namespace kelvo::network
