// The catalogue's declarations checked by the TypeScript compiler against
// the JSON the core really writes: every value below is produced by the
// types' own writers and must type-check, and each @ts-expect-error line
// must be refused.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "calculator_types.h"
#include "kelvo/base/json.h"
#include "kelvo/calculator/calc_result.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/file_index/config.h"
#include "kelvo/file_index/types.h"

namespace kelvo::exported_types {
namespace {

namespace fs = std::filesystem;
namespace fi = kelvo::file_index;

// A private directory that lives as long as the object: the destructor deletes it with everything
// inside, also when a failed ASSERT returns from the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the unique suffix over the six trailing X characters, so the name has to sit
    // in a mutable string and be passed through data().
    std::string pattern = (fs::temp_directory_path() / "kelvo-types-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Gives the whole file as one string. A file that cannot be opened gives an empty string, not an
// error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// compiler starts.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The status is what std::system returned, not a plain exit code; the tests rely only on zero
// meaning success.
struct Compiled {
  int status = 0;
  std::string output;
};

// Type-checks one file, named relative to dir. The log takes both stdout and stderr, so the
// compiler's messages can be shown when a test fails.
Compiled run_tsc(const fs::path& dir, const std::string& file) {
  auto log = dir / "tsc.log";
  std::string command = "cd '" + dir.string() + "' && tsc --strict --noEmit --pretty false " +
                        file + " >'" + log.string() + "' 2>&1";
  // Members of a braced list are evaluated left to right, so the compiler has finished before its
  // log is read.
  return {std::system(command.c_str()), read_file(log)};
}

std::string full_declarations() {
  TypeCatalogue catalogue;
  fi::register_exported_types(catalogue);
  register_calculator_types(catalogue);
  return write_typescript(catalogue);
}

// Builds one exported constant annotated with the given type, the JSON text being its initializer.
// The counter keeps names apart (v0, v1, ...), as one module cannot declare a constant twice.
// Since the initializer is an object literal, the compiler refuses both missing required keys and
// keys the type does not declare.
std::string typed(const std::string& type, const kelvo::Json& value) {
  static int counter = 0;
  return "export const v" + std::to_string(counter++) + ": " + type + " = " + value.dump() + ";\n";
}

TEST(ExportedTypes, DeclarationsAcceptWhatTheCoreWritesAndRefuseWrongShapes) {
  TempDir dir;
  write_file(dir.path / "bindings.d.ts", full_declarations());

  // This hit has many members set, while the response below pairs it with a default-constructed
  // one, so the filled and the empty written forms are both type-checked.
  fi::FileHit folder{.file_id = "00000000000000ff",
                     .name = "shots.png",
                     .path = "/home/u/shots.png",
                     .file_type = fi::FileType::Folder,
                     .is_dir = true,
                     .modified_at = 1700000000,
                     .score = 1.5f,
                     .pinned = true,
                     .source = fi::HitSource::Deep};
  fi::FileSearchResponse response{.hits = {folder, fi::FileHit{}},
                                  .truncated = true,
                                  .index_generation = 7,
                                  .work = {.bytes_scanned = 1u << 20, .narrowed = true}};
  fi::IndexStatus status{.state = fi::IndexStateKind::CapReached, .entry_count = 3};
  kelvo::Json calc;
  to_json(calc, calculator::CalcResult{"177.8 cm", "70 in", calculator::CalcKind::Unit});
  kelvo::Json config = {{"enabled", true},
                        {"includeRoots", {"/home/u"}},
                        {"excludePatterns", kelvo::Json::array()},
                        {"indexHidden", false}};
  // Ties the hand-written object to the real parser: if the core refused it, type-checking it
  // would prove nothing about the configuration it reads.
  ASSERT_TRUE(fi::parse_file_index_config(kelvo::Json(config)));

  std::string check = "import type * as T from \"./bindings\";\n";
  check += typed("T.FileHit", folder);
  check += typed("T.FileSearchResponse", response);
  check += typed("T.FileHit[]", kelvo::Json(response.hits));
  check += typed("T.FileMetadata", fi::FileMetadata{.size = 42});
  check += typed("T.IndexStatus", status);
  check += typed("T.FileIndexConfig", config);
  check += typed("T.CalcResult", kelvo::Json::parse(calc.dump()));
  check += typed("T.NumberFormat[]", {"point", "comma"});
  // Wrong shapes must not type-check.
  for (const char* wrong : {
           "const a: T.FileType = \"Document\";",
           "const b: T.IndexStateKind = \"capReached\";",
           "const c: T.FileMetadata = { size: 1, extra: true };",
           "const d: T.FileIndexConfig = { enabled: true, includeRoots: [], excludePatterns: [] };",
           "const e: T.CalcResult = { value: \"1\", detail: \"\", kind: \"Math\" };",
       }) {
    // The directive covers just the next line and is itself an error when that line compiles. So a
    // declaration that grows too loose, for example one that no longer requires indexHidden in
    // const d, makes the compiler fail.
    check += std::string("// @ts-expect-error\n") + wrong + "\n";
  }
  write_file(dir.path / "check.ts", check);

  auto compiled = run_tsc(dir.path, "check.ts");
  EXPECT_EQ(compiled.status, 0) << compiled.output << "\n" << check;
}

}  // namespace

// A described struct with one member of each kind the declaration types.
namespace sample {

// Has no exported name, so a member of this type is declared as the union of its literals. The
// text comes from the names array, not the enumerators: Dark becomes "dark-blue".
enum class Shade { Light, Dark };
inline constexpr std::array<std::string_view, 2> kShadeNames = {"light", "dark-blue"};
KELVO_ENUM_NAMES(Shade, kShadeNames);

enum class Mode { On, Off };
inline constexpr std::array<std::string_view, 2> kModeNames = {"on", "off"};
// One text for two names: texts are matched by index, so Off is expected without documentation.
inline constexpr std::array<std::string_view, 1> kModeDocs = {"Running."};
KELVO_ENUM_NAMES(Mode, kModeNames);
KELVO_ENUM_DOCS(Mode, kModeDocs);
// With an exported name, a member refers to SampleMode instead of listing the values.
KELVO_EXPORTED_NAME(Mode, "SampleMode");

struct Inner {
  int n = 0;
};
KELVO_FIELDS(Inner, n);

struct Sample {
  std::string text;
  std::uint32_t count = 0;
  bool flag = false;
  kelvo::Json value;
  std::vector<Inner> inners;
  std::map<std::string, Mode> modes;
  Shade shade = Shade::Light;
  std::optional<std::vector<std::string>> tags;
  std::optional<double> ratio;
  bool defaulted = false;
  std::string raw;
  std::string custom_key;
};
// The order here is the order of the declared fields, and the test below depends on it by index: 7
// is tags, 8 is ratio, 9 is defaulted.
KELVO_FIELDS(Sample, text, count, flag, value, inners, modes, shade, tags, ratio, defaulted, raw,
             custom_key);
// An absent ratio leaves no key when written, so its type is a plain number marked optional, while
// tags keeps its key and admits null.
KELVO_FIELD_OMITTED_WHEN_ABSENT(Sample, ratio);
KELVO_FIELD_DEFAULTED(Sample, defaulted);
// The given text replaces the type that the std::string member would have had.
KELVO_FIELD_TYPESCRIPT(Sample, raw, "SampleMode");
KELVO_FIELD_KEY(Sample, custom_key, "x-key");
KELVO_FIELD_DOC(Sample, text, "The text.");

}  // namespace sample

namespace {

TEST(ExportedTypes, DescribedTypeIsDeclaredFromItsDescription) {
  // Each row is key, type, documentation and the optional flag; the shorter rows leave the last
  // ones empty and false.
  const std::vector<ExportedField> written = {
      {"text", "string", "The text."},
      {"count", "number"},
      {"flag", "boolean"},
      {"value", "unknown"},
      {"inners", "Inner[]"},
      {"modes", "Record<string, SampleMode>"},
      {"shade", "\"light\" | \"dark-blue\""},
      {"tags", "string[] | null"},
      {"ratio", "number", "", true},
      {"defaulted", "boolean"},
      {"raw", "SampleMode"},
      {"x-key", "string"},
  };
  TypeCatalogue catalogue;
  catalogue.add<sample::Sample>(Form::Written, "A sample.");
  // Only Sample is listed: adding it does not bring in Inner, though a field refers to it.
  ASSERT_EQ(catalogue.types().size(), 1u);
  EXPECT_EQ(catalogue.types()[0],
            (ExportedType{.name = "Sample", .doc = "A sample.", .fields = written}));

  // Read, a key that may be absent is optional, and an optional value may be null.
  auto read = written;
  read[7].optional = true;
  // Writing never yields a null ratio, but reading accepts one, so the type widens while the key
  // stays optional.
  read[8] = {"ratio", "number | null", "", true};
  read[9].optional = true;
  EXPECT_EQ(declaration_of<sample::Sample>(Form::Read, "").fields, read);

  EXPECT_EQ(enum_declaration_of<sample::Mode>("Whether it runs."),
            (ExportedType{.name = "SampleMode",
                          .doc = "Whether it runs.",
                          .variants = {{"\"on\"", "Running."}, {"\"off\""}}}));
}

TEST(ExportedTypes, CatalogueKeepsOneDeclarationPerName) {
  TypeCatalogue catalogue;
  ExportedType size{.name = "Size", .doc = "", .fields = {{"bytes", "number", ""}}};
  catalogue.add(size);
  catalogue.add(size);  // a second application instance registering again
  EXPECT_EQ(catalogue.types().size(), 1u);

  // The same name with another shape is a conflict, unlike the identical repeat above.
  auto changed = size;
  changed.fields[0].type = "string";
  EXPECT_THROW(catalogue.add(changed), std::invalid_argument);
  EXPECT_THROW(catalogue.add({.name = "not-a-name", .fields = {{"x", "number", ""}}}),
               std::invalid_argument);
  // A type with neither fields nor variants is refused.
  EXPECT_THROW(catalogue.add({.name = "Empty"}), std::invalid_argument);
}

// Printed unchanged, the terminator inside either text would end the comment early and leave the
// rest to be parsed as code, which the compiler would report. The key audio-video also needs
// quotes, as a hyphen cannot stand in a bare property name.
TEST(ExportedTypes, DocumentationCannotBreakOutOfItsComment) {
  TempDir dir;
  TypeCatalogue catalogue;
  catalogue.add({.name = "Odd",
                 .doc = "ends */ early\nand a second line",
                 .fields = {{"audio-video", "number", "*/ const broken = ;", true}}});
  write_file(dir.path / "odd.d.ts", write_typescript(catalogue));
  write_file(
      dir.path / "use.ts",
      "import type { Odd } from \"./odd\";\nexport const o: Odd = { \"audio-video\": 1 };\n");
  auto compiled = run_tsc(dir.path, "use.ts");
  EXPECT_EQ(compiled.status, 0) << compiled.output << read_file(dir.path / "odd.d.ts");
}

}  // namespace
}  // namespace kelvo::exported_types
