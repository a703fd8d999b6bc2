#pragma once
// Paths the user picked in an open or save dialog: the fs plug-in admits them beside its
// configured scopes for the rest of the run. Safe to use from any thread.

#include <filesystem>
#include <mutex>
#include <vector>

namespace kelvo::app_config {

class FsRuntimeScope {
 public:
  void allow_file(const std::filesystem::path& path);
  // A picked directory and the entries directly in it; with `recursive` everything beneath.
  void allow_directory(const std::filesystem::path& path, bool recursive);
  // `path` absolute and already resolved the way the scope check resolves it.
  bool admits(const std::filesystem::path& path) const;

 private:
  enum class Reach { File, Children, Subtree };
  struct Entry {
    std::filesystem::path path;
    Reach reach;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kelvo::app_config
