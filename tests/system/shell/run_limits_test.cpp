// run()'s per-stream byte cap and deadline, each reported when hit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "kelvo/platform/process.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

ProcessSpec shell(std::string script) {
  return ProcessSpec::of("/bin/sh", {"-c", std::move(script)});
}

TEST(RunLimits, EachStreamIsCappedAndTheRestDrained) {
  auto spec = shell("head -c 1000000 /dev/zero; printf 'ab' >&2; exit 4");
  spec.output_cap = 1000;
  auto output = run(spec);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->stdout_text.size(), 1000u);
  EXPECT_TRUE(output->stdout_truncated);
  EXPECT_EQ(output->stderr_text, "ab");
  EXPECT_FALSE(output->stderr_truncated);
  EXPECT_EQ(output->exit_code, 4);  // drained to its end, not killed
  EXPECT_FALSE(output->timed_out);
}

TEST(RunLimits, TheDeadlineKillsTheGroupAndKeepsWhatCameBefore) {
  for (const char* script :
       {"echo early; sleep 60 & wait",             // outputs held open by a grandchild
        "echo early; exec >&- 2>&-; sleep 60"}) {  // outputs closed, still running
    auto spec = shell(script);
    spec.own_process_group = true;
    spec.deadline = 300ms;
    auto output = run(spec);
    ASSERT_TRUE(output.has_value()) << script;
    EXPECT_TRUE(output->timed_out) << script;
    EXPECT_EQ(output->signal, SIGKILL) << script;
    EXPECT_EQ(output->stdout_text, "early\n") << script;
  }
  auto quick = shell("echo done");
  quick.deadline = 60s;
  auto output = run(quick);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->stdout_text, "done\n");
}

TEST(RunChildren, InheritNoDescriptorAndNoBlockedOrIgnoredSignal) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  sigset_t blocked, previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto output = run(shell("ls /proc/self/fd; grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->stdout_text,
            "0\n1\n2\n3\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

}  // namespace
}  // namespace kelvo::platform
