/*
 * Runs work so that none of its exceptions gets out: each is logged under the given source and
 * name, then passed to report_panic.
 */
#include "kelvo/base/guarded_work.h"

#include <exception>
#include <thread>

#include "kelvo/base/log.h"
#include "kelvo/base/panic.h"

namespace kelvo {

void run_logging_failure(std::string_view source, std::string_view what,
                         const std::function<void()>& work, std::source_location where) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    log_error(source, std::string(what) + " failed: " + error.what());
    report_panic(std::current_exception(), where);
  } catch (...) {
    log_error(source, std::string(what) + " failed with a non-standard exception");
    report_panic(std::current_exception(), where);
  }
}

void run_detached(std::string source, std::string what, std::function<void()> work,
                  std::source_location where) {
  // The thread owns both strings and the work, because nobody joins it and the caller's copies may
  // be gone first.
  std::thread([source = std::move(source), what = std::move(what), work = std::move(work), where] {
    run_logging_failure(source, what, work, where);
  }).detach();
}

}  // namespace kelvo
