/*
 * Turns exceptions and messages into reports for an installed hook, and fatal signals into a small
 * JSON crash file. Reports go through dispatch, which may lock and allocate; the signal path works
 * on static buffers, a path and a pipe that install_fatal_signal_handlers must prepare first. One
 * atomic flag, shared by claim_crash_file and the signal handler, decides who owns the crash file:
 * the first to set it does, until clear_crash_claim resets it.
 */
#include "kelvo/base/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace kelvo {

namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

PanicHook& hook_slot() {
  static PanicHook hook;
  return hook;
}

std::atomic<bool> g_crash_claimed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler swaps this flag");

// A panic raised by the hook itself is not reported again.
thread_local bool t_in_panic = false;

std::string demangled(const std::type_info* type) {
  if (!type) return "unknown exception";
  int status = 0;
  // __cxa_demangle returns malloc memory, hence the free deleter; if it fails, the mangled name is
  // used instead.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

std::string describe(const std::exception_ptr& error) {
  if (!error) return "no exception";
  try {
    // An exception_ptr hides its type, so the error is thrown again and caught here to read its
    // dynamic type and what().
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangled(abi::__cxa_current_exception_type()) + ": " + e.what();
  } catch (...) {
    return demangled(abi::__cxa_current_exception_type());
  }
}

std::string location_of(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

// Copies the hook under the lock but calls it outside, so the hook may call set_panic_hook without
// deadlock. The guard flag is per thread: a panic on another thread is still reported while this
// hook runs.
void dispatch(PanicInfo panic) {
  if (t_in_panic) return;
  t_in_panic = true;
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  try {
    if (hook) hook(panic);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a failing hook must not end the boundary
  }
  t_in_panic = false;
}

// ---- The fatal signals: everything below runs inside a signal handler and
// uses only async-signal-safe calls on memory prepared at install.

constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

// Empty until install; on_fatal_signal takes an empty path to mean that no crash file is written.
char g_crash_path[4096] = {};
int g_trace_read = -1;   // the pipe backtrace_symbols_fd writes into, read back
int g_trace_write = -1;  // so that the frames can be escaped into the JSON text
char g_trace_raw[48 * 1024];
char g_crash_json[128 * 1024];
// After a stack overflow the normal stack has no room for a handler, so the handler runs on this
// one.
alignas(16) char g_alt_stack[64 * 1024];

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// Appends to a fixed array without allocating, as a signal handler requires. Bytes beyond the
// capacity are dropped.
struct SignalBuffer {
  char* data;
  std::size_t capacity;
  std::size_t size = 0;

  void put(char c) {
    if (size < capacity) data[size++] = c;
  }
  void put(const char* text) {
    while (*text) put(*text++);
  }
  // JSON string content; bytes outside ASCII become '?', so the file is
  // valid UTF-8 whatever the symbol names hold.
  void put_escaped(const char* text, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte == '"' || byte == '\\') {
        put('\\');
        put(static_cast<char>(byte));
      } else if (byte == '\n') {
        put("\\n");
      } else if (byte < 0x20) {
        put("\\u00");
        put(kHex[byte >> 4]);
        put(kHex[byte & 0xF]);
      } else if (byte >= 0x80) {
        put('?');
      } else {
        put(static_cast<char>(byte));
      }
    }
  }
};

void write_signal_crash(int signal) {
  // O_EXCL makes open fail when the file already exists, so an earlier crash report is never
  // overwritten.
  const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::size_t raw = 0;
  if (g_trace_write >= 0) {
    ::backtrace_symbols_fd(frames, count, g_trace_write);
    for (;;) {
      // The read end is non-blocking: a drained pipe returns -1 and ends the loop, where a
      // blocking read would wait forever for a writer that is this same thread.
      const ssize_t got = ::read(g_trace_read, g_trace_raw + raw, sizeof g_trace_raw - raw);
      if (got <= 0) break;
      raw += static_cast<std::size_t>(got);
      if (raw == sizeof g_trace_raw) break;
    }
  }
  SignalBuffer out{g_crash_json, sizeof g_crash_json};
  out.put("{\"backtrace\":\"");
  out.put_escaped(g_trace_raw, raw);
  out.put("\",\"panic\":\"fatal signal ");
  out.put(signal_name(signal));
  out.put("\"}");
  std::size_t written = 0;
  while (written < out.size) {
    // write may accept fewer bytes than offered, so the loop resumes at the first unwritten one.
    const ssize_t step = ::write(fd, out.data + written, out.size - written);
    if (step <= 0) break;
    written += static_cast<std::size_t>(step);
  }
  ::fsync(fd);
  ::close(fd);
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
  // exchange returns the old value, so a second fatal signal, or one after claim_crash_file, skips
  // the file and goes straight on to end the process.
  if (g_crash_path[0] != '\0' && !g_crash_claimed.exchange(true)) write_signal_crash(signal);
  struct sigaction fallback {};
  // With the default action back in place, the raised signal ends the process, and its parent sees
  // the true signal as the cause.
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Blocked until the handler returns; a hardware fault repeats on return anyway.
  ::raise(signal);
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  auto previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return previous;
}

std::string panic_display(const PanicInfo& panic) {
  return "panicked at " + panic.location + ": " + panic.message;
}

void report_panic(std::exception_ptr error, std::source_location where) {
  try {
    dispatch({describe(error), location_of(where)});
  } catch (...) {  // NOLINT(bugprone-empty-catch): reporting never throws at a boundary
  }
}

void report_panic(std::string message, std::source_location where) {
  try {
    dispatch({std::move(message), location_of(where)});
  } catch (...) {  // NOLINT(bugprone-empty-catch): reporting never throws at a boundary
  }
}

std::string capture_backtrace() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // The pointers and their strings share one malloc block, so a single free releases them all. A
  // null result gives an empty text.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string text;
  for (int i = 0; symbols && i < count; ++i) {
    text += symbols.get()[i];
    text += '\n';
  }
  return text;
}

bool claim_crash_file() { return !g_crash_claimed.exchange(true); }

void clear_crash_claim() { g_crash_claimed = false; }

void install_terminate_handler() {
  std::set_terminate([] {
    if (auto error = std::current_exception()) {
      report_panic(error);
    } else {
      report_panic(std::string("terminate called without an active exception"));
    }
    // A terminate handler must not return. abort raises SIGABRT, which also reaches
    // on_fatal_signal once that is installed.
    std::abort();
  });
}

void install_fatal_signal_handlers(const std::filesystem::path& crash_file) {
  const std::string path = crash_file.string();
  // The path must fit with its terminator, so 4096 bytes or more installs nothing, not even the
  // handlers.
  if (path.size() >= sizeof g_crash_path) return;
  std::memcpy(g_crash_path, path.c_str(), path.size() + 1);
  // A repeated install keeps the first pipe. If pipe2 fails, both descriptors stay -1 and the
  // crash file gets an empty backtrace.
  if (g_trace_write < 0) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      g_trace_read = fds[0];
      g_trace_write = fds[1];
    }
  }
  // backtrace() loads its unwinder on first use, which a signal handler must not do.
  void* prime[1];
  ::backtrace(prime, 1);
  // An alternate stack belongs to the thread that sets it, here the one calling install.
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  // Registered last, since a signal may arrive at once and needs the path, pipe and stack ready.
  for (const int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace kelvo
