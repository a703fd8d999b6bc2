// A child's lines awaited by a coroutine on the async runtime, against real shells.

#include "kelvo/host/child_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"

namespace kelvo::host {
namespace {

using platform::PipedSpawnSpec;
using platform::ProcessReactor;

struct Read {
  std::vector<std::string> lines;
  bool cut = false;
  platform::ChildExit exit;
  std::string stderr_text;
};

// Reads until next_line() gives an empty value, then awaits the exit, and only after that asks for
// the cut flag and the error text. The promise is set last, so whoever waits on it sees a complete
// result.
boost::asio::awaitable<void> read_all(std::shared_ptr<ChildLines> lines, std::promise<Read>& done) {
  Read result;
  for (;;) {
    auto reading = lines->next_line();
    auto line = co_await std::move(reading);
    if (!line) break;
    result.lines.push_back(std::move(*line));
  }
  auto exiting = lines->exit();
  result.exit = co_await std::move(exiting);
  result.cut = lines->line_cut();
  result.stderr_text = lines->stderr_text();
  done.set_value(std::move(result));
}

// Runs one bash script to its end and returns everything the reader saw. The long time limit only
// catches a hang; it does not pace the test.
Read read_child(const std::string& script, std::size_t max_line_bytes = 64 << 10,
                ChildLines::LongLines long_lines = ChildLines::LongLines::EndReading) {
  // Declared before the reactor and so destroyed after it.
  AsyncRuntime runtime;
  ProcessReactor reactor;
  PipedSpawnSpec spec{"/bin/bash", {"-c", script}};
  spec.max_line_bytes = max_line_bytes;
  auto started = ProcessReactor::start(spec);
  EXPECT_TRUE(started.has_value());
  // Shared by the reactor, which delivers the child's output to it, and the coroutine, which
  // awaits that output.
  auto lines = std::make_shared<ChildLines>(long_lines);
  std::promise<Read> done;
  auto result = done.get_future();
  reactor.watch(ProcessReactor::reserve_id(), std::move(*started), lines);
  runtime.coroutines().spawn(read_all(lines, done));
  EXPECT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  return result.get();
}

TEST(ChildLinesTest, LinesThenTheExit) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> lines;
    std::optional<int> exit_code;
    std::string stderr_text;
  };
  // In the first case "two\r\n" loses its carriage return along with the line feed, and "three"
  // counts as a line although no line feed follows it. In the second the byte 0xff becomes U+FFFD,
  // three bytes in UTF-8; the literal is split before "b" because the hex escape would otherwise
  // take it in as another digit.
  const Case cases[] = {
      {"plain lines", "echo one; printf 'two\\r\\nthree'", {"one", "two", "three"}, 0, ""},
      {"bad bytes replaced, reading goes on",
       "printf 'a\\xffb\\nnext\\n'",
       {"a\xEF\xBF\xBD"
        "b",
        "next"},
       0,
       ""},
      {"error lines collected apart",
       "echo out; echo e1 >&2; echo e2 >&2; exit 3",
       {"out"},
       3,
       "e1\ne2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = read_child(c.script);
    EXPECT_EQ(read.lines, c.lines);
    EXPECT_EQ(read.exit.exit_code, c.exit_code);
    EXPECT_EQ(read.stderr_text, c.stderr_text);
    EXPECT_FALSE(read.cut);
  }
}

TEST(ChildLinesTest, OnlyTheTailOfTheErrorStreamIsKept) {
  // 100 000 error lines of "line N": far more than the kept tail.
  const Read read = read_child("for ((i = 0; i < 100000; i++)); do echo \"line $i\"; done >&2");
  // The tail is exactly as long as the limit, so its first line may be cut in the middle. The line
  // feed after the last line is not part of the text.
  EXPECT_EQ(read.stderr_text.size(), ChildLines::kStderrKeptBytes);
  EXPECT_TRUE(read.stderr_text.ends_with("\nline 99998\nline 99999"));
}

TEST(ChildLinesTest, ALineOverTheCapEndsTheReadingAndTheRestIsDrained) {
  // The child goes on printing after the long line and must not stall.
  const Read read = read_child(
      "echo before; head -c 5000 /dev/zero | tr '\\0' x; echo; "
      "for ((i = 0; i < 20000; i++)); do echo after; done; echo done >&2",
      1000);
  // The long line is not delivered even in part, and neither are the "after" lines that follow it.
  EXPECT_EQ(read.lines, std::vector<std::string>{"before"});
  EXPECT_TRUE(read.cut);
  EXPECT_EQ(read.exit.exit_code, 0);
  // Printed as the child's last act. The 20,000 lines before it make 120,000 bytes, more than a
  // default Linux pipe holds, so the child gets here only if its output is still being read.
  EXPECT_EQ(read.stderr_text, "done");
}

TEST(ChildLinesTest, ASkippingReaderDropsEachLongLineWholeAndReadsOn) {
  // Long lines of several pieces, of exactly the cap's multiple, and one left
  // without a line feed at the end.
  const Read read = read_child(
      "echo before; head -c 5000 /dev/zero | tr '\\0' x; echo; echo middle; "
      "head -c 2000 /dev/zero | tr '\\0' y; echo; echo after; head -c 3000 /dev/zero",
      1000, ChildLines::LongLines::Skip);
  // With a cap of 1000 the skipped lines span 5, 2 and 3 whole pieces. No piece may surface as a
  // line of its own, nor may an empty one appear where a piece ends exactly at the cap.
  EXPECT_EQ(read.lines, (std::vector<std::string>{"before", "middle", "after"}));
  // Skipping is not cutting: the flag is for a reading that a long line ended.
  EXPECT_FALSE(read.cut);
  EXPECT_EQ(read.exit.exit_code, 0);
}

}  // namespace
}  // namespace kelvo::host
