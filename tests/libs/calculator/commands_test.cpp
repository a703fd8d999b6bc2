// The calculator's three commands through the router, as the front end calls them.

#include "command_fixture.h"
#include "command_sets.h"
#include "kelvo/calculator/calculator_state.h"
#include "test_context.h"

namespace kelvo::commands {
namespace {

using json = kelvo::Json;

// Each test gets a fresh calculator behind the router. The fixture shares ownership of the state,
// so a test can send a command and then read the settings it changed directly from calculator_.
class CalculatorCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    calculator::CalculatorOptions options;  // no data directory: no rates, no network
    // A fixed environment replaces the machine's own, so the answers do not depend on where the
    // test runs.
    options.environment = calculator::testing::fixed_environment();
    calculator_ = std::make_shared<calculator::CalculatorState>(std::move(options));
    state.manage(calculator_);
    router.add(kCalculatorCommands);
  }

  host::IpcReply call(std::string command, json args) { return invoke(command, std::move(args)); }

  std::shared_ptr<calculator::CalculatorState> calculator_;
};

// No answer is still a successful reply: the body is an empty array and not an error. The
// unfinished "12 * 3 +" is answered without its trailing operator, and the detail shows the
// shortened text.
TEST_F(CalculatorCommandsTest, EvaluateRepliesWithAnArrayOfNoneOrOne) {
  auto reply = call("calculator_evaluate", {{"query", "12 * 3 +"}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(*reply.body, json::parse(R"([{"value":"36","detail":"12 * 3","kind":"math"}])"));
  reply = call("calculator_evaluate", {{"query", "firefox"}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(*reply.body, json::array());
}

// A missing query and one of the wrong type are both refused.
TEST_F(CalculatorCommandsTest, EvaluateWithoutQueryIsRefusedByTheRouter) {
  EXPECT_FALSE(call("calculator_evaluate", json::object()).ok);
  EXPECT_FALSE(call("calculator_evaluate", {{"query", 5}}).ok);
}

TEST_F(CalculatorCommandsTest, ConfigureChangesOnlyWhatIsGiven) {
  // Values are adjusted on the way in: 100 hours is brought down to 24, and " eur " is trimmed and
  // put in upper case.
  auto reply = call("calculator_configure",
                    {{"ttlHours", 100}, {"preferredCurrency", " eur "}, {"numberFormat", "comma"}});
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.body->is_null());
  EXPECT_EQ(calculator_->ttl_hours(), 24.0);
  EXPECT_EQ(calculator_->preferred_currency(), "EUR");
  EXPECT_EQ(calculator_->number_format(), calculator::NumberFormat::Comma);

  // A null and a code that is not three letters long are ignored without an error, so both
  // settings keep their earlier values.
  ASSERT_TRUE(
      call("calculator_configure", {{"ttlHours", nullptr}, {"preferredCurrency", "EURO"}}).ok);
  EXPECT_EQ(calculator_->ttl_hours(), 24.0);
  EXPECT_EQ(calculator_->preferred_currency(), "EUR");
  ASSERT_TRUE(call("calculator_configure", json::object()).ok);
  EXPECT_EQ(calculator_->number_format(), calculator::NumberFormat::Comma);
  // With the comma format "1,5" is one and a half, so the product is 3, and the detail keeps the
  // comma as typed.
  EXPECT_EQ(*call("calculator_evaluate", {{"query", "1,5 * 2"}}).body,
            json::parse(R"([{"value":"3","detail":"1,5 * 2","kind":"math"}])"));
  // Null passes as not given, but a string where a number belongs fails the call.
  EXPECT_FALSE(call("calculator_configure", {{"ttlHours", "six"}}).ok);
}

// The reply is null even with no data directory, where no rates can be loaded.
TEST_F(CalculatorCommandsTest, RefreshRatesRepliesNull) {
  const auto reply = call("calculator_refresh_rates", json::object());
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.body->is_null());
}

}  // namespace
}  // namespace kelvo::commands
