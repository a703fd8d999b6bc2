// "files_icon" and "files_thumbnail" through the whole application: who may
// ask for a picture of which path, the largest dimension, and that nothing
// is made or cached for a refused path.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/app/application.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/file_access/file_access.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/thumbnail/image.h"
#include "kelvo/thumbnail/thumbnail.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::file_access {
namespace {

namespace fs = std::filesystem;

// Tests the dimension rule as a plain function, then sends the two picture commands through a
// running test application. The fixture builds a small picture tree under the application's home
// and registers one extension that may read it and one that may not. thumbnail() and icon() build
// the command arguments, where a null extension id stands for the host. cached() then tells
// whether a request left anything behind on disk.
TEST(ThumbnailDimension, DefaultsAndClampsToSixteenThroughFiveHundredTwelve) {
  struct Case {
    std::optional<std::uint32_t> max_dim;
    std::uint32_t expected;
  };
  // An unset value gives 256; a given one is pulled into 16 through 512, so 0 becomes 16, 300
  // stays and 513 becomes 512.
  const Case cases[] = {{std::nullopt, 256}, {0, 16},    {1, 16},    {15, 16},     {16, 16},
                        {300, 300},          {512, 512}, {513, 512}, {100000, 512}};
  // In a failure message an unset value prints as 4294967295, because -1 is converted to the
  // unsigned type.
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_dimension(c.max_dim), c.expected) << c.max_dim.value_or(-1);
}

class FilePicturesTest : public ::testing::Test {
 protected:
  // Static because it runs while the members are still being constructed. It creates the temp
  // folder before the application starts and points TMPDIR at it, so the application's temp
  // directory is inside its own root and not the whole of tmp.
  static testing::TestAppOptions options(const fs::path& root) {
    fs::create_directories(root / "app" / "tmp");
    testing::TestAppOptions out;
    out.root = root / "app";
    out.variables = {{"TMPDIR", (root / "app" / "tmp").string()}};
    return out;
  }

  FilePicturesTest() : app(options(tmp.path())), home(app.root() / "home") {
    fs::create_directories(home / "Pictures" / "folder");
    // The upper-case ending checks that image types are recognized in any letter case. The 2:1
    // shape is used later to check the scaled height.
    write_png(home / "Pictures" / "CAT.PNG", 64, 32);
    std::ofstream(home / "Pictures" / "notes.txt") << "not a picture\n";
    write_png(home / "private.png", 8, 8);
    // The link itself lies inside the extension's pattern, but its target does not.
    fs::create_symlink(home / "private.png", home / "Pictures" / "escape.png");
    app.app()
        .state()
        .try_get<extension_permissions::ExtensionPermissionRegistry>()
        ->register_permissions("ext", {"files:read"},
                               {{"files:read", kelvo::Json::array({"~/Pictures/**"})}});
    // Registered, but with an unrelated permission, so its refusal differs from that of an
    // extension the registry does not know.
    app.app()
        .state()
        .try_get<extension_permissions::ExtensionPermissionRegistry>()
        ->register_permissions("no-files", {"clipboard:read"}, {});
  }

  static void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    // Four bytes per pixel, all set to 200; a 64 by 32 image takes 8192 bytes.
    thumbnail::Image image{width, height, std::vector<std::uint8_t>(width * height * 4, 200)};
    std::ofstream(path, std::ios::binary) << thumbnail::encode_png(image).value();
  }

  testing::InvokeResult thumbnail(const kelvo::Json& extension, const fs::path& path,
                                  kelvo::Json max_dim = nullptr) {
    kelvo::Json args = {{"extensionId", extension}, {"pathStr", path.string()}};
    // A null maxDim is left out of the arguments, which is how the tests reach the default
    // dimension.
    if (!max_dim.is_null()) args["maxDim"] = max_dim;
    return app.invoke("main", "files_thumbnail", args);
  }

  testing::InvokeResult icon(const kelvo::Json& extension, const fs::path& path) {
    return app.invoke("main", "files_icon",
                      {{"extensionId", extension}, {"pathStr", path.string()}});
  }

  // Files in the thumbnail cache folder.
  std::size_t cached() const {
    const auto dir = app_state<thumbnail::ThumbnailState>().config().cache_dir;
    std::error_code error;
    std::size_t count = 0;
    // The error_code forms keep a missing cache folder from throwing; the count is then 0, which
    // is the right answer when nothing was ever made.
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
         it.increment(error))
      ++count;
    return count;
  }

  template <class T>
  T& app_state() const {
    // The cast lets the const cached() reach the state. The pointer is dereferenced untested, so T
    // must already be managed by the application.
    return *const_cast<testing::TestApp&>(app).app().state().try_get<T>();
  }

  // Gives a fixed text on success, so a search for an expected error fails with a readable message
  // instead of reading an error that is not there.
  static std::string detail(const testing::InvokeResult& reply) {
    return reply ? "(succeeded)" : reply.error().value("developerDetail", reply.error().dump());
  }

  // The declaration order matters: app is built from tmp, and home from app. Destruction runs the
  // other way, so the application goes before its directory.
  kelvo::testing::TempDir tmp;
  testing::TestApp app;
  fs::path home;
};

TEST_F(FilePicturesTest, ExtensionThumbnailsOfImagesInScopeAreCachedPerDimension) {
  const auto cat = home / "Pictures" / "CAT.PNG";
  auto first = thumbnail("ext", cat, 600);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->is_string()) << *first;
  EXPECT_TRUE(first->get<std::string>().starts_with("kelvo-thumb://localhost/"));
  // The address names the cache file, never the source.
  EXPECT_EQ(first->get<std::string>().find("CAT"), std::string::npos);
  // 600 and 700 are both clamped to 512, so the two requests share one cached picture and one
  // address.
  EXPECT_EQ(thumbnail("ext", cat, 700).value(), *first);
  const auto smaller = thumbnail("ext", cat, 20).value();
  EXPECT_NE(smaller, *first);
  // Without a dimension the default of 256 applies, which must not reuse the picture made for 20.
  EXPECT_NE(thumbnail("ext", cat).value(), smaller);

  const auto dir = app_state<thumbnail::ThumbnailState>().config().cache_dir;
  const auto name =
      smaller.get<std::string>().substr(std::string("kelvo-thumb://localhost/").size());
  // The rest of the address is a file name in the cache folder. Fitting 64 by 32 into 20 scales
  // the height to 32 * 20 / 64 = 10.
  const auto size = thumbnail::read_image_size_of_file(dir / name).value();
  EXPECT_EQ(size.width, 20u);
  EXPECT_EQ(size.height, 10u);
}

TEST_F(FilePicturesTest, NothingIsMadeForRefusedOrUnsupportedExtensionPaths) {
  struct Case {
    const char* name;
    kelvo::Json extension;
    fs::path path;
    const char* error;  // nullptr: a null reply
  };
  const Case cases[] = {
      {"text file in scope", "ext", home / "Pictures" / "notes.txt", nullptr},
      {"outside the patterns", "ext", home / "private.png",
       "is not covered by any declared pattern"},
      {"link out of scope", "ext", home / "Pictures" / "escape.png",
       "is not covered by any declared pattern"},
      {"no files:read", "no-files", home / "Pictures" / "CAT.PNG", "files:read"},
      {"unregistered", "stranger", home / "Pictures" / "CAT.PNG", "is not registered"},
      {"missing", "ext", home / "Pictures" / "gone.png", "does not exist"},
      {"folder", "ext", home / "Pictures" / "folder", "is not a regular file"},
      {"relative", "ext", fs::path("Pictures/CAT.PNG"), "must be absolute"},
      {"host outside its roots", nullptr, tmp.path() / "elsewhere.png", "Access denied"},
  };
  // The file has to exist so that the host is refused for its location and not for a missing file.
  std::ofstream(tmp.path() / "elsewhere.png") << "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = thumbnail(c.extension, c.path);
    if (!c.error) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_TRUE(reply->is_null());
    } else {
      EXPECT_NE(detail(reply).find(c.error), std::string::npos) << detail(reply);
    }
  }
  for (const auto& c : cases) {
    // The icon command must give the same refusals. The text file has no error to compare, and the
    // host case is checked after the loop.
    if (!c.error || c.extension.is_null()) continue;
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "folder") continue;  // icons are made for folders
    EXPECT_NE(detail(icon(c.extension, c.path)).find(c.error), std::string::npos);
  }
  EXPECT_FALSE(icon(nullptr, tmp.path() / "elsewhere.png"));
  // Counted after both commands have run, so neither may have written a picture before refusing.
  EXPECT_EQ(cached(), 0u);
}

TEST_F(FilePicturesTest, HostPicturesAndExtensionFolderIcons) {
  // The host is not limited to the image types; a file no thumbnailer
  // handles gives no picture rather than an error.
  auto text = thumbnail(nullptr, home / "Pictures" / "notes.txt");
  ASSERT_TRUE(text) << text.error();
  // The host gets the picture that "ext" was refused, since the declared patterns bind extensions
  // only.
  auto image = thumbnail(nullptr, home / "private.png", 16);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->is_string());

  // A folder passes an extension's icon check; whether the desktop's theme
  // has a picture for it decides between an address and null.
  auto folder = icon("ext", home / "Pictures" / "folder");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(folder->is_null() ||
              folder->get<std::string>().starts_with("kelvo-thumb://localhost/"));
}

TEST_F(FilePicturesTest, ArgumentsThatAreNotUnsignedIntegersAreRefused) {
  // 4294967296 is one more than a 32-bit unsigned value can hold; it must be refused, not wrapped
  // to 0 and clamped to 16.
  for (const kelvo::Json& bad :
       {kelvo::Json(-1), kelvo::Json(1.5), kelvo::Json("64"), kelvo::Json(4294967296)})
    EXPECT_FALSE(thumbnail("ext", home / "Pictures" / "CAT.PNG", bad)) << bad;
  // The path is missing from the arguments altogether.
  EXPECT_FALSE(app.invoke("main", "files_icon", {{"extensionId", "ext"}}));
  EXPECT_EQ(cached(), 0u);
}

}  // namespace
}  // namespace kelvo::file_access
