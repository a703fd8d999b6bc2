// The tests' main: the process-wide signal set-up the program makes at its
// start, then the tests.

#include <signal.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // As kelvo::main does: a write to a pipe or socket whose reader has gone
  // fails with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
