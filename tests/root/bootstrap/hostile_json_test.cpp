// A settings file another program wrote, read when the application starts:
// one whose first member nests 300,000 deep is set aside as a corrupt file
// is and the start goes on without it; one of 100,000 other members is kept.

#include "hostile_json.h"
#include "kelvo/host/json_store.h"
#include "startup_fixture.h"

namespace kelvo::bootstrap::testing {
namespace {

using kelvo::testing::deep_first_member;
using kelvo::testing::wide_object;

TEST(HostileSettingsFileTest, ADeepFileIsSetAsideAtStartAndAWideOneIsKept) {
  const std::string settings = R"("settings":{"general":{"showTrayIcon":false}})";
  const struct {
    const char* name;
    std::string file;
    bool set_aside;
  } cases[] = {
      {"unreadable", "{\"settings\":{\"gen", true},
      {"deep first member", deep_first_member("meta", settings), true},
      {"100,000 members", wide_object(settings), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHome home;
    const fs::path file = home.data_dir() / host::kSettingsStoreFile;
    write_file(file, c.file);
    const auto app = home.start();
    EXPECT_FALSE(app->app().exit_code());
    EXPECT_TRUE(app->invoke("main", "get_system_locale"));
    fs::path aside = file;
    aside += ".corrupt";
    if (c.set_aside) {
      EXPECT_EQ(read_file(aside), c.file);
    } else {
      EXPECT_FALSE(fs::exists(aside));
      EXPECT_EQ(host::JsonStore::open(file)->get("settings"),
                kelvo::Json::parse(R"({"general":{"showTrayIcon":false}})"));
    }
  }
}

}  // namespace
}  // namespace kelvo::bootstrap::testing
