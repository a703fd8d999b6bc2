#pragma once
// The "store" plug-in: key-value files of JSON values that the front end
// keeps in the data directory (its settings live in "settings.dat" under the
// top-level key "settings").
//
// A store file is one JSON object. Saving writes a temporary file, flushes
// it and renames it over the old one, so a crash leaves either the old or
// the new file. A file that cannot be parsed is moved aside to
// "<name>.corrupt" (never overwritten) and the store starts empty. Thread-safe.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::host {

inline constexpr const char* kSettingsStoreFile = "settings.dat";
inline constexpr const char* kSettingsStoreKey = "settings";

class JsonStore {
 public:
  // Loads the file when it exists. Never fails: a missing or bad file gives
  // an empty store (see above); why it was bad goes to the log.
  static std::shared_ptr<JsonStore> open(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  std::optional<kelvo::Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  // Changes the values in memory; save() writes them.
  void set(const std::string& key, kelvo::Json value);
  bool remove(const std::string& key);
  void clear();
  // Writes every value atomically; creates the directory when missing.
  kelvo::Expected<void, kelvo::AppError> save() const;
  // The permissions every later save gives the file (0644 until set): 0600
  // for a store of private values.
  void set_file_mode(unsigned mode) { file_mode_.store(mode, std::memory_order_release); }
  // A read, change and write-back of one value with the store locked
  // throughout, so no other change comes between them. `change` gets a copy of
  // the value (nothing when the key is absent) and answers whether to keep what
  // it did; a kept value replaces the old one and the file is saved. Answers
  // whether it saved, or the save's failure (the new value then stays in memory).
  using Change = std::function<bool(std::optional<kelvo::Json>& value)>;
  kelvo::Expected<bool, kelvo::AppError> update(const std::string& key, const Change& change);
  // Drops the in-memory values and reads the file again.
  void reload();
  // Moves on every change of the values (set, remove, clear, reload), so a
  // reader can keep something derived from them and rebuild it only then.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  explicit JsonStore(std::filesystem::path path);
  void load_locked();
  kelvo::Expected<void, kelvo::AppError> save_locked() const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const kelvo::Json>> values_;
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<unsigned> file_mode_{0644};
};

// The stores of the data directory by file name, one object per file.
class StorePlugin {
 public:
  explicit StorePlugin(std::filesystem::path data_dir);
  // Fails on a name that is empty or leaves the data directory.
  kelvo::Expected<std::shared_ptr<JsonStore>, kelvo::AppError> store(const std::string& file_name);

 private:
  const std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<JsonStore>> stores_;
};

}  // namespace kelvo::host
