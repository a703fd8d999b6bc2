/*
 * Takes over the process's log sink on construction and hands the previous one back on
 * destruction, with a mutex between the threads that log and the one that calls lines().
 */
#pragma once
// The records logged while it lives, as "LEVEL message" lines.

#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/log.h"

namespace kelvo::ai::testing {

class LogCapture {
 public:
  LogCapture() {
    previous_ = kelvo::set_log_sink([this](const kelvo::LogRecord& record) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(kelvo::to_string(record.level)) + " " + record.message);
    });
  }
  ~LogCapture() { kelvo::set_log_sink(std::move(previous_)); }
  // The installed sink holds this object's address, so a copy would collect nothing and would
  // restore the old sink a second time.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  kelvo::LogSink previous_;
};

}  // namespace kelvo::ai::testing
