// A program that panics as the test asks, with the crash reporter's hooks in
// place: crash_child <mode> <data directory>. Modes that go on print "went on".

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash_reports.h"
#include "kelvo/base/guarded_work.h"
#include "kelvo/base/panic.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  kelvo::feedback::install_report_hook(nullptr);
  kelvo::feedback::install_panic_hook(argv[2]);

  if (mode == "throw-task" || mode == "two-panics") {
    kelvo::run_logging_failure("crash_child", "task", [] { throw std::runtime_error("boom"); });
    if (mode == "two-panics") kelvo::report_panic(std::string("second"));
    std::puts("went on");
    return 0;
  }
  if (mode == "terminate") std::terminate();
  if (mode == "throw-thread") {
    std::thread([] { throw std::logic_error("escaped the thread"); }).join();
  }
  if (mode == "null") {
    volatile int* nowhere = nullptr;
    return *nowhere;
  }
  if (mode == "abort") std::abort();
  if (mode == "segv") ::raise(SIGSEGV);
  if (mode == "wait") {
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 3;
}
