/*
 * Takes the place of the process-wide log sink for the life of an object and stores each record
 * under a lock; queries work on a copy, so other threads may go on logging meanwhile.
 */
#pragma once
// Collects the records of the process log while a test runs.

#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/log.h"

namespace kelvo::bootstrap::testing {

class LogCapture {
 public:
  LogCapture() {
    // The sink holds `this`, so the object must outlive its use; nested captures have to end in
    // reverse order.
    previous_ = set_log_sink([this](const LogRecord& record) {
      std::lock_guard lock(mutex_);
      records_.push_back(record);
    });
  }
  ~LogCapture() { set_log_sink(previous_); }

  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The messages at `level` or above.
  std::vector<std::string> messages(LogLevel at_least = LogLevel::Trace) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level >= at_least) out.push_back(r.message);
    return out;
  }
  bool contains(const std::string& message) const {
    for (const auto& m : messages())
      if (m == message) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  LogSink previous_;
};

}  // namespace kelvo::bootstrap::testing
