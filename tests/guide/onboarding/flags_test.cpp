// The onboarding cursor and the two flags in "settings.dat": what a write
// leaves of the front end's settings (read back by Python's json), the
// fallbacks of every reader, and a write racing the front end's own.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "flags.h"
#include "kelvo/base/json.h"
#include "kelvo/host/json_store.h"
#include "kelvo/launcher/settings_readers.h"
#include "kelvo/onboarding/cursor.h"
#include "temp_directory.h"

namespace kelvo::onboarding {
namespace {

using json = kelvo::Json;

TEST(OnboardingCursorTest, MovesOneStepAndStopsAtEitherEnd) {
  OnboardingState state;
  EXPECT_EQ(state_json(go_back(state)).dump(),
            R"({"current":"welcome","total":12,"position":1,"isMacos":false})");
  for (int i = 1; i <= 12; ++i) {
    state = advance(state);
    EXPECT_EQ(state.position, std::min(i + 1, 12)) << i;
  }
  EXPECT_EQ(state_json(state).dump(),
            R"({"current":"cheatSheet","total":12,"position":12,"isMacos":false})");
  EXPECT_EQ(state_json(go_back(state))["current"], "privacyConsent");
}

class OnboardingFlagsTest : public ::testing::Test {
 protected:
  void plant(const std::string& text) {
    std::ofstream(dir_ / "settings.dat") << text;
    stores_ = std::make_unique<host::StorePlugin>(dir_.path());
  }
  // The file as an independent reader sees it.
  json python_view() {
    const std::string command =
        "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))"
        "[\"settings\"], sort_keys=True))' '" +
        (dir_ / "settings.dat").string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    return json::parse(out, nullptr, false);
  }

  kelvo::testing::TempDir dir_;
  std::unique_ptr<host::StorePlugin> stores_ = std::make_unique<host::StorePlugin>(dir_.path());
};

TEST_F(OnboardingFlagsTest, AWriteChangesOneMemberAndKeepsTheRest) {
  struct Case {
    const char* file;
    const char* after;  // "settings" as Python reads it
  };
  const Case cases[] = {
      {R"({})", R"({"onboarding": {"completed": true}})"},
      {R"({"settings":{"onboarding":"yes","theme":{"a":1}}})",
       R"({"onboarding": {"completed": true}, "theme": {"a": 1}})"},
      {R"({"settings":[1,2]})", R"({"onboarding": {"completed": true}})"},
      {R"({"settings":{"onboarding":{"aiCompleted":true,"x":1}}})",
       R"({"onboarding": {"aiCompleted": true, "completed": true, "x": 1}})"},
  };
  for (const auto& c : cases) {
    plant(c.file);
    ASSERT_TRUE(write_onboarding_completed(*stores_, true)) << c.file;
    EXPECT_EQ(python_view(), json::parse(c.after)) << c.file;
    EXPECT_TRUE(read_onboarding_completed(*stores_));
    ASSERT_TRUE(write_ai_onboarding_completed(*stores_, false));
    EXPECT_EQ(python_view()["onboarding"]["aiCompleted"], false);
  }
}

TEST_F(OnboardingFlagsTest, ReadersFallBackOnAnythingUnexpected) {
  struct Case {
    const char* file;
    bool completed;
    launcher::LaunchView view;
    std::optional<std::string> theme;
  };
  using launcher::LaunchView;
  const Case cases[] = {
      {"not json at all", false, LaunchView::Default, std::nullopt},
      {R"({"settings":"a string"})", false, LaunchView::Default, std::nullopt},
      {R"({"settings":{"onboarding":{"completed":"true"},"appearance":{"launchView":"Compact",)"
       R"("activeTheme":""}}})",
       false, LaunchView::Default, std::nullopt},
      {R"({"settings":{"onboarding":{"completed":true},"appearance":{"launchView":"compact",)"
       R"("activeTheme":"nord"}}})",
       true, LaunchView::Compact, "nord"},
  };
  for (const auto& c : cases) {
    plant(c.file);
    EXPECT_EQ(read_onboarding_completed(*stores_), c.completed) << c.file;
    EXPECT_EQ(launcher::read_launch_view(*stores_), c.view) << c.file;
    EXPECT_EQ(launcher::read_active_theme(*stores_), c.theme) << c.file;
    EXPECT_EQ(*read_ai_onboarding_completed(*stores_), false);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.dat.corrupt")) << "the bad file is kept";
}

TEST_F(OnboardingFlagsTest, AWriteRacingTheFrontEndLosesNothing) {
  plant(R"({"settings":{}})");
  auto store = *stores_->store(host::kSettingsStoreFile);
  constexpr int kWrites = 60;
  std::thread front_end([&] {
    for (int i = 0; i < kWrites; ++i) {
      static_cast<void>(store->update(host::kSettingsStoreKey, [&](std::optional<json>& value) {
        (*value)["counter" + std::to_string(i)] = i;
        return true;
      }));
    }
  });
  for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(write_onboarding_completed(*stores_, i % 2 == 0));
  front_end.join();
  const json settings = python_view();
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(settings["counter" + std::to_string(i)], i) << i;
  EXPECT_EQ(settings["onboarding"]["completed"], false);
}

}  // namespace
}  // namespace kelvo::onboarding
