// The source application's icon of a capture: desktop entries and programs
// resolved through the application layer on a fixture tree and icon theme,
// and the capture command storing the icon's URL only with a data folder.

#include "source_app_icon.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "command_fixture.h"
#include "desktop_tree.h"
#include "kelvo/applications/applications.h"
#include "kelvo/base/clock.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/clipboard/commands.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::clipboard {
namespace {

namespace fs = std::filesystem;
using applications::testing::entry;
using applications::testing::write_file;
using json = kelvo::Json;

constexpr char kSvg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>";
constexpr std::string_view kUrlPrefix = "kelvo-icon://localhost/";

// viewer.desktop runs "true" with the theme's "viewer" icon; two entries run
// "false"; one is hidden and one names no icon.
struct IconTree {
  IconTree() {
    write_file(tree.sys1 / "icons/hicolor/index.theme",
               "[Icon Theme]\nDirectories=scalable/apps\n"
               "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    write_file(tree.sys1 / "icons/hicolor/scalable/apps/viewer.svg", kSvg);
    tree.add(tree.sys1, "viewer.desktop", entry("Viewer", "Icon=viewer\n"));
    tree.add(tree.sys1, "hidden.desktop", entry("Hidden", "Icon=viewer\nNoDisplay=true\n"));
    tree.add(tree.sys1, "plain.desktop",
             "[Desktop Entry]\nType=Application\nName=Plain\nExec=sh -c x\n");
    for (const char* name : {"one", "two"})
      tree.add(tree.sys1, std::string(name) + ".desktop",
               "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                   "\nExec=false\nIcon=viewer\n");
  }
  std::string entry_path(const std::string& name) const {
    return (tree.sys1 / "applications" / name).string();
  }

  applications::testing::DesktopTree tree;
};

// The cached file a URL names, or "" when there is none.
std::string cached(const fs::path& cache, const std::optional<std::string>& url) {
  if (!url || !url->starts_with(kUrlPrefix)) return {};
  return kelvo::testing::read_file(cache / url->substr(kUrlPrefix.size()));
}

TEST(SourceAppIcon, ResolvesEntriesAndProgramsThatNameOneApplication) {
  IconTree fixture;
  const auto env = fixture.tree.environment();
  applications::ApplicationService service(env);
  struct Case {
    std::string path;
    bool has_icon;
  };
  const std::vector<Case> cases = {
      {fixture.entry_path("viewer.desktop"), true},
      {fixture.entry_path("../applications/./viewer.desktop"), true},
      {"/usr/bin/true", true},  // the program of viewer.desktop
      {"/opt/Tools/TRUE", true},
      {"/bin/false", false},  // two entries run it
      {fixture.entry_path("hidden.desktop"), false},
      {fixture.entry_path("plain.desktop"), false},
      {fixture.entry_path("absent.desktop"), false},
      {"viewer.desktop", false},
      {"true", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    const auto url = source_app_icon(service, c.path);
    EXPECT_EQ(url.has_value(), c.has_icon) << c.path;
    if (c.has_icon) {
      EXPECT_EQ(cached(env.icon_cache, url), kSvg) << c.path;
    }
  }
}

// Captures are answered from the latest sync's listing: an entry added since
// is unknown until the next sync, which then knows it.
TEST(SourceAppIcon, TheLatestSyncDecides) {
  IconTree fixture;
  const auto env = fixture.tree.environment();
  auto store = *storage::DataStore::initialize(fixture.tree.dir / "db");
  search_engine::SearchState search(store, {}, {});
  applications::ApplicationService service(env);
  ASSERT_TRUE(service.sync(search, nullptr, {}));
  fixture.tree.add(fixture.tree.sys1, "later.desktop", entry("Later", "Icon=viewer\n"));
  EXPECT_EQ(source_app_icon(service, fixture.entry_path("later.desktop")), std::nullopt);
  ASSERT_TRUE(service.sync(search, nullptr, {}));
  EXPECT_NE(source_app_icon(service, fixture.entry_path("later.desktop")), std::nullopt);
}

class CaptureIconTest : public kelvo::testing::CommandFixture {
 protected:
  CaptureIconTest() {
    router.add(clipboard::kClipboardCommands);
    fs::create_directories(data_dir);
    state.manage(std::make_shared<storage::DataStore>(*storage::DataStore::initialize(data_dir)));
    std::array<std::uint8_t, 32> key{};
    key.fill(5);
    state.manage(std::make_shared<platform::KeystoreState>(platform::DataKey(key), false));
    state.manage(*storage::clipboard::ClipboardFts::new_in_memory());
    auto applications = fixture.tree.environment();
    applications.icon_cache = data_dir / "icon_cache";  // as the application layer installs it
    state.manage(std::make_shared<applications::ApplicationService>(std::move(applications)));
    context->clock = std::make_shared<ManualClock>();
    state.manage(context);
  }

  void install_neighbours() {
    const host::AppPaths paths;
    const std::map<std::string, std::string> variables;
    host::AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
    neighbours::install(state, host::InstallEnv{paths, variables, nullptr, runtime,
                                                runtime.blocking(), runtime.coroutines()});
  }

  json source_app_of_capture(const std::string& app_path) {
    const json item = {
        {"id", "item-1"},      {"type", "text"},
        {"content", "copied"}, {"createdAt", double(context->clock->wall_millis())},
        {"favorite", false},   {"sourceApp", {{"name", "Viewer"}, {"path", app_path}}}};
    EXPECT_TRUE(invoke("clipboard_record_capture", {{"item", item}}).ok);
    auto stored = invoke("clipboard_get_item", {{"id", "item-1"}});
    return stored.ok ? (*stored.body)["sourceApp"] : json();
  }

  IconTree fixture;
  fs::path data_dir = fixture.tree.dir / "data";
  std::shared_ptr<ClipboardHistoryContext> context = std::make_shared<ClipboardHistoryContext>();
};

TEST_F(CaptureIconTest, TheIconIsCachedInTheDataFoldersIconCache) {
  context->data_dir = data_dir;
  context->icons.cache_dir = data_dir / "icon_cache";
  install_neighbours();
  const auto source = source_app_of_capture(fixture.entry_path("viewer.desktop"));
  ASSERT_TRUE(source.contains("iconUrl")) << source.dump();
  EXPECT_EQ(cached(data_dir / "icon_cache", source["iconUrl"].get<std::string>()), kSvg);
}

TEST_F(CaptureIconTest, WithoutADataFolderNoIconIsLookedUp) {
  install_neighbours();
  EXPECT_EQ(source_app_of_capture(fixture.entry_path("viewer.desktop")),
            json({{"name", "Viewer"}, {"path", fixture.entry_path("viewer.desktop")}}));
  EXPECT_FALSE(fs::exists(fixture.tree.environment().icon_cache));
  EXPECT_FALSE(fs::exists(data_dir / "icon_cache"));
}

}  // namespace
}  // namespace kelvo::clipboard
