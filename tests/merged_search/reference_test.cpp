// The searches with their caches answer exactly as the plain searches do:
// both run on one store over the benchmark corpus while random typing goes
// on, with launches, favourites, syncs, renamed extensions and clock steps
// between the keystrokes.

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "search_fixture.h"

namespace kelvo::search_engine {
namespace {

using namespace testing_support;
using nlohmann::json;

// An empty line gives an empty vector, and a trailing tab adds no empty last field. load_corpus
// reads the first two fields unchecked, so each corpus line needs at least those two.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

struct Corpus {
  ItemList items;
  ExtensionNames names;
};

// Turns the corpus lines into items and extension names. An extension's line has to come before
// its commands, because a command whose extension is not yet in `ids` is filed under "none". The
// generator is the caller's, so the draws made here also shift what the test types later.
Corpus load_corpus(std::mt19937& random) {
  Corpus c;
  std::map<std::string, std::string> ids;
  std::ifstream in(std::string(KELVO_SEARCH_CORPUS_DIR) + "/corpus.tsv");
  // An ASSERT needs a function returning void, so this check cannot stop the load. The test later
  // takes remainders by the item count, so the corpus must hold at least one item.
  EXPECT_TRUE(in);
  std::size_t n = 0;
  // n counts lines of every kind from 0, which keeps the cmd_ and app_ ids unique and ties them to
  // a line: the command on the fourth line is cmd_3.
  for (std::string line; std::getline(in, line); ++n) {
    const auto fields = split_tabs(line);
    // About one line in four gets a usage count from 0 to 49, the others 0. Extension lines draw
    // too, although they have no use for the number.
    const std::uint32_t usage = random() % 4 == 0 ? random() % 50 : 0;
    if (fields[0] == "ext") {
      // The id is taken before the insertion, so the first extension is ext0. Names must be
      // distinct, since a repeated one would not enlarge `ids` and the next id would be the same
      // again.
      const std::string id = "ext" + std::to_string(ids.size());
      ids.emplace(fields[1], id);
      c.names.emplace(id, fields[1]);
    } else if (fields[0] == "cmd") {
      const auto extension = ids.find(fields.at(2));
      c.items.push_back(command("cmd_" + std::to_string(n), fields[1],
                                extension == ids.end() ? "none" : extension->second, usage));
    } else {
      c.items.push_back(
          application("app_" + std::to_string(n), fields[1], "/opt/" + fields[1] + ".app", usage));
    }
  }
  return c;
}

search::ExternalSearchResult external(int i) {
  search::ExternalSearchResult row;
  // For i from 0 to 7 the rows 0, 3 and 6 become cmd_600, cmd_603 and cmd_606, which collide with
  // a local row where that corpus line is a command. The rest have ids of their own.
  row.object_id = i % 3 == 0 ? "cmd_" + std::to_string(600 + i) : "x_" + std::to_string(i);
  row.name = "Feature " + std::to_string(i);
  row.result_type = "command";
  row.score = 0.05f * static_cast<float>(i);
  // The row with the lowest score, 0, gets the top priority, so ordering by score alone would
  // misplace it.
  if (i == 0) row.priority = search::ResultPriority::Top;
  return row;
}

class ReferenceTest : public SearchFixture {
 protected:
  // Runs the same query three times on one store, twice with caches and once without, and compares
  // the last two answers. Nothing may change the store between the runs, or a difference would not
  // point to the caches.
  json both_agree(const std::string& query, std::uint32_t min_results, search::WallSeconds now) {
    std::vector<search::ExternalSearchResult> externals;
    for (int i = 0; i < 8; ++i) externals.push_back(external(i));
    const std::unordered_set<std::string> off_apps = {"app_3"};
    const std::vector<std::string> off_extensions = {"ext7"};
    const DisabledRows disabled{off_apps, off_extensions};
    auto run = [&] {
      auto merged = state_->merged_search_with_aliases_filtered(query, externals, min_results,
                                                                nullptr, disabled, now);
      auto local = state_->search(query, now);
      // A failed search becomes a null below, and two nulls would compare equal, so failure has to
      // be reported here.
      EXPECT_TRUE(merged && local) << query;
      // The response is rebuilt from the rows and the scope hint, leaving its middle member empty,
      // so that member takes no part in the comparison.
      return json{{"merged",
                   merged ? json(search::MergedSearchResponse{merged->rows, {}, merged->scope_hint})
                          : json()},
                  {"local", local ? json(*local) : json()}};
    };
    run();  // the front end's first call of the keystroke fills the caches
    const json cached = run();
    state_->set_query_caches(false);
    const json plain = run();
    // Switched back on before the next keystroke, whose first two runs rely on the caches.
    state_->set_query_caches(true);
    EXPECT_EQ(cached, plain) << "query: " << query;
    return plain;
  }
};

TEST_F(ReferenceTest, CachedAndPlainSearchesAgreeWhileTheUserTypes) {
  // The seed is fixed and draws are reduced with % instead of a standard distribution, whose
  // results differ between libraries, so a failing keystroke can be repeated.
  std::mt19937 random(20240601);
  Corpus corpus = load_corpus(random);
  // Copied before the move below empties the list. Later steps pick ids from this copy, which does
  // not grow when rows are repeated in the store.
  const ItemList original = corpus.items;
  state(std::move(corpus.items), {}, corpus.names);

  // The pieces mix one, two and three byte characters with \xff, a byte that never occurs in valid
  // UTF-8.
  const std::vector<std::string> pieces = {"a", "e", "s", "t",  "r",    "o", "n", " ", "@",
                                           "C", "W", "é", "翻", "\xff", "/", "ω", "1", "x"};
  const std::vector<std::string> pastes = {"coffee brew", "window left",  "@bar branch ",
                                           "toggle dark", "Activity Mon", "  gh pr  "};
  std::string query;
  // Moves forward by 0 to 4 whole days at a step, never back.
  search::WallSeconds now = kNow;
  for (int keystroke = 0; keystroke < 200; ++keystroke) {
    switch (random() % 10) {
      case 0:
        if (!query.empty()) query.pop_back();  // may cut a character in two
        break;
      case 1:
        query = pastes[random() % pastes.size()];
        break;
      case 2:
        // Letters swap case, while any other byte just loses bit 0x20: a space becomes a zero byte
        // and '1' becomes 0x11. The cast matters because isupper is undefined for negative values.
        for (char& c : query)
          c = std::isupper(static_cast<unsigned char>(c)) ? c | 0x20 : c & ~0x20;
        break;
      case 3:
        query += "  ";
        break;
      case 4:
        query.clear();
        break;
      default:
        query += pieces[random() % pieces.size()];
    }
    // Drawn after the edit and applied before the search, so a changed store can meet caches
    // filled at the previous keystroke. Seven draws in twelve change nothing.
    switch (random() % 12) {
      case 0:
        ASSERT_TRUE(state_->record_usage(original[random() % original.size()].id()));
        break;
      case 1:
        ASSERT_TRUE(state_->set_favorite(original[random() % original.size()].id(), true));
        break;
      case 2: {
        const std::size_t at = random() % original.size();
        ASSERT_TRUE(state_->write_items([&](ItemList& items) {
          items.push_back(items[at]);  // a repeated id, as a sync may leave
        }));
        break;
      }
      case 3: {
        // Starts from the corpus names each time, so a new renaming undoes the previous one. An id
        // the corpus lacks is simply added.
        ExtensionNames names = corpus.names;
        names["ext" + std::to_string(random() % 200)] = "Renamed " + std::to_string(keystroke);
        state_->set_extension_names(std::move(names));
        break;
      }
      case 4:
        *now += 86400 * (random() % 5);
        break;
      default:
        break;
    }
    both_agree(query, keystroke % 2 == 0 ? 10 : 20, now);
  }
}

}  // namespace
}  // namespace kelvo::search_engine
