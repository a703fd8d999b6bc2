// Which runtimes still need a download: the collection loop over any lookup,
// and the manager's own lookup.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kelvo/runtimes/size_lookup.h"
#include "manager_fixture.h"

namespace kelvo::runtimes {
namespace {

using Answer = Expected<std::optional<std::uint64_t>, AppError>;

// Answers from a table, recording what it was asked.
class TableLookup final : public RuntimeSizeLookup {
 public:
  explicit TableLookup(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}
  // The name is taken by value: a coroutine keeps its parameters in its frame, whereas a reference
  // could outlive the caller's string before the body runs.
  boost::asio::awaitable<Answer> needs_download(std::string name) override {
    asked.push_back(name);
    const auto it = answers_.find(name);
    // A name outside the table answers 0, a download of unknown size. An empty optional in the
    // table means that no download is needed.
    co_return it == answers_.end() ? Answer(std::optional<std::uint64_t>(0)) : it->second;
  }
  std::vector<std::string> asked;

 private:
  std::map<std::string, Answer> answers_;
};

// Comparing the JSON form checks the field names along with the values.
kelvo::Json wire(const std::vector<MissingRuntime>& missing) {
  auto out = kelvo::Json::array();
  for (const auto& runtime : missing) out.push_back(to_json(runtime));
  return out;
}

class SizeLookupTest : public ManagerFixture {};

// node is filtered out before the lookup sees it, while uv is asked and then dropped for its empty
// answer. bun appears twice because repeated names are neither merged nor remembered, and deno
// stays in with size 0.
TEST_F(SizeLookupTest, NamesAreAskedInOrderSkippingInstalledOnesAndThoseNeedingNothing) {
  TableLookup lookup({{"bun", std::optional<std::uint64_t>(1000)},
                      {"uv", std::optional<std::uint64_t>()},
                      {"claude", std::optional<std::uint64_t>(7)}});
  const auto installed = [](std::string_view name) { return name == "node"; };
  auto missing =
      run(missing_of_with({"bun", "node", "uv", "claude", "bun", "deno"}, installed, lookup));
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(wire(*missing), kelvo::Json::parse(R"([{"name":"bun","sizeBytes":1000},
      {"name":"claude","sizeBytes":7},{"name":"bun","sizeBytes":1000},
      {"name":"deno","sizeBytes":0}])"));
  EXPECT_EQ(lookup.asked, (std::vector<std::string>{"bun", "uv", "claude", "bun", "deno"}));

  auto none = run(missing_of_with({}, installed, lookup));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// bun had already been answered with 0, yet the result holds only the error, and uv after it is
// never asked.
TEST_F(SizeLookupTest, TheFirstErrorEndsTheQuestionWithNothingReturned) {
  TableLookup lookup({{"bad", Unexpected(AppError::validation("no"))}});
  auto missing = run(missing_of_with(
      {"bun", "bad", "uv"}, [](std::string_view) { return false; }, lookup));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Validation error: no");
  EXPECT_EQ(lookup.asked, (std::vector<std::string>{"bun", "bad"}));
}

// Each step has its own outcome: a bad name is an error, an executable on disk gives none, and
// anything else gives a size.
TEST_F(SizeLookupTest, TheManagersLookupValidatesThenTestsTheDiskThenProbes) {
  install("bun", "1.0.0");
  RuntimeManagerSizeLookup lookup(manager());
  auto installed = run(lookup.needs_download("bun"));
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, std::nullopt);
  auto unknown = run(lookup.needs_download("deno"));
  ASSERT_TRUE(unknown);
  // Present but 0: a download is needed and its size is unknown, unlike the none for bun above.
  EXPECT_EQ(*unknown, std::optional<std::uint64_t>(0));
  auto invalid = run(lookup.needs_download("../x"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(),
            "Validation error: Runtime name '../x' contains invalid characters");

  // The name is valid, so the error comes from the missing data directory and carries the Other
  // variant.
  const auto without_data = make_manager({});
  RuntimeManagerSizeLookup no_data(*without_data);
  auto failed = run(no_data.needs_download("deno"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().variant(), AppError::Variant::Other);
}

}  // namespace
}  // namespace kelvo::runtimes
