/*
 * Checks the frecency value, which weighs how often an item was used by how long ago, and the
 * orderings built on it. The value starts at the usage count and decays with age. The sorts use it
 * alone, behind favourites, or behind a match score, and where names are compared they settle ties
 * in byte order. Every call gets the current time as an argument, so results do not depend on the
 * real clock.
 */
#include "kelvo/search/frecency.h"

#include "kelvo/base/clock.h"

namespace kelvo::search {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

SearchableItem command(std::string name, std::uint32_t count = 0,
                       std::optional<std::uint32_t> last = {}, std::string id = {}) {
  Command c;
  // The id must be built before the next line moves the name away.
  c.id = id.empty() ? "cmd_x_" + name : std::move(id);
  c.name = std::move(name);
  c.usage_count = count;
  c.last_used_at = last;
  return SearchableItem{std::move(c)};
}

// kNow fits in 32 bits, so the cast loses nothing as long as seconds is not above kNow.
std::uint32_t ago(std::uint64_t seconds) { return static_cast<std::uint32_t>(kNow - seconds); }

TEST(Frecency, MatchesTheDecayCurve) {
  struct Case {
    std::uint32_t count;
    std::optional<std::uint32_t> last;
    WallSeconds now;
    float expected;
    float tolerance;
  };
  // The expected values follow count * e^(-age / 10 days): three uses 864,000 seconds ago give 3 /
  // e = 1.1036. Without a last use or a current time there is no age, so the count stands as it
  // is. After 1,100 days the factor e^-110 is too small for a float, and exactly zero is expected.
  const Case cases[] = {
      {0, ago(0), kNow, 0.0f, 0.0f},
      {0, std::nullopt, kNow, 0.0f, 0.0f},
      {3, std::nullopt, kNow, 3.0f, 0.0f},
      {5, ago(0), kNow, 5.0f, 0.0f},
      {7, ago(3'600), kNow, 6.9709f, 1e-4f},
      {3, ago(864'000), kNow, 1.1036f, 1e-4f},
      {2, ago(86'400), kNow, 1.8097f, 1e-4f},
      {10, ago(30 * 86'400), kNow, 0.49787f, 1e-5f},
      {4, static_cast<std::uint32_t>(kNow + 500), kNow, 4.0f, 0.0f},  // last use in the future
      {4, ago(100), std::nullopt, 4.0f, 0.0f},                        // clock before 1970
      {1'000'000, ago(1'100ull * 86'400), kNow, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const float f = frecency(c.count, c.last, c.now);
    EXPECT_NEAR(f, c.expected, c.tolerance) << c.count;
    EXPECT_GE(f, 0.0f);
    // A last use in the future must not raise the value above the count.
    EXPECT_LE(f, static_cast<float>(c.count));
  }
}

TEST(Frecency, WallSecondsIsNoneBeforeTheEpoch) {
  // 1,500 ms count as one whole second. A time before 1970 gives no value, since an unsigned
  // number of seconds could not hold it.
  ManualClock clock(Clock::Wall(std::chrono::milliseconds(1'500)));
  EXPECT_EQ(wall_seconds(clock), 1u);
  clock.set_wall(Clock::Wall(std::chrono::milliseconds(-1)));
  EXPECT_EQ(wall_seconds(clock), std::nullopt);
}

std::vector<std::string> names(const std::vector<ItemRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.get().name());
  return out;
}

TEST(Orderings, FrecencyThenNameInByteOrder) {
  // Hourly has about 0.996 and Monthly 10 * e^-3, about 0.498, so one recent use beats ten old
  // ones. The rest are at zero and sort by bytes: capitals, then small letters, then the name that
  // starts with 0xC3.
  const std::vector<SearchableItem> items{command("calendar"),
                                          command("System Settings"),
                                          command("Safari"),
                                          command("Notes Archive"),
                                          command("Notes"),
                                          command("\xC3\x89"
                                                  "clair"),
                                          command("zebra"),
                                          command("Monthly", 10, ago(30 * 86'400)),
                                          command("Hourly", 1, ago(3'600))};
  std::vector<ItemRef> refs(items.begin(), items.end());
  sort_by_frecency(refs, kNow);
  EXPECT_EQ(names(refs), (std::vector<std::string>{"Hourly", "Monthly", "Notes", "Notes Archive",
                                                   "Safari", "System Settings", "calendar", "zebra",
                                                   "\xC3\x89"
                                                   "clair"}));
  // Below zero means that the first item goes ahead; these are Hourly and Monthly.
  EXPECT_TRUE(frecency_order(items[8], items[7], kNow) < 0);
}

TEST(Orderings, FavouritesFirstOnlyInItsOwnOrder) {
  // Busy leads by far on use, so Fav can come first only by being a favourite.
  const std::vector<SearchableItem> items{command("Busy", 100, ago(0)), command("Fav", 0)};
  const FavoriteIds favorites{items[1].id()};
  std::vector<ItemRef> refs(items.begin(), items.end());
  sort_favourites_first(refs, favorites, kNow);
  EXPECT_EQ(names(refs), (std::vector<std::string>{"Fav", "Busy"}));
  EXPECT_TRUE(favourites_first_order(items[1], items[0], favorites, kNow) < 0);
  // The list still has Fav in front from the sort above, so an empty set of favourites has to move
  // it back.
  sort_favourites_first(refs, {}, kNow);
  EXPECT_EQ(names(refs), (std::vector<std::string>{"Busy", "Fav"}));
  sort_by_frecency(refs, kNow);
  EXPECT_EQ(names(refs), (std::vector<std::string>{"Busy", "Fav"}));
}

TEST(Orderings, ScoredEntries) {
  const std::vector<SearchableItem> items{command("a"), command("b")};
  // The two entries with score 80 start in the wrong order, so a sort that ignored frecency would
  // show. The entry with 120 wins although its frecency is zero.
  std::vector<ScoredItem> scored{
      {80, 9.0f, items[0]}, {120, 0.0f, items[1]}, {80, 10.0f, items[1]}};
  sort_score_frecency(scored);
  EXPECT_EQ(scored[0].score, 120);
  EXPECT_EQ(scored[1].frecency, 10.0f);
  EXPECT_EQ(scored[2].frecency, 9.0f);

  Command clear, close, used;
  clear.name = "Clear History";
  close.name = "Close Window";
  used.name = "Zz";
  used.usage_count = 1;
  // The score decides first. Among the fives, "Zz" leads with its one use, which does not decay
  // without a last-use time; the other two have none and fall back to their names, "Cle" before
  // "Clo".
  std::vector<ScoredCommand> commands{{5, close}, {5, clear}, {5, used}, {9, close}};
  sort_score_frecency_name(commands, kNow);
  EXPECT_EQ(commands[0].score, 9);
  EXPECT_EQ(commands[1].command.get().name, "Zz");
  EXPECT_EQ(commands[2].command.get().name, "Clear History");
  EXPECT_EQ(commands[3].command.get().name, "Close Window");

  // Both are unused and given in reverse, so only the name can put them in order.
  std::vector<CommandRef> plain{close, clear};
  sort_by_frecency(plain, kNow);
  EXPECT_EQ(plain[0].get().name, "Clear History");
  std::vector<ScoredItem> empty;
  sort_score_frecency(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace kelvo::search
