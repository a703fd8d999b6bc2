/*
 * Lets a caller play file system events by hand: emit() passes an event to the handler of each
 * open stream. A stream enters the owner's list when the factory makes it and leaves in its
 * destructor, and it keeps the owner alive meanwhile. The owner's mutex guards that list, the
 * refused roots and the roots of each stream.
 */
#include <algorithm>

#include "kelvo/platform/fs_event_stream.h"

namespace kelvo::platform {

class FakeFsEvents::Stream final : public FsEventStream {
 public:
  Stream(std::shared_ptr<FakeFsEvents> owner, FsEventHandler handler)
      : owner_(std::move(owner)), handler_(std::move(handler)) {}

  ~Stream() override {
    // The owner holds plain pointers, so the stream must leave the list before its memory goes.
    std::lock_guard lock(owner_->mutex_);
    std::erase(owner_->streams_, this);
  }

  Expected<void, PlatformError> watch_recursive(const std::string& root) override {
    std::lock_guard lock(owner_->mutex_);
    if (owner_->refused_.contains(root))
      return Unexpected(PlatformError::os_api("cannot watch " + root + ": refused by the test"));
    roots_.push_back(root);
    return {};
  }

  std::size_t refused_watches() const override { return 0; }

  const FsEventHandler& handler() const { return handler_; }
  const std::vector<std::string>& roots() const { return roots_; }

 private:
  std::shared_ptr<FakeFsEvents> owner_;
  FsEventHandler handler_;
  std::vector<std::string> roots_;
};

FsEventStreamFactory FakeFsEvents::factory() {
  // shared_from_this needs the owner to be held by a shared_ptr already. The watch filter is
  // ignored.
  return [self = shared_from_this()](
             FsEventHandler handler,
             FsWatchFilter) -> Expected<std::unique_ptr<FsEventStream>, PlatformError> {
    auto stream = std::make_unique<Stream>(self, std::move(handler));
    std::lock_guard lock(self->mutex_);
    self->streams_.push_back(stream.get());
    return std::unique_ptr<FsEventStream>(std::move(stream));
  };
}

void FakeFsEvents::emit(const FsEvent& event) {
  std::lock_guard lock(mutex_);
  // Each handler gets the event whatever roots its stream watches. The lock is held throughout, so
  // another thread cannot destroy a stream during the loop.
  for (Stream* stream : streams_) stream->handler()(event);
}

void FakeFsEvents::refuse(const std::string& root) {
  std::lock_guard lock(mutex_);
  refused_.insert(root);
}

std::vector<std::string> FakeFsEvents::watched_roots() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> roots;
  for (const Stream* stream : streams_)
    roots.insert(roots.end(), stream->roots().begin(), stream->roots().end());
  return roots;
}

std::size_t FakeFsEvents::open_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace kelvo::platform
