#pragma once
// Backpressure from the consumers of events that drain at their own pace (a
// socket connection) to the producers that can wait (the reader of a child's
// output, a call that writes a run's output).
//
// A consumer that has fallen behind holds a handle from `hold` until it has
// caught up; while any handle lives, producers that ask `defer` stop and are
// resumed when the last one goes. Producers that cannot wait do not ask; the
// consumers' own hard bounds cover them.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvo::host {

class Backpressure : public std::enable_shared_from_this<Backpressure> {
 public:
  using Resume = std::function<void()>;

  // Holds producers back for as long as the handle lives.
  std::shared_ptr<void> hold();

  // False when nothing holds producers back. Else true: a copy of `resume`
  // is called once, on the thread that lets go of the last hold.
  bool defer(const Resume& resume);

  bool held() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::size_t holds_ = 0;
  std::vector<Resume> deferred_;
};

}  // namespace kelvo::host
