// Icon extraction over real bundles on disk: icon files written by png2icns
// and checked pixel for pixel against icns2png, property lists in their
// three encodings, a named pipe where the icon file should be, and the
// desktop's fallback through a small icon theme in a temp XDG_DATA_DIRS.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "icns_reader.h"
#include "kelvo/platform/icon_extraction.h"
#include "kelvo/platform/icon_theme.h"
#include "png_image.h"
#include "temp_directory.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// Returns void because the ASSERT macros leave the function with a bare return. A failure
// therefore ends this helper but not the calling test, which goes on to its own checks.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A square image whose pixels depend on position and colour `seed`, with
// some translucent ones.
RgbaImage pattern(std::uint32_t side, std::uint8_t seed, bool translucent = true) {
  // Four bytes per pixel, row by row. Widening to size_t before multiplying keeps the product out
  // of 32-bit arithmetic.
  RgbaImage image{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      // For side 16, the pixel at x = 3, y = 2 starts at byte (2 * 16 + 3) * 4 = 140.
      auto* p = &image.rgba[(std::size_t{y} * side + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7 + seed);
      p[1] = static_cast<std::uint8_t>(y * 11);
      // Blue is the same in every pixel, so the tests read rgba[2], the blue of the first pixel,
      // to learn which fixture an icon came from. Seeds must stay distinct among images that one
      // test has to tell apart.
      p[2] = static_cast<std::uint8_t>(seed);  // tells fixtures apart
      p[3] = translucent && (x + y) % 5 == 0 ? 128 : 255;
    }
  return image;
}

std::string png_of(const RgbaImage& image) { return *encode_png(image); }

// Records a failure but still returns, with an empty image in place of a decoded one. Callers that
// index into the pixels must first assert that rgba is not empty.
RgbaImage decoded(const std::optional<std::string>& png) {
  EXPECT_TRUE(png.has_value());
  if (!png) return {};
  auto image = decode_png(*png);
  EXPECT_TRUE(image.has_value());
  return image ? *image : RgbaImage{};
}

// One icon file element: a type, a length and the data. The length is big-endian and counts its
// own 8-byte header, so one byte of data gives 9, written as 00 00 00 09.
std::string element(std::string_view type, std::string_view data) {
  std::string out(type);
  const auto length = static_cast<std::uint32_t>(data.size() + 8);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
  return out + std::string(data);
}

// The whole file has the same layout as an element, with the others as its data. An empty list
// gives just the 8-byte header.
std::string family(const std::vector<std::string>& elements) {
  std::string body;
  for (const auto& e : elements) body += e;
  return element("icns", body);
}

// The theme, the XDG folders and HOME of the whole binary, set before GIO
// first reads its MIME database.
class ThemeEnvironment : public ::testing::Environment {
 public:
  // The fixture data folder stands before /usr/share in XDG_DATA_DIRS so that its icons are found
  // first, while the system's MIME data stays reachable. HOME and the user folders point into the
  // temp directory, which keeps the developer's own theme and settings out of the results.
  void SetUp() override {
    const fs::path data = root_ / "data";
    const fs::path hicolor = data / "icons" / "hicolor";
    // Each folder has to be named under Directories and described in a section of its own for the
    // theme lookup to consider it. The sections cover a fixed size, a scalable range from 8 to 512
    // and a threshold size.
    write_file(hicolor / "index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=128x128/apps,scalable/apps,48x48/places\n\n"
               "[128x128/apps]\nSize=128\nType=Fixed\n\n"
               "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
               "[48x48/places]\nSize=48\nType=Threshold\n");
    // The seeds 40, 50 and 60 of these PNG icons are what TheDesktopFallback expects as blue
    // values; change them together.
    write_file(hicolor / "128x128/apps/fixture-app.png", png_of(pattern(128, 40, false)));
    write_file(hicolor / "scalable/apps/vector-app.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
               "<rect width='16' height='16' fill='#ff0000'/></svg>");
    write_file(hicolor / "48x48/places/folder.png", png_of(pattern(48, 50, false)));
    write_file(hicolor / "48x48/places/text-x-generic.png", png_of(pattern(48, 60, false)));
    // A file the lookup can find but nothing can draw, for the broken-app case in NoIconCases.
    write_file(hicolor / "scalable/apps/broken-app.svg", "<svg");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (data.string() + ":/usr/share").c_str(), 1);
  }

 private:
  // Held as a member so that the theme stays on disk while the tests run, since icons are read
  // from it long after SetUp has returned.
  TempDir root_;
};
// Initialising this variable is what registers the environment before main runs the tests.
// GoogleTest takes ownership of the object, so it is not deleted here.
const auto* const kThemeEnvironment = ::testing::AddGlobalTestEnvironment(new ThemeEnvironment);

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory and its own extraction count.
class IconExtractionTest : public ::testing::Test {
 protected:
  // An icon file from PNG images through png2icns.
  fs::path icns(const std::string& name, const std::vector<RgbaImage>& images) {
    std::string command = "png2icns " + (dir / (name + ".icns")).string();
    int n = 0;
    for (const auto& image : images) {
      // The PNG inputs stay in the directory as name-0.png, name-1.png and so on.
      // TheDesktopFallback uses both-0.png as an icon given by absolute path.
      const fs::path png = dir / (name + "-" + std::to_string(n++) + ".png");
      write_file(png, png_of(image));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
      command += " " + png.string();
#pragma GCC diagnostic pop
    }
    run(command);
    return dir / (name + ".icns");
  }
  // The RGBA pixels icns2png extracts for that size.
  RgbaImage icns2png(const fs::path& file, int side) {
    // A new folder per call means that the loop below cannot pick up an image from an earlier
    // extraction, and the name the tool gives its output does not matter.
    const fs::path out = dir / ("out-" + std::to_string(++extracted_));
    fs::create_directories(out);
    const auto size = std::to_string(side);
    run("icns2png -x -s " + size + "x" + size + " -o " + out.string() + " " + file.string());
    for (const auto& entry : fs::directory_iterator(out))
      if (auto image = decode_png(read_file(entry.path()))) return *image;
    ADD_FAILURE() << "icns2png extracted nothing";
    return {};
  }
  fs::path resources(const std::string& bundle) { return dir / bundle / "Contents" / "Resources"; }

  TempDir dir;
  int extracted_ = 0;
};

TEST_F(IconExtractionTest, TheBundleRouteReadsTheNamedIconFileAndPrefersThe32PixelImage) {
  // The blue value tells which image was taken: 1 is the 32 pixel image of this file and 2 the 128
  // pixel one. The cases expect 1, so the larger image must lose.
  const auto both = icns("both", {pattern(32, 1), pattern(128, 2)});
  const auto small = icns("small", {pattern(16, 3)});
  const auto other = icns("other", {pattern(32, 4)});
  const std::string xml_icon =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      "<key>CFBundleIconFile</key><string>Icon</string></dict></plist>";
  // A number is no file name. The case below puts a 7.icns beside AppIcon.icns to show that the
  // value is ignored and not turned into text.
  const std::string xml_number =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      "<key>CFBundleIconFile</key><integer>7</integer></dict></plist>";
  write_file(dir / "number.xml", xml_number);
  // plistutil turns the XML into the binary encoding, so these cases read a property list written
  // by another program.
  run("plistutil -f bin -i " + (dir / "number.xml").string() + " -o " +
      (dir / "number.bplist").string());
  write_file(dir / "icon.xml", xml_icon);
  run("plistutil -f bin -i " + (dir / "icon.xml").string() + " -o " +
      (dir / "icon.bplist").string());

  struct Case {
    std::string name;
    std::optional<std::string> info_plist;
    std::vector<std::pair<std::string, fs::path>> files;  // in Contents/Resources
    std::uint8_t seed;                                    // of the image expected
    std::uint32_t side;
  };
  // Without a usable name AppIcon.icns is taken, and failing that another icon file, here
  // Zeta.icns. A name gets ".icns" added unless it already ends so in lower case: "Icon.icns"
  // stays as it is, while "Icon.ICNS" leads to Icon.ICNS.icns, the 16 pixel image with seed 3,
  // although a file called Icon.ICNS exists too.
  const std::vector<Case> cases = {
      {"no-plist", std::nullopt, {{"AppIcon.icns", both}, {"Icon.icns", small}}, 1, 32},
      {"first-icns", std::nullopt, {{"Zeta.icns", other}, {"notes.ICNS", small}}, 4, 32},
      {"xml", xml_icon, {{"Icon.icns", small}, {"AppIcon.icns", both}}, 3, 16},
      {"binary", read_file(dir / "icon.bplist"), {{"Icon.icns", small}}, 3, 16},
      {"text", "{ CFBundleIconFile = Icon; // the short form\n}", {{"Icon.icns", small}}, 3, 16},
      {"number",
       read_file(dir / "number.bplist"),
       {{"AppIcon.icns", both}, {"7.icns", small}},
       1,
       32},
      {"with-suffix", "{CFBundleIconFile = \"Icon.icns\";}", {{"Icon.icns", other}}, 4, 32},
      {"upper-suffix",
       "{CFBundleIconFile = \"Icon.ICNS\";}",
       {{"Icon.ICNS.icns", small}, {"Icon.ICNS", both}},
       3,
       16},
  };
  for (const auto& c : cases) {
    if (c.info_plist) write_file(dir / c.name / "Contents" / "Info.plist", *c.info_plist);
    for (const auto& [file, source] : c.files) {
      // copy_file does not create missing folders, so this has to come first.
      fs::create_directories(resources(c.name));
      fs::copy_file(source, resources(c.name) / file);
    }
    // The bundle folders carry no .app suffix, so extraction has to recognise them without one.
    const auto image = decoded(extract_icon((dir / c.name).string()));
    EXPECT_EQ(image.width, c.side) << c.name;
    ASSERT_FALSE(image.rgba.empty()) << c.name;
    EXPECT_EQ(image.rgba[2], c.seed) << c.name;
  }
}

TEST_F(IconExtractionTest, DecodedPixelsMatchIcns2png) {
  const auto file = icns("pixels", {pattern(16, 9), pattern(32, 8), pattern(128, 7)});
  const auto family = IconFamily::read(read_file(file));
  ASSERT_TRUE(family.has_value());
  // The sides 16, 32 and 128 become is32, il32 and it32. Their masks are elements of the file as
  // well but must not be listed as images.
  EXPECT_EQ(family->offered_image_types(), (std::vector<std::string>{"is32", "il32", "it32"}));
  const std::vector<std::pair<std::string, int>> sizes = {
      {"is32", 16}, {"il32", 32}, {"it32", 128}};
  for (const auto& [type, side] : sizes) {
    const auto ours = decoded(family->png_for(type));
    const auto reference = icns2png(file, side);
    EXPECT_EQ(ours.width, static_cast<std::uint32_t>(side)) << type;
    // Compared inside EXPECT_TRUE so that a mismatch does not print the pixels: the it32 image
    // alone has 128 * 128 * 4 = 65536 bytes.
    EXPECT_TRUE(ours.rgba == reference.rgba) << type;
  }
}

TEST_F(IconExtractionTest, PayloadTypesFollowThePreferenceThenFileOrder) {
  // Sides of 4 and 8 make small payloads whose size says nothing about their type.
  const auto png = [](std::uint32_t side, std::uint8_t seed) {
    return png_of(pattern(side, seed));
  };
  struct Case {
    std::string name;
    std::string icns;
    std::uint8_t seed;
  };
  // In the first case ic07 wins although ic09 comes earlier and holds the larger image. In the
  // second, ic10 wins over ic08 by coming first. The last one leaves out the l8mk mask, so il32 is
  // passed over for ic13. The JPEG 2000 bytes begin with zeros, hence the explicit length of 12.
  const std::vector<Case> cases = {
      {"ic07-before-larger", family({element("ic09", png(8, 1)), element("ic07", png(4, 2))}), 2},
      {"first-in-file-order", family({element("ic10", png(8, 3)), element("ic08", png(4, 4))}), 3},
      // A JPEG 2000 payload does not decode; the next type does.
      {"jpeg2000-skipped",
       family({element("ic07", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12)),
               element("ic09", png(4, 5))}),
       5},
      {"rgb-without-mask-not-offered",
       family({element("il32", std::string(4096, '\x10')), element("ic13", png(4, 6))}), 6},
  };
  for (const auto& c : cases) {
    // There is no Info.plist here, so the file must have the default name to be found.
    write_file(resources(c.name) / "AppIcon.icns", c.icns);
    const auto image = decoded(extract_icon((dir / c.name).string()));
    ASSERT_FALSE(image.rgba.empty()) << c.name;
    EXPECT_EQ(image.rgba[2], c.seed) << c.name;
  }
}

TEST(IconFamilyTest, RunsRawImagesAndLyingLengths) {
  // il32 planes by runs: red 0x20 for all 1024 pixels as eight runs of 128,
  // green as literal runs, blue as runs again.
  std::string planes;
  for (int i = 0; i < 8; ++i) planes += "\xFD\x20";  // 0xFD: 0xFD - 0x80 + 3 = 128 copies
  for (int i = 0; i < 8; ++i) {
    // A control byte below 0x80 announces that many bytes plus one: 0x7F + 1 = 128. Eight such
    // blocks fill the 1024 pixels of the green plane.
    planes.push_back('\x7F');  // 128 literal bytes
    planes += std::string(128, '\x40');
  }
  for (int i = 0; i < 8; ++i) planes += "\xFD\x60";
  // The mask is not run-coded: one byte for each of the 32 * 32 pixels, which ends up as alpha.
  const std::string mask(1024, '\xC0');
  const auto runs = IconFamily::read(family({element("il32", planes), element("l8mk", mask)}));
  ASSERT_TRUE(runs.has_value());
  const auto image = decode_png(*runs->png_for("il32"));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.begin() + 4),
            (std::vector<std::uint8_t>{0x20, 0x40, 0x60, 0xC0}));

  // Uncompressed: an unused byte, then red, green and blue per pixel.
  std::string raw;
  // 256 pixels of four bytes make 1024, the uncompressed size for a side of 16. The explicit
  // length keeps the leading zero byte in the string.
  for (int i = 0; i < 256; ++i) raw += std::string("\x00\x01\x02\x03", 4);
  const auto plain =
      IconFamily::read(family({element("is32", raw), element("s8mk", mask.substr(0, 256))}));
  const auto small = decode_png(*plain->png_for("is32"));
  // Red is 1 and not 0, which shows that the unused byte was skipped.
  EXPECT_EQ(small->rgba[0], 1);
  EXPECT_EQ(small->rgba[3], 0xC0);

  // A run past the image, a short plane, a wrong mask size: no image.
  // The last run one byte too long, its value missing, nothing at all.
  const std::string without_last_run = planes.substr(0, planes.size() - 2);
  // 0xFE asks for 0xFE - 0x80 + 3 = 129 copies, which makes 1025 pixels. 0x05 announces six
  // literal bytes where one follows.
  for (const auto& broken : {without_last_run + "\xFE\x60", without_last_run + "\xFD",
                             without_last_run + "\x05\x01", std::string()}) {
    const auto f = IconFamily::read(family({element("il32", broken), element("l8mk", mask)}));
    // The element lengths are sound, so reading the family succeeds; the bad data shows when the
    // image is asked for.
    ASSERT_TRUE(f.has_value());
    EXPECT_FALSE(f->png_for("il32").has_value());
  }
  EXPECT_FALSE(IconFamily::read(family({element("il32", planes), element("l8mk", mask + "x")}))
                   ->png_for("il32"));

  // Headers and elements that lie about their lengths.
  auto lying_total = family({element("ic07", "x")});
  // The file has 8 + 9 = 17 bytes. Byte 7 is the low byte of the total length, which now claims
  // 127.
  lying_total[7] = '\x7F';
  auto lying_element = family({element("ic07", "x")});
  // Byte 15 is the low byte of the element's length: 64, where 9 bytes are left.
  lying_element[15] = '\x40';
  auto short_element = family({element("ic07", "x")});
  // A length of 4 is less than the 8-byte header it has to include.
  short_element[15] = '\x04';
  for (const auto& bytes : {lying_total, lying_element, short_element, std::string("icns"),
                            std::string("abcd\0\0\0\x08", 8)})
    EXPECT_FALSE(IconFamily::read(bytes).has_value());
  // A family without elements is still well formed, so it reads and merely offers no images.
  EXPECT_TRUE(IconFamily::read(family({})).has_value());
}

TEST(PngImageTest, RefusesImagesBeyondTheSideLimit) {
  // One pixel past the limit in width and just one row high, which tests the side without a large
  // buffer. Encoding has no such limit, so the refusal comes from decode_png; a side of exactly
  // 4096 passes.
  RgbaImage wide{4097, 1, std::vector<std::uint8_t>(4097 * 4, 0xFF)};
  const auto png = encode_png(wide);
  ASSERT_TRUE(png.has_value());
  EXPECT_FALSE(decode_png(*png).has_value());
  wide.width = 4096;
  wide.rgba.resize(4096 * 4);
  EXPECT_TRUE(decode_png(*encode_png(wide)).has_value());
  EXPECT_FALSE(decode_png("not a png").has_value());
}

TEST_F(IconExtractionTest, TheDesktopFallback) {
  const auto both = icns("both", {pattern(32, 1)});
  write_file(dir / "fixture.desktop",
             "[Desktop Entry]\nType=Application\nName=Fixture\nIcon=fixture-app\nExec=true\n");
  write_file(dir / "vector.desktop", "[Desktop Entry]\nName=Vector\nIcon=vector-app\n");
  write_file(dir / "absolute.desktop",
             "[Desktop Entry]\nName=Absolute\nIcon=" + (dir / "both-0.png").string() + "\n");
  write_file(dir / "notes.txt", "plain text");
  fs::create_directories(dir / "folder");
  // A named pipe where the icon file is expected: not blocked on, and since
  // the path exists no other icon file is tried.
  fs::create_directories(resources("piped"));
  // Nothing ever opens the pipe for writing, so an ordinary blocking open for reading would hang
  // the test.
  ASSERT_EQ(::mkfifo((resources("piped") / "AppIcon.icns").c_str(), 0600), 0);
  fs::copy_file(both, resources("piped") / "Other.icns");
  // The header claims 127 bytes in a file of 8. The damaged bundle then gets the theme's folder
  // icon, as a plain folder does.
  write_file(resources("damaged") / "AppIcon.icns", std::string("icns\0\0\0\x7F", 8));

  struct Case {
    std::string path;
    std::uint32_t side;
    std::uint8_t seed;  // blue of the first pixel
  };
  const std::vector<Case> cases = {
      {"fixture.desktop", 128, 40}, {"vector.desktop", 128, 0},  // drawn red at 128 x 128
      {"absolute.desktop", 32, 1},  {"notes.txt", 48, 60},
      {"folder", 48, 50},           {"piped", 48, 50},
      {"damaged", 48, 50},
  };
  for (const auto& c : cases) {
    const auto image = decoded(extract_icon((dir / c.path).string()));
    EXPECT_EQ(image.width, c.side) << c.path;
    ASSERT_FALSE(image.rgba.empty()) << c.path;
    EXPECT_EQ(image.rgba[2], c.seed) << c.path;
  }
  const auto vector = decoded(extract_icon((dir / "vector.desktop").string()));
  // A blue of 0 could come from many images; the full first pixel proves that the SVG was drawn,
  // in opaque red.
  EXPECT_EQ((std::vector<std::uint8_t>(vector.rgba.begin(), vector.rgba.begin() + 4)),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST_F(IconExtractionTest, NoIconCases) {
  write_file(dir / "broken.desktop", "[Desktop Entry]\nIcon=broken-app\n");
  write_file(dir / "unknown.desktop", "[Desktop Entry]\nIcon=no-such-icon\n");
  // A lone 0xE9 byte is not valid UTF-8. The file is really created, so the refusal is due to its
  // name and not to a missing file.
  const std::string not_utf8 = (dir / "caf\xE9").string();
  write_file(not_utf8, "bytes");
  // The last path holds a zero byte, and the length of 6 keeps it. Cut at that byte it would read
  // "/tmp", an existing folder that could wrongly yield a folder icon.
  for (const auto& path : {(dir / "missing").string(), (dir / "broken.desktop").string(),
                           (dir / "unknown.desktop").string(), not_utf8, std::string("/tmp\0x", 6)})
    EXPECT_FALSE(extract_icon(path).has_value()) << path;
  EXPECT_EQ(extract_icon_outcome((dir / "missing").string()).kind, IconOutcome::Kind::NoIcon);
  write_file(resources("app") / "AppIcon.icns", read_file(icns("one", {pattern(16, 2)})));
  const auto outcome = extract_icon_outcome((dir / "app").string());
  EXPECT_EQ(outcome.kind, IconOutcome::Kind::Extracted);
  EXPECT_EQ(decode_png(outcome.png)->width, 16u);
}

TEST_F(IconExtractionTest, OpenRegularFileRefusesEverythingElse) {
  write_file(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(open_regular_file_nonblocking(dir / "file").has_value());
  // The pipe has no writer, so the call must refuse it without waiting for one. /dev/null can be
  // opened but is a device, not a regular file.
  for (const auto& path : {dir / "pipe", dir.path(), fs::path("/dev/null"), dir / "missing"})
    EXPECT_FALSE(open_regular_file_nonblocking(path).has_value()) << path;
}

}  // namespace
}  // namespace kelvo::platform
