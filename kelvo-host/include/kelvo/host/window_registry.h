#pragma once
// The application's windows by label. A destroyed window leaves the registry.
// Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/host/commit_loop.h"
#include "kelvo/host/host_error.h"
#include "kelvo/host/listener_list.h"
#include "kelvo/host/window.h"

namespace kelvo::host {

class WindowRegistry {
 public:
  // Fails (InvalidInput) when the label is empty, or (InUse) already taken.
  kelvo::Expected<std::shared_ptr<Window>, HostError> create(WindowConfig config);
  std::shared_ptr<Window> get(const std::string& label) const;
  bool contains(const std::string& label) const;
  // The labels of the live windows, sorted.
  std::vector<std::string> labels() const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Called with each window created from now on.
  using CreatedListener = std::function<void(const std::shared_ptr<Window>&)>;
  ListenerHandle on_created(CreatedListener listener);

  // The compositor every window of the registry paints into.
  CommitLoop& commits() { return *commits_; }

 private:
  struct Entry {
    std::shared_ptr<Window> window;
    ListenerHandle destroyed_listener;
  };
  void forget(const std::string& label, const Window* window);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> windows_;
  ListenerList<CreatedListener> created_listeners_;
  std::shared_ptr<CommitLoop> commits_ = std::make_shared<CommitLoop>();
};

}  // namespace kelvo::host
