#include "kelvo/host/backpressure.h"

namespace kelvo::host {

std::shared_ptr<void> Backpressure::hold() {
  {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  // The handle keeps the gate alive: a consumer may outlive whoever made it.
  return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) { self->release(); });
}

bool Backpressure::defer(const Resume& resume) {
  std::lock_guard lock(mutex_);
  if (holds_ == 0) return false;
  deferred_.push_back(resume);
  return true;
}

bool Backpressure::held() const {
  std::lock_guard lock(mutex_);
  return holds_ > 0;
}

void Backpressure::release() {
  std::vector<Resume> resumed;
  {
    std::lock_guard lock(mutex_);
    if (--holds_ == 0) resumed.swap(deferred_);
  }
  for (auto& resume : resumed) resume();
}

}  // namespace kelvo::host
