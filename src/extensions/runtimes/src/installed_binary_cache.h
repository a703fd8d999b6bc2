#pragma once
// The answers of installed_binary_path kept in memory, each for as long as
// nothing it was read from has changed. Every directory on the answer's path
// is watched (inotify), and each lookup first takes in the changes the
// kernel has queued: a change made before the lookup began is always seen,
// so a kept answer is the one the disk gives. Only answers that found an
// executable are kept, and only when no component of its path is a link;
// every other answer, and every answer when watching is not possible, comes
// from the disk each time.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::runtimes {

class InstalledBinaryCache {
 public:
  explicit InstalledBinaryCache(std::filesystem::path root);
  ~InstalledBinaryCache();
  InstalledBinaryCache(const InstalledBinaryCache&) = delete;
  InstalledBinaryCache& operator=(const InstalledBinaryCache&) = delete;

  // installed_binary_path(root, name). From any thread.
  std::optional<std::filesystem::path> lookup(std::string_view name);
  // The kept answer, when there is one and nothing it depends on has
  // changed; none otherwise, and when another thread holds the cache. Reads
  // no directory and never waits.
  std::optional<std::filesystem::path> kept(std::string_view name);

 private:
  // What a kept answer depends on in one watched directory: a change of the
  // directory itself, or of the entry `child` in it (any entry when empty).
  struct Dependent {
    std::string name;
    std::string child;
  };

  void take_changes();
  void forget(const std::string& name);
  bool keep(const std::string& name, const std::filesystem::path& binary);

  const std::filesystem::path root_;
  std::mutex mutex_;
  int inotify_ = -1;  // -1: nothing is kept
  std::map<std::string, std::filesystem::path, std::less<>> kept_;
  std::map<int, std::vector<Dependent>> dependents_;  // by watch descriptor
};

}  // namespace kelvo::runtimes
