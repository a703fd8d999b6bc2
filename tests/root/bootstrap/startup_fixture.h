/*
 * Builds applications on a temporary directory tree and a shared fake key store. The paths are
 * computed and not created, so a test can plant files before a start and read them after it. Each
 * TestApp made from options() gets the same root and key store. An application should be gone
 * before its ProgramHome, whose destructor deletes the tree.
 */
#pragma once
// One program's home for start-up tests: a root directory and a key store
// that outlive the applications started on them, so that a second TestApp is
// a restart of the first. The sqlite3 shell reads the database independently.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../libs/storage/sqlite_shell.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_store_fake.h"
#include "test_app.h"

namespace kelvo::bootstrap::testing {

namespace fs = std::filesystem;
using kelvo::testing::TestApp;
using kelvo::testing::TestAppOptions;
using storage::testing::schema_dump;
using storage::testing::sqlite3_cli;

class ProgramHome {
 public:
  ProgramHome() {
    // mkdtemp writes the final name over the six X characters, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "kelvo-startup-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~ProgramHome() {
    // The form with an error code does not throw for a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Two copies would share one tree, and the first to be destroyed would delete it under the
  // other.
  ProgramHome(const ProgramHome&) = delete;
  ProgramHome& operator=(const ProgramHome&) = delete;

  const fs::path& root() const { return root_; }
  fs::path data_dir() const { return root_ / "data" / "org.kelvo"; }
  fs::path database() const { return data_dir() / "kelvo_data.db"; }
  fs::path log_file() const { return data_dir() / "logs" / "kelvo.log"; }
  platform::FakeKeyStore& key_store() const { return *key_store_; }

  TestAppOptions options(std::vector<std::string> args = {"/usr/bin/kelvo"},
                         bool start = true) const {
    TestAppOptions options;
    options.args = std::move(args);
    options.start = start;
    options.root = root_;
    options.key_store = key_store_;
    return options;
  }
  std::unique_ptr<TestApp> start() const { return std::make_unique<TestApp>(options()); }
  std::unique_ptr<TestApp> unstarted() const {
    return std::make_unique<TestApp>(options({"/usr/bin/kelvo"}, false));
  }

 private:
  fs::path root_;
  std::shared_ptr<platform::FakeKeyStore> key_store_ = std::make_shared<platform::FakeKeyStore>();
};

// A file that cannot be opened gives an empty string.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of its statement, so the next reader finds the whole
// text.
inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline fs::path storage_fixture(const std::string& name) {
  // Without the variable the path is relative, and the tests must run from the source root.
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests" / "libs" / "storage" / "fixtures" / name;
}

}  // namespace kelvo::bootstrap::testing
