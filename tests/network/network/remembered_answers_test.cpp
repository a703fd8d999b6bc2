// Name lookups remembered for a few seconds: which answers are kept, for how
// long, and under which name.

#include <gtest/gtest.h>

#include "chosen_answers.h"
#include "kelvo/network/outbound_routes.h"

namespace kelvo::network {
namespace {

using Addresses = std::vector<std::string>;

// Checks the resolver that `remembering` builds around another one, with a clock that only the
// tests move. look_up asks for a remembered answer first and resolves only without one, and the
// inner resolver notes each name it is asked for. A name missing from that list was thus answered
// from memory.
class RememberedAnswersTest : public ::testing::Test {
 protected:
  // The lookup as target_addresses makes it: what is at hand, else a blocking lookup.
  Addresses look_up(const std::string& host, std::uint16_t port = 443) {
    // An empty optional means nothing is remembered, which is not the same as an answer without
    // addresses.
    if (auto recalled = resolver->recalled(host, port)) return *recalled;
    auto answer = resolver->resolve(host, port);
    return answer ? *answer : Addresses{"(failed)"};
  }

  std::shared_ptr<testing::ChosenAnswers> names = std::make_shared<testing::ChosenAnswers>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared after the names and the clock it is built from. The tests keep both to change answers
  // and time beneath it.
  std::shared_ptr<NameResolver> resolver = remembering(names, clock);
};

TEST_F(RememberedAnswersTest, AnAnswerIsRecalledUntilItsTimeIsUp) {
  names->answers = {{"a.example", {"8.8.8.8", "2001:4860::8888"}}};
  EXPECT_EQ(resolver->recalled("a.example", 443), std::nullopt);
  EXPECT_EQ(look_up("a.example"), (Addresses{"8.8.8.8", "2001:4860::8888"}));
  // From here the old address proves a remembered answer and the new one a fresh lookup.
  names->answers["a.example"] = {"8.8.4.4"};
  // One millisecond before the limit the answer still holds; at exactly the limit it is gone.
  clock->advance(kRememberedFor - std::chrono::milliseconds(1));
  EXPECT_EQ(look_up("a.example"), (Addresses{"8.8.8.8", "2001:4860::8888"}));
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(look_up("a.example"), Addresses{"8.8.4.4"});
  EXPECT_EQ(names->asked, (Addresses{"a.example", "a.example"}));
}

// A failure or an empty answer is asked again; another port is another name.
TEST_F(RememberedAnswersTest, OnlyAnswersNamingAddressesAreKeptEachUnderItsPort) {
  names->answers = {{"empty.example", {}}, {"a.example", {"8.8.8.8"}}};
  const struct {
    std::string host;
    std::uint16_t port;
    Addresses addresses;
  } cases[] = {
      {"unknown.example", 443, {"(failed)"}},
      {"unknown.example", 443, {"(failed)"}},
      {"empty.example", 443, {}},
      {"empty.example", 443, {}},
      {"a.example", 443, {"8.8.8.8"}},
      {"a.example", 8443, {"8.8.8.8"}},
      {"a.example", 443, {"8.8.8.8"}},
      {"a.example", 8443, {"8.8.8.8"}},
  };
  // The cases share one resolver, so their order counts. Eight lookups lead to six questions, as
  // the last two find their name and port remembered.
  for (const auto& c : cases)
    EXPECT_EQ(look_up(c.host, c.port), c.addresses) << c.host << ":" << c.port;
  EXPECT_EQ(names->asked, (Addresses{"unknown.example", "unknown.example", "empty.example",
                                     "empty.example", "a.example", "a.example"}));
}

TEST_F(RememberedAnswersTest, ManyNamesLetTheOldestGo) {
  const auto name = [](int i) { return std::to_string(i) + ".example"; };
  // The clock moves after each name, so no two entries have the same age and it is clear which is
  // oldest.
  for (int i = 0; i < 300; ++i) {
    names->answers[name(i)] = {"8.8.8.8"};
    look_up(name(i));
    clock->advance(std::chrono::milliseconds(1));
  }
  // 300 names went in and numbers 44 to 299 remain, which is 256; 43 is the last one dropped.
  for (const int gone : {0, 43}) EXPECT_EQ(resolver->recalled(name(gone), 443), std::nullopt);
  for (const int kept : {44, 299})
    EXPECT_EQ(resolver->recalled(name(kept), 443), Addresses{"8.8.8.8"});
}

}  // namespace
}  // namespace kelvo::network
