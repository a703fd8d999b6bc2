/*
 * Runs a shell script as a real child and turns the reactor's callbacks into futures. Observer
 * fulfils one promise at the first output line and another at the exit, and Child waits on them.
 * The constructor gives the first line up to 60 seconds.
 */
#include "children.h"

#include <chrono>
#include <mutex>

namespace kelvo::testing {

struct Child::Observer final : platform::ChildObserver {
  void on_line(platform::OutputStream, std::string&&) override {
    std::lock_guard lock(mutex);
    // A promise can be fulfilled only once, and a second set_value would throw, so later lines are
    // ignored.
    if (!lined) first_line.set_value();
    lined = true;
  }
  void on_exit(platform::ChildExit exit) override { end.set_value(exit); }
  std::mutex mutex;
  bool lined = false;
  std::promise<void> first_line;
  std::promise<platform::ChildExit> end;
};

Child::Child(platform::ProcessReactor& reactor, const std::string& script)
    : observer_(std::make_shared<Observer>()) {
  platform::PipedSpawnSpec spec{"/bin/sh", {"-c", script}};
  auto started = platform::ProcessReactor::start(spec);
  pid_ = started->pid();
  auto lined = observer_->first_line.get_future();
  reactor.watch(platform::ProcessReactor::reserve_id(), std::move(*started), observer_);
  lined.wait_for(std::chrono::seconds(60));
  end_ = observer_->end.get_future().share();
}

platform::ChildExit Child::wait_end() {
  end_.wait_for(std::chrono::seconds(60));
  return end_.get();
}

bool Child::ended_yet() {
  return end_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace kelvo::testing
