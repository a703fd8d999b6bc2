// The listing and search of the extensions the builder wrote, over real
// folders and manifests.

#include "created_extensions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "temp_directory.h"

namespace kelvo::ext_builder {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string manifest_text(const std::string& id, const std::string& name,
                          const std::string& description = "", const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","version":"1.2.0","description":")" +
         description + R"(","commands":[{"id":"c","name":"C","component":"V"}])" + extra + "}";
}

std::vector<std::string> names_of(const std::vector<CreatedExtensionSummary>& list) {
  std::vector<std::string> out;
  for (const auto& summary : list) out.push_back(summary.name);
  return out;
}

class CreatedExtensionsTest : public ::testing::Test {
 protected:
  fs::path base() const { return dir_ / "KelvoExtensions"; }
  void add(const std::string& folder, const std::string& text) {
    testing::write_file(base() / folder / "manifest.json", text);
  }
  // The remembering listing and the plain one agree, whatever the order of calls.
  std::vector<CreatedExtensionSummary> listed() {
    auto remembered = created_.list(base());
    EXPECT_EQ(remembered, scan_created_extensions(base()));
    return remembered;
  }
  std::vector<std::string> searched(const std::string& query) {
    auto remembered = created_.search(base(), query);
    EXPECT_EQ(remembered, filter_created_extensions(scan_created_extensions(base()), query));
    return names_of(remembered);
  }

  TempDir dir_;
  CreatedExtensions created_;
};

TEST(CreatedExtensionSummaryTest, WritesItsKeysInOrder) {
  const CreatedExtensionSummary summary{"x.y", "X", "1.0.0", "d", std::nullopt, "/home/x"};
  EXPECT_EQ(kelvo::Json(summary).dump(),
            R"({"id":"x.y","name":"X","version":"1.0.0","description":"d","icon":null,)"
            R"("path":"/home/x"})");
}

TEST_F(CreatedExtensionsTest, ListsValidFoldersAndLinksSortedByLowerCasedName) {
  add("beta", manifest_text("beta", "Beta", "", R"(,"icon":"icon.png")"));
  add("alpha", manifest_text("alpha", "alpha"));
  add("twin", manifest_text("alpha", "Gamma"));  // the same id again: listed too
  add("broken", "{");
  add("unversioned", R"({"id":"x","name":"Aaa","commands":[]})");
  testing::write_file(base() / "manifest.json", manifest_text("loose", "Loose"));
  testing::write_file(dir_ / "elsewhere" / "linked" / "manifest.json",
                      manifest_text("linked", "Delta"));
  fs::create_directory_symlink(dir_ / "elsewhere" / "linked", base() / "link");

  const auto list = listed();
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"alpha", "Beta", "Delta", "Gamma"}));
  EXPECT_EQ(list[2].path, (base() / "link").string());
  const kelvo::Json beta = list[1];
  EXPECT_EQ(
      beta.dump(),
      R"({"id":"beta","name":"Beta","version":"1.2.0","description":"","icon":"icon.png","path":")" +
          (base() / "beta").string() + R"("})");
  EXPECT_TRUE(kelvo::Json(list[0])["icon"].is_null());
}

TEST_F(CreatedExtensionsTest, SortsAndSearchesByFullUnicodeLowerCase) {
  add("e1", manifest_text("e1", "Éclair", "pastry"));
  add("e2", manifest_text("e2", "ÉCOLE"));
  add("e3", manifest_text("e3", "eagle"));
  add("e4", manifest_text("e4", "İstanbul"));  // lowers to "i̇stanbul", two code points
  EXPECT_EQ(names_of(listed()), (std::vector<std::string>{"eagle", "İstanbul", "Éclair", "ÉCOLE"}));
  EXPECT_EQ(searched("ÉC"), (std::vector<std::string>{"Éclair", "ÉCOLE"}));
  EXPECT_EQ(searched("éc"), (std::vector<std::string>{"Éclair", "ÉCOLE"}));
  EXPECT_EQ(searched("i\xCC\x87st"), (std::vector<std::string>{"İstanbul"}));
}

TEST_F(CreatedExtensionsTest, SearchesNameThenIdThenDescriptionOnly) {
  add("one", manifest_text("com.acme.weather", "Forecast", "Rain radar"));
  add("two", manifest_text("notes", "Quick Notes", "Jot things"));
  add("three", manifest_text("timer", "Pomodoro", "Focus TIMER"));
  const std::vector<std::string> all = {"Forecast", "Pomodoro", "Quick Notes"};
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"", all},
      {"   \t", all},
      {"  notes  ", {"Quick Notes"}},
      {"FORE", {"Forecast"}},
      {"acme", {"Forecast"}},
      {"radar", {"Forecast"}},
      {"timer", {"Pomodoro"}},
      {"1.2.0", {}},  // the version is not searched
      {"three", {}},  // nor the folder path
      {"o", {"Forecast", "Pomodoro", "Quick Notes"}},
  };
  for (const auto& c : cases) EXPECT_EQ(searched(c.query), c.names) << "query " << c.query;
}

TEST_F(CreatedExtensionsTest, FollowsChangesOnDiskBetweenCalls) {
  EXPECT_TRUE(listed().empty());  // no KelvoExtensions yet
  add("a", manifest_text("a", "First"));
  add("b", manifest_text("b", "Second"));
  EXPECT_EQ(names_of(listed()), (std::vector<std::string>{"First", "Second"}));
  add("a", manifest_text("a", "Renamed and longer"));
  fs::remove_all(base() / "b");
  add("c", "{");
  EXPECT_EQ(names_of(listed()), (std::vector<std::string>{"Renamed and longer"}));
  add("c", manifest_text("c", "Third"));
  EXPECT_EQ(searched("third"), (std::vector<std::string>{"Third"}));
  // Replaced by a file of the same size: another inode.
  const auto path = base() / "a" / "manifest.json";
  testing::write_file(base() / "a" / "next.json", manifest_text("a", "Renamed and LONGER"));
  fs::rename(base() / "a" / "next.json", path);
  EXPECT_EQ(searched("LONGER"), (std::vector<std::string>{"Renamed and LONGER"}));
}

TEST(CreatedExtensionsBaseTest, IsKelvoExtensionsInTheHomeFolder) {
  EXPECT_EQ(home_extensions_base(fs::path("/home/u")).value(), fs::path("/home/u/KelvoExtensions"));
  auto none = home_extensions_base(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().variant(), AppError::Variant::Other);
  EXPECT_TRUE(none.error().message().starts_with("could not resolve home dir: "));
}

}  // namespace
}  // namespace kelvo::ext_builder
