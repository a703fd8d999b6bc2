// Real children that panic: an exception that escapes a task is reported and
// the program goes on; std::terminate, a null read, an abort and SIGSEGV end
// it with the signal after the crash file was written; SIGKILL leaves none.
// Python's json reads each file, so a hand-escaped text that is not JSON fails.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "crash_child.h"
#include "crash_reports.h"
#include "temp_directory.h"

namespace kelvo::feedback {
namespace {

using kelvo::testing::CrashChild;
using kelvo::testing::TempDir;

// What python3 makes of the file: "backtrace,panic|<panic>" when both members
// are strings in that order, else its complaint.
std::string python_reading(const std::filesystem::path& file) {
  const std::string command =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
      "assert all(isinstance(v, str) for v in d.values()); "
      "print(\",\".join(d) + \"|\" + d[\"panic\"], end=\"\")' '" +
      file.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

TEST(CrashHooks, EachFaultEndsAsItShouldAndLeavesOneReadableCrashFile) {
  struct Case {
    std::string mode;
    int signal;            // 0: the program went on and exited normally
    std::string panic;     // the start of the panic text
    std::string contains;  // somewhere in it
  };
  const std::vector<Case> cases = {
      {"throw-task", 0, "panicked at ", "std::runtime_error: boom"},
      {"two-panics", 0, "panicked at ", "std::runtime_error: boom"},
      {"terminate", SIGABRT, "panicked at ", "terminate called without an active exception"},
      {"throw-thread", SIGABRT, "panicked at ", "std::logic_error: escaped the thread"},
      {"null", SIGSEGV, "fatal signal SIGSEGV", ""},
      {"abort", SIGABRT, "fatal signal SIGABRT", ""},
      {"segv", SIGSEGV, "fatal signal SIGSEGV", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    CrashChild child({KELVO_CRASH_REPORT_CHILD, c.mode, dir.path().string()});
    ASSERT_TRUE(child.started());
    if (c.signal == 0) {
      EXPECT_EQ(child.read_line(), "went on");
    }
    const int status = child.wait();
    if (c.signal == 0) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    const auto reading = python_reading(dir / kCrashFile);
    EXPECT_EQ(reading.rfind("backtrace,panic|" + c.panic, 0), 0u) << reading;
    EXPECT_NE(reading.find(c.contains), std::string::npos) << reading;
  }
}

TEST(CrashHooks, AKilledProgramLeavesNoCrashFile) {
  TempDir dir;
  CrashChild child({KELVO_CRASH_REPORT_CHILD, "wait", dir.path().string()});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.read_line(), "ready");
  const int status = child.kill();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(dir / kCrashFile));
}

}  // namespace
}  // namespace kelvo::feedback
