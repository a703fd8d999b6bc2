// Blocking work awaited from a coroutine: its answer comes back as it is, and
// an exception becomes the error its task names. The pool and the coroutine's
// executor are one io_context this test drives.

#include "kelvo/host/await_blocking.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvo::host {
namespace {

using Answer = Expected<int, AppError>;

// Runs "blocking" work on the same io_context that resumes the coroutine, so one run() call drives
// both sides on the test's thread and no timing is involved.
class ContextPool : public TaskExecutor {
 public:
  explicit ContextPool(boost::asio::io_context& context) : context_(context) {}
  void post(std::function<void()> task) override { boost::asio::post(context_, std::move(task)); }

 private:
  boost::asio::io_context& context_;
};

// The context is declared before the pool because the pool's initializer takes a reference to it,
// which must also stay valid until the pool is gone.
struct AwaitBlockingFixture : ::testing::Test {
  boost::asio::io_context context;
  ContextPool pool{context};

  template <class Start>
  std::optional<Answer> run(Start start) {
    // Stays empty when the coroutine never reaches its end, or ends by an exception, which
    // detached discards. Callers therefore check the optional before the answer inside it.
    std::optional<Answer> answer;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          auto pending = start();
          answer = co_await std::move(pending);
        },
        boost::asio::detached);
    // Returns once no work is left, so the references captured by the coroutine, to start and
    // answer, are no longer used when this frame ends.
    context.run();
    return answer;
  }
};

int fails() { throw std::runtime_error("disk gone"); }

TEST_F(AwaitBlockingFixture, WorkAnswersAsItIs) {
  const auto answer = run([&] { return await_blocking(pool, [] { return Answer(7); }); });
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, 7);
}

TEST_F(AwaitBlockingFixture, AnExceptionBecomesTheErrorItsTaskNames) {
  struct Case {
    const char* name;
    BlockingTask task;
    std::string_view kind;
    std::string message;
  };
  const Case cases[] = {
      {"unnamed", {}, "unknown", "disk gone"},
      {"named", {"File read"}, "unknown", "File read task failed: disk gone"},
      {"named, of a kind",
       {"OCR", &AppError::platform},
       "platform_failure",
       "Platform error: OCR task failed: disk gone"},
      {"unnamed, of a kind", {{}, &AppError::io}, "io_failure", "IO error: disk gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A run() that has used up its work leaves the context stopped; without the restart the next
    // case's run() would return at once with no answer.
    context.restart();
    const auto answer =
        run([&] { return await_blocking(pool, c.task, [] { return Answer(fails()); }); });
    // The outer test says the coroutine finished, the inner one that it finished with an error.
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error().kind(), c.kind);
    EXPECT_EQ(answer->error().message(), c.message);
  }
}

}  // namespace
}  // namespace kelvo::host
