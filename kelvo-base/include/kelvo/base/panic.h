#pragma once
// Panics: faults the process cannot handle where they happen. An exception
// that escapes a task, a timer, a job or a command handler is reported at the
// boundary that caught it and the process goes on; std::terminate and the
// fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) are reported and
// the process ends with the signal, so that its exit status names it.
//
// One process-wide hook receives every panic that is not a signal; a hook
// that is installed keeps the previous one and calls it (chaining). A signal
// reaches no hook: the handler only writes the crash file prepared by
// install_fatal_signal_handlers, with async-signal-safe calls.

#include <exception>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>

namespace kelvo {

struct PanicInfo {
  std::string message;   // the exception's type and what(), or the reason
  std::string location;  // "file:line" of the boundary
};

using PanicHook = std::function<void(const PanicInfo& panic)>;

// Replaces the hook in force and answers the one it replaced (empty at start).
PanicHook set_panic_hook(PanicHook hook);

// "panicked at <location>: <message>".
std::string panic_display(const PanicInfo& panic);

// Hands `error` (type and what()) to the hook; never throws.
void report_panic(std::exception_ptr error,
                  std::source_location where = std::source_location::current());
void report_panic(std::string message,
                  std::source_location where = std::source_location::current());

// The calling thread's backtrace, one frame a line.
std::string capture_backtrace();

// The first panic of a run claims the crash file; later ones write none until
// the claim is cleared (when the next start reads the file).
bool claim_crash_file();
void clear_crash_claim();

// std::terminate reports the active exception (or "terminate called") and aborts.
void install_terminate_handler();
// The fatal signals write `crash_file` (never over an existing one) unless a
// panic claimed it, then end the process with the signal. A later call
// replaces the path.
void install_fatal_signal_handlers(const std::filesystem::path& crash_file);

}  // namespace kelvo
