// What an application's row shows of its folder, remembered per thread:
// the same answers as working it out each time, under each home folder in
// turn and as the optional application folder comes and goes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app_location.h"
#include "temp_directory.h"

namespace kelvo::search_engine {
namespace {

std::optional<std::string> worked_out(std::string_view path) {
  if (is_default_app_location(path)) return std::nullopt;
  return display_parent_dir(path);
}

class HomeFolder {
 public:
  HomeFolder() {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  ~HomeFolder() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  void set(const std::optional<std::string>& home) {
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ApplicationFolderText, AnswersAsWorkingItOutUnderEachHomeFolder) {
  testing::TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string parallels = home + "/Applications (Parallels)";
  const std::vector<std::string> paths = {
      "/Applications/Calculator.app",
      "/System/Applications/Notes.app",
      "/Applications2/Fake.app",
      "/usr/share/applications/firefox.desktop",
      home + "/Applications/Editor.app",
      home + "/Tools/Editor.app",
      home + "/Editor.app",
      home + "//Tools//Deep/Editor.app",
      home + "/./Tools/Editor.app",
      home + "x/Editor.app",
      parallels + "/Word.app",
      "relative/Editor.app",
      "Editor.app",
      "/",
      "",
      "/opt/caf\xc3\xa9/App.app",
      "/opt/\xff/App.app",
  };
  HomeFolder home_folder;
  const std::vector<std::optional<std::string>> homes = {home, home + "/",   "/",
                                                         "",   std::nullopt, home};
  for (const auto& each_home : homes) {
    home_folder.set(each_home);
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& path : paths) {
        EXPECT_EQ(application_folder_text(path), worked_out(path))
            << path << " with HOME " << each_home.value_or("(unset)");
      }
    }
  }

  // The optional folder counts as a default one only while it exists.
  home_folder.set(home);
  const std::string word = parallels + "/Word.app";
  EXPECT_EQ(application_folder_text(word), "~/Applications (Parallels)");
  std::filesystem::create_directories(parallels);
  EXPECT_EQ(application_folder_text(word), std::nullopt);
  std::filesystem::remove(parallels);
  EXPECT_EQ(application_folder_text(word), "~/Applications (Parallels)");
}

}  // namespace
}  // namespace kelvo::search_engine
