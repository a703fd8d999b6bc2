#pragma once
// Real children for the listing and kill tests, reaped by a reactor, with
// their first line and their end awaitable.

#include <sys/types.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/platform/process_reactor.h"

namespace kelvo::testing {

class Child {
 public:
  // Runs `script` under /bin/sh; waits for its first output line.
  Child(platform::ProcessReactor& reactor, const std::string& script);
  pid_t pid() const { return pid_; }
  // Waits for the end (bounded) and answers it.
  platform::ChildExit wait_end();
  bool ended_yet();

 private:
  struct Observer;
  pid_t pid_ = -1;
  std::shared_ptr<Observer> observer_;
  std::shared_future<platform::ChildExit> end_;
};

}  // namespace kelvo::testing
