// An update of one status-bar item that changes only its title against one
// that changes a menu row, so the menu is rebuilt and the image decoded again:
// an icon from a 32 x 32 PNG data URI and a menu of 40 rows with check rows
// and a submenu, on the in-memory platform tray.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_tray/backend.h"
#include "kelvo/extension_tray/manager.h"
#include "kelvo/platform/tray_backend.h"

namespace {

using kelvo::extension_tray::DesktopTrayBackend;
using kelvo::extension_tray::ExtensionTrayManager;
using kelvo::extension_tray::StatusBarItem;
using json = kelvo::Json;

// Given to the item as its iconPath, while the icon field holds a plain text symbol. The adjacent
// literals join into one string.
constexpr const char* kIcon =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAK0lEQVR4nO3OIQEAAAwEoetfeovxBoGnq1tKQEBAQEBA"
    "QEBAQEBAQEBgHXhUDfhqRFDd3gAAAABJRU5ErkJggg==";

// The rows add up to 40: 36 from the loop, two separators, the "Units" submenu and "Quit". The
// submenu's own two entries are not counted in that.
StatusBarItem weather_item() {
  json rows = json::array();
  for (int i = 0; i < 36; ++i) {
    json row = {{"id", "row" + std::to_string(i)}, {"text", "Row " + std::to_string(i)}};
    // Only every third row carries a check mark, and those alternate: row 0 is checked, row 3 is
    // not, row 6 is again. The other rows have no "checked" key at all.
    if (i % 3 == 0) row["checked"] = i % 2 == 0;
    rows.push_back(row);
  }
  rows.push_back({{"id", ""}, {"separator", true}});
  rows.push_back({{"id", "units"},
                  {"text", "Units"},
                  {"submenu", json::array({{{"id", "c"}, {"checked", true}},
                                           {{"id", "f"}, {"checked", false}}})}});
  rows.push_back({{"id", ""}, {"separator", true}});
  rows.push_back({{"id", "quit"}, {"text", "Quit"}});
  return *kelvo::fields::read_parsed<StatusBarItem>(json{{"id", "main"},
                                                         {"extensionId", "weather"},
                                                         {"icon", "☀"},
                                                         {"iconPath", kIcon},
                                                         {"title", "21°"},
                                                         {"text", "Weather"},
                                                         {"submenu", rows}});
}

// The platform is declared before the manager because the manager's backend is built from it, and
// it stays shared so that run() can read its counts afterwards. The second item starts as a copy
// of the first, and a benchmark then changes the one field it is about.
struct Fixture {
  std::shared_ptr<kelvo::platform::FakeTrayBackend> platform =
      std::make_shared<kelvo::platform::FakeTrayBackend>();
  ExtensionTrayManager manager{std::make_unique<DesktopTrayBackend>(
      platform, nullptr, [](std::string_view, const json&) {})};
  StatusBarItem first = weather_item();
  StatusBarItem second = first;

  // The first item is registered here, outside the timed loop, so every timed call updates an item
  // that is already there.
  Fixture() {
    if (!manager.register_or_update(first)) throw std::runtime_error("register failed");
  }
  void run(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
      // The first timed call has n = 0 and sends the second item, the next sends the first, and so
      // on. Each call therefore differs from the one before it; sending the same item twice would
      // leave nothing to update.
      auto result = manager.register_or_update(n++ % 2 ? first : second);
      if (!result) state.SkipWithError("update failed");
      benchmark::DoNotOptimize(result);
    }
    // These are totals for this fixture's own platform, not divided by the number of iterations.
    state.counters["menus_built"] = static_cast<double>(platform->menus_built());
    state.counters["images_decoded"] = static_cast<double>(platform->images_decoded());
  }
};

// The title is changed after the fixture has registered the first item, so the two items differ in
// "21°" against "22°" and nothing else.
void BM_TitleOnlyUpdate(benchmark::State& state) {
  Fixture fixture;
  fixture.second.title = "22°";
  fixture.run(state);
}
BENCHMARK(BM_TitleOnlyUpdate);

// Row 1 is changed from "Row 1" to "Row one". It has no check mark, since 1 is not a multiple of
// 3, so only the text of one menu row differs.
void BM_FullUpdate(benchmark::State& state) {
  Fixture fixture;
  (*fixture.second.submenu)[1].text = "Row one";
  fixture.run(state);
}
BENCHMARK(BM_FullUpdate);

}  // namespace
