#pragma once
// The compositor's transactions, simulated: a commit runs the pre-commit
// handlers registered before it, each once, then the after-presentation
// hooks of the pages that painted since the last commit. Tests commit by
// hand; nothing runs on its own. Thread-safe; handlers run with no lock held.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace kelvo::host {

class CommitLoop {
 public:
  // False when the compositor refuses the registration; the handler is dropped.
  bool add_pre_commit(std::function<void()> handler);
  // Runs at the first commit after `painted` was called.
  void add_after_presentation(std::function<void()> hook);
  void painted();

  // Runs one commit; answers how many handlers and hooks ran.
  std::size_t commit();
  std::size_t pending_pre_commits() const;
  // A test hook: refuse every registration until told otherwise.
  void refuse_registrations(bool refuse);

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> pre_commit_;
  std::vector<std::function<void()>> after_presentation_;
  bool painted_ = false;
  bool refuse_ = false;
};

}  // namespace kelvo::host
