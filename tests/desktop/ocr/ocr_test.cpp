#include "kelvo/ocr/ocr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "kelvo/ocr/fake_text_recognizer.h"
#include "temp_directory.h"

namespace kelvo::ocr {
namespace {

using testing::TempDir;
using testing::write_file;

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    if (pclose(pipe) != 0) ADD_FAILURE() << command;
  }
  return out;
}

// An image of the lines, rendered by ImageMagick.
std::filesystem::path render(const TempDir& dir, const std::string& name,
                             const std::vector<std::string>& lines) {
  std::string command = "convert -size 1400x" + std::to_string(100 * (lines.size() + 1)) +
                        " xc:white -font DejaVu-Sans-Mono -pointsize 40 -fill black";
  for (std::size_t i = 0; i < lines.size(); ++i)
    command += " -annotate +40+" + std::to_string(100 * (i + 1)) + " '" + lines[i] + "'";
  const auto path = dir / name;
  run_command(command + " '" + path.string() + "'");
  return path;
}

// What the tesseract command-line program reads, its lines joined as ours are.
// On one OpenMP thread, as ours runs: the reading is the same, and its
// helper threads would make it minutes long on a busy machine.
std::string tesseract_cli(const std::filesystem::path& image) {
  std::string joined;
  std::string line;
  std::istringstream lines(
      run_command("OMP_THREAD_LIMIT=1 tesseract '" + image.string() + "' - 2>/dev/null"));
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

TEST(OcrTest, FilesThatAreNotImagesToReadAreRefusedBeforeTheRecognizer) {
  TempDir dir;
  write_file(dir / "empty.png", "");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "gone.png", dir / "broken.png");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Sparse: one byte past the limit costs no disk.
  std::filesystem::resize_file(
      [&] {
        write_file(dir / "huge.png", "x");
        return dir / "huge.png";
      }(),
      kMaxImageFileBytes + 1);

  struct Case {
    std::string name;
    std::string message;  // "" for success with the empty text
  };
  const std::vector<Case> cases{
      {"empty.png", ""},
      {"missing.png", "Not found: image file not found: " + (dir / "missing.png").string()},
      {"folder", "Not found: image file not found: " + (dir / "folder").string()},
      {"broken.png", "Not found: image file not found: " + (dir / "broken.png").string()},
      {"pipe", "Not found: image file not found: " + (dir / "pipe").string()},
      {"huge.png", "Platform error: OCR request failed: the image file is larger than 64 MiB"},
  };
  FakeTextRecognizer fake(std::string("never asked"));
  for (const auto& [name, message] : cases) {
    const auto outcome = extract_text_from_image_file(fake, dir / name);
    if (message.empty()) {
      ASSERT_TRUE(outcome) << name << ": " << outcome.error().message();
      EXPECT_EQ(*outcome, "") << name;
    } else {
      ASSERT_FALSE(outcome) << name;
      EXPECT_EQ(outcome.error().message(), message) << name;
    }
  }
  EXPECT_EQ(fake.calls(), 0);
  EXPECT_EQ(recognize_text(fake, "").error().message(), "Platform error: Image data is empty");
}

TEST(OcrTest, TheRecognizedTextComesBackTrimmedWithSecretsMasked) {
  TempDir dir;
  write_file(dir / "any.png", "bytes the fake does not look at");
  struct Case {
    std::string recognized;
    std::string text;
  };
  const std::vector<Case> cases{
      {"  \n\t ", ""},
      {"\n hello\nworld \n", "hello\nworld"},
      {"key AKIA7Q2M5X9C3V8B4N6K here", "key [redacted: aws_access_key] here"},
  };
  for (const auto& [recognized, text] : cases) {
    FakeTextRecognizer fake(recognized);
    EXPECT_EQ(extract_text_from_image_file(fake, dir / "any.png").value(), text);
  }
  FakeTextRecognizer failing(Unexpected(AppError::platform("OCR request failed: broken")));
  EXPECT_EQ(extract_text_from_image_file(failing, dir / "any.png").error().message(),
            "Platform error: OCR request failed: broken");
}

TEST(OcrTest, TesseractReadsWhatTheCommandLineProgramReads) {
  TempDir dir;
  const auto recognizer = tesseract_recognizer();
  const auto phrase = render(dir, "phrase.png", {"Quick brown foxes jump", "over lazy dogs"});
  const auto expected = tesseract_cli(phrase);
  EXPECT_EQ(expected, "Quick brown foxes jump\nover lazy dogs");
  EXPECT_EQ(extract_text_from_image_file(*recognizer, phrase).value(), expected);

  const auto token = render(dir, "token.png", {"key AKIA7Q2M5X9C3V8B4N6K"});
  EXPECT_EQ(tesseract_cli(token), "key AKIA7Q2M5X9C3V8B4N6K");
  EXPECT_EQ(extract_text_from_image_file(*recognizer, token).value(),
            "key [redacted: aws_access_key]");

  run_command("convert -size 300x200 xc:white '" + (dir / "blank.png").string() + "'");
  EXPECT_EQ(extract_text_from_image_file(*recognizer, dir / "blank.png").value(), "");
}

std::ptrdiff_t threads_of_this_process() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                       std::filesystem::directory_iterator());
}

// The engine's OpenMP helpers spin between the small steps they share, for
// seconds of CPU a page on a busy machine: a call runs on its caller's
// thread alone, also on a thread other than the one that made the engine.
TEST(OcrTest, TesseractRecognizesOnTheCallingThreadAlone) {
  TempDir dir;
  const auto recognizer = tesseract_recognizer();
  const auto phrase = render(dir, "phrase.png", {"Quick brown foxes jump"});
  std::ptrdiff_t before = 0, after = 0;
  std::string text;
  std::thread caller([&] {
    before = threads_of_this_process();
    text = extract_text_from_image_file(*recognizer, phrase).value_or("failed");
    after = threads_of_this_process();
  });
  caller.join();
  EXPECT_EQ(text, "Quick brown foxes jump");
  EXPECT_EQ(after, before) << "the engine started threads of its own";
}

TEST(OcrTest, TesseractRefusesCorruptAndOversizedImagesBeforeDecoding) {
  TempDir dir;
  const auto recognizer = tesseract_recognizer();
  // A valid PNG whose header claims 20000 × 20000 pixels, with almost no data behind it.
  write_file(dir / "giant.py", R"(import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
header = struct.pack(">IIBBBBB", 20000, 20000, 8, 2, 0, 0, 0)
with open(sys.argv[1], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b""))
              + chunk(b"IEND", b""))
)");
  run_command("python3 '" + (dir / "giant.py").string() + "' '" + (dir / "giant.png").string() +
              "'");
  const auto giant = testing::read_file(dir / "giant.png");
  const auto phrase = render(dir, "phrase.png", {"Quick brown foxes jump"});
  const auto truncated = testing::read_file(phrase).substr(0, 100);
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases{
      {"giant.png", giant, "OCR request failed: the image is larger than 100 megapixels"},
      {"noise.png", std::string(5000, '\x5a'),
       "OCR request failed: the image could not be decoded"},
      {"truncated.png", truncated, "OCR request failed: the image could not be decoded"},
  };
  for (const auto& [name, bytes, message] : cases) {
    write_file(dir / name, bytes);
    const auto outcome = extract_text_from_image_file(*recognizer, dir / name);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error().message(), "Platform error: " + message) << name;
  }
}

}  // namespace
}  // namespace kelvo::ocr
