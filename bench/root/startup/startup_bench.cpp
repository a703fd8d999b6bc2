// Cold start of the application to ready (every start-up step done): on an
// empty data directory, and on one whose database holds 10,000 notes with
// encrypted bodies.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/data_store.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::TestApp;
using kelvo::testing::TestAppOptions;

// Times the construction of a TestApp on a directory no application has opened before: an empty
// one, or a copy of a home filled once with encrypted notes. Each iteration makes its own root and
// deletes it with the timer paused, so only start-up is measured. A root and its key store belong
// together, since the note bodies are encrypted under a key from that store; options_for passes
// both to the application.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "kelvo-startup-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp directory");
  return pattern;
}

TestAppOptions options_for(const fs::path& root,
                           std::shared_ptr<kelvo::platform::FakeKeyStore> key_store) {
  TestAppOptions options;
  options.root = root;
  options.key_store = std::move(key_store);
  return options;
}

// A program home whose database holds `notes` notes with encrypted bodies,
// and the key store that holds their key.
struct FilledHome {
  fs::path root = make_temp_dir();
  std::shared_ptr<kelvo::platform::FakeKeyStore> key_store =
      std::make_shared<kelvo::platform::FakeKeyStore>();

  explicit FilledHome(int notes) {
    // Local to the constructor, so the application has shut down before a benchmark copies root.
    TestApp app(options_for(root, key_store));
    auto& state = app.app().state();
    auto key = state.try_get<kelvo::platform::KeystoreState>()->data_key();
    auto connection = state.try_get<kelvo::storage::DataStore>()->conn();
    // One transaction around all the inserts, so the database commits once and not once per note.
    if (!connection || !(*connection)->execute_batch("BEGIN"))
      throw std::runtime_error("cannot write notes");
    auto insert = (*connection)
                      ->prepare(
                          "INSERT INTO notes (id, title, body, created_at, updated_at) VALUES (?1, "
                          "?2, ?3, 1, 1)");
    for (int i = 0; i < notes; ++i) {
      const std::string id = "note-" + std::to_string(i);
      // Each body is encrypted separately and its text differs by id: "body of note-0" and 200
      // letters make 214 bytes before encryption.
      auto body = kelvo::storage::crypto::cipher::encrypt("body of " + id + std::string(200, 'x'),
                                                          key.bytes());
      if (!insert || !body || !insert->bind(1, std::string_view(id)) ||
          !insert->bind(2, std::string_view(id)) || !insert->bind(3, std::string_view(*body)) ||
          !insert->step())
        throw std::runtime_error("cannot write notes");
      // The one prepared statement serves every note, so it has to be reset before the next round
      // binds new values.
      insert->reset();
    }
    if (!(*connection)->execute_batch("COMMIT")) throw std::runtime_error("cannot write notes");
  }
  ~FilledHome() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void BM_ColdStartEmptyDataDir(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = make_temp_dir();
    auto key_store = std::make_shared<kelvo::platform::FakeKeyStore>();
    state.ResumeTiming();
    auto app = std::make_unique<TestApp>(options_for(root, key_store));
    // The application is destroyed before its directory is removed, and neither step counts as
    // start-up time.
    state.PauseTiming();
    app.reset();
    fs::remove_all(root);
    state.ResumeTiming();
  }
}

void BM_ColdStartWith10kEncryptedNotes(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the notes are written only on the first call.
  static const FilledHome filled(10'000);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = make_temp_dir();
    // Starting on a copy leaves the filled home as it was, so a start cannot profit from what an
    // earlier one wrote.
    fs::copy(filled.root, root, fs::copy_options::recursive);
    state.ResumeTiming();
    // The key store that filled the home is passed again; a new one would not hold the key to the
    // copied notes.
    auto app = std::make_unique<TestApp>(options_for(root, filled.key_store));
    state.PauseTiming();
    app.reset();
    fs::remove_all(root);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ColdStartEmptyDataDir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdStartWith10kEncryptedNotes)->Unit(benchmark::kMillisecond);

}  // namespace
