// One application event dispatched to 100 subscribed extensions through the
// bridge (broadcast on the event bus, no page attached), and the parse of an
// extension deep link.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kelvo/app_events/app_event.h"
#include "kelvo/base/log.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/deeplinks.h"

namespace {

using kelvo::app_events::AppEvent;
using kelvo::app_events::AppEventHub;
using kelvo::app_events::AppEventKind;

void BM_HubDispatchTo100Subscribers(benchmark::State& state) {
  // Without a bridge every emit is a broadcast, logged now and then; the
  // log is not what is measured.
  kelvo::set_log_sink([](const kelvo::LogRecord&) {});
  kelvo::host::ManagedState app;
  auto bus = std::make_shared<kelvo::host::EventBus>();
  app.manage(bus);
  std::size_t delivered = 0;
  auto window =
      bus->subscribe_window("main", [&](const std::string&, const kelvo::Json&) { ++delivered; });
  AppEventHub hub;
  hub.set_emitter(
      kelvo::event_bridge::hub_emitter<AppEvent>(app, kelvo::event_bridge::kAppEventName));
  for (int i = 0; i < 100; ++i)
    (void)hub.subscribe("ext." + std::to_string(i), {AppEventKind::Launched});
  const auto event = AppEvent::make(AppEventKind::Launched, 4242, "org.example.App.desktop", "App",
                                    "/usr/share/applications/org.example.App.desktop");
  for (auto _ : state) hub.dispatch(event);
  state.counters["deliveries"] = benchmark::Counter(static_cast<double>(delivered));
  kelvo::set_log_sink({});
}
BENCHMARK(BM_HubDispatchTo100Subscribers)->Unit(benchmark::kMicrosecond);

void BM_ParseExtensionDeeplink(benchmark::State& state) {
  const std::string link = "kelvo://extensions/com.example.tool/open?query=hello+world%21&limit=5";
  for (auto _ : state)
    benchmark::DoNotOptimize(kelvo::launcher::parse_extension_deeplink(link, "kelvo"));
}
BENCHMARK(BM_ParseExtensionDeeplink);

}  // namespace
