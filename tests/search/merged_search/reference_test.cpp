// The searches with their caches and fast passes answer exactly as the
// plain searches do: both run on one store over the benchmark corpus while
// random typing goes on (characters one by one, backspaces, pastes, case
// flips, trailing spaces, "@" scopes, non-ASCII and invalid UTF-8), with
// launches, favourites, syncs, renamed extensions and clock steps between
// the keystrokes; and several threads searching at once get the plain
// answers.

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "kelvo/aliases/alias_state.h"
#include "kelvo/base/json.h"
#include "search_fixture.h"

namespace kelvo::search_engine {
namespace {

using namespace testing_support;
using json = kelvo::Json;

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

Corpus load_corpus(std::mt19937& random) {
  Corpus c;
  std::map<std::string, std::string> ids;
  std::ifstream in(std::string(KELVO_SEARCH_CORPUS_DIR) + "/corpus.tsv");
  EXPECT_TRUE(in);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    const auto fields = split_tabs(line);
    const std::uint32_t usage = random() % 4 == 0 ? random() % 50 : 0;
    if (fields[0] == "ext") {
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
  row.object_id = i % 3 == 0 ? "cmd_" + std::to_string(600 + i) : "x_" + std::to_string(i);
  row.name = "Feature " + std::to_string(i);
  row.result_type = "command";
  row.score = 0.05f * static_cast<float>(i);
  if (i == 0) row.priority = search::ResultPriority::Top;
  return row;
}

class ReferenceTest : public SearchFixture {
 protected:
  ReferenceTest() : aliases_(*aliases::AliasState::new_with_db(store_)) {}

  // A corpus store with aliases on some of its items (two of them texts the
  // typing produces).
  ItemList corpus_state(std::mt19937& random) {
    Corpus corpus = load_corpus(random);
    names_ = corpus.names;
    for (std::size_t i = 0; i < corpus.items.size(); i += 97) {
      const SearchableItem& item = corpus.items[i];
      const std::string text = i == 0 ? "co" : i == 97 ? "wi" : "al" + std::to_string(i);
      EXPECT_TRUE(
          aliases_->set_alias(item.id(), text, item.name(), std::string(item.category()), 1));
    }
    ItemList original = corpus.items;
    state(std::move(corpus.items), {}, corpus.names);
    return original;
  }

  // The "merged_search" reply's rows, alias match and scope hint, and the
  // "search_items" rows.
  json replies(const std::string& query, std::uint32_t min_results, search::WallSeconds now) {
    std::vector<search::ExternalSearchResult> externals;
    for (int i = 0; i < 8; ++i) externals.push_back(external(i));
    const std::unordered_set<std::string> off_apps = {"app_3"};
    const std::vector<std::string> off_extensions = {"ext7"};
    const DisabledRows disabled{off_apps, off_extensions};
    auto merged = state_->merged_search_with_aliases_filtered(query, externals, min_results,
                                                              aliases_.get(), disabled, now);
    auto local = state_->search(query, now);
    EXPECT_TRUE(merged && local) << query;
    return json{{"merged", merged ? json(search::MergedSearchResponse{
                                        merged->rows, merged->alias_match, merged->scope_hint})
                                  : json()},
                {"local", local ? json(*local) : json()}};
  }

  void both_agree(const std::string& query, std::uint32_t min_results, search::WallSeconds now) {
    // The front end's first call of a keystroke, then its second, which the
    // first's rows may answer.
    const json first = replies(query, min_results, now);
    const json second = replies(query, min_results, now);
    state_->set_query_caches(false);
    const json plain = replies(query, min_results, now);
    state_->set_query_caches(true);
    EXPECT_EQ(first, plain) << "query: " << query;
    EXPECT_EQ(second, plain) << "query: " << query;
  }

  std::shared_ptr<aliases::AliasState> aliases_;
  ExtensionNames names_;
};

TEST_F(ReferenceTest, CachedAndPlainSearchesAgreeWhileTheUserTypes) {
  std::mt19937 random(20240601);
  const ItemList original = corpus_state(random);

  const std::vector<std::string> pieces = {"a", "e", "s", "t", "r", "o",    "n",
                                           " ", "@", "C", "W", "é", "翻",   "\xff",
                                           "/", "ω", "1", "x", "c", "\xc3", std::string(1, '\0')};
  const std::vector<std::string> pastes = {
      "coffee brew", "window left", "@bar branch ", "toggle dark", "Activity Mon",
      "  gh pr  ",   "@clip",       "@window le",   "co",          "wi "};
  std::string query;
  search::WallSeconds now = kNow;
  for (int keystroke = 0; keystroke < 300; ++keystroke) {
    switch (random() % 14) {
      case 0:
        if (!query.empty()) query.pop_back();  // may cut a character in two
        break;
      case 1:
        query = pastes[random() % pastes.size()];
        break;
      case 2:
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
    switch (random() % 20) {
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
        ExtensionNames names = names_;
        names["ext" + std::to_string(random() % 200)] = "Renamed " + std::to_string(keystroke);
        state_->set_extension_names(std::move(names));
        break;
      }
      case 4:
        *now += 86400 * (random() % 5);
        break;
      case 5:
        *now += 1;  // the next second: the same query is searched again
        break;
      case 6: {
        // A sync that changes a subtitle and no name.
        const std::size_t at = random() % original.size();
        ASSERT_TRUE(state_->write_items([&](ItemList& items) {
          if (auto* command = std::get_if<search::Command>(&items[at].value)) {
            command->subtitle = "note " + std::to_string(keystroke);
          }
        }));
        break;
      }
      default:
        break;
    }
    both_agree(query, keystroke % 2 == 0 ? 10 : 20, now);
  }
}

// Every two-character query of a mixed alphabet, bare and as a scope, and
// three-character ones: the bounds from the characters that stand side by
// side, and the scope's commands gathered by extension slot, keep the plain
// rows.
TEST_F(ReferenceTest, ShortQueriesAndScopesKeepThePlainRows) {
  std::mt19937 random(7);
  const ItemList original = corpus_state(random);
  for (std::size_t nth = 0; nth < original.size(); nth += 700) {
    ASSERT_TRUE(state_->write_items([&](ItemList& items) {
      if (auto* command = std::get_if<search::Command>(&items[nth].value)) {
        command->type_label = "Clipper";
      }
    }));
  }
  const std::vector<std::string> chars = {"t", "T", "e", "E", "c", "l", "o",
                                          "r", " ", "-", "/", "é", "1", "\xff"};
  for (const std::string& first : chars) {
    for (const std::string& second : chars) {
      both_agree(first + second, 10, kNow);
      both_agree("@" + first + second, 10, kNow);
      both_agree(first + second + "e", 10, kNow);
    }
  }
}

// The same queries before and after each kind of write: the kept scopes, the
// commands kept in them and the kept merge keys answer only for the state
// they were worked out in.
TEST_F(ReferenceTest, RepeatedQueriesFollowEachKindOfWrite) {
  std::mt19937 random(11);
  const ItemList original = corpus_state(random);
  std::vector<std::size_t> commands;
  for (std::size_t at = 0; at < original.size(); ++at) {
    if (original[at].command() != nullptr) commands.push_back(at);
  }
  auto edit_command = [&](std::size_t nth, const std::function<void(search::Command&)>& edit) {
    ASSERT_TRUE(state_->write_items(
        [&](ItemList& items) { edit(std::get<search::Command>(items[commands[nth]].value)); }));
  };
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"type labels that make a two-word scope",
       [&] {
         for (std::size_t nth = 0; nth < 5; ++nth) {
           edit_command(nth * 300, [](search::Command& c) { c.type_label = "Zebra Stripes"; });
         }
       }},
      {"a command moved to another extension",
       [&] { edit_command(42, [](search::Command& c) { c.extension = "ext3"; }); }},
      {"an extension renamed to a name the queries match",
       [&] {
         ExtensionNames names = names_;
         names["ext5"] = "Clipper Tools";
         state_->set_extension_names(std::move(names));
       }},
      {"a launch", [&] { ASSERT_TRUE(state_->record_usage(original[commands[7]].id())); }},
      {"a favourite", [&] { ASSERT_TRUE(state_->set_favorite(original[commands[9]].id(), true)); }},
  };
  // A scope typed on: the longer texts test only the commands the shorter kept.
  const std::vector<std::string> queries = {
      "@clip",       "@clip hist",  "@zebra", "@zebra st",   "@zebra str",
      "@zebra stri", "@zebra strx", "co",     "coffee brew", "clip"};
  for (const auto& [write, apply] : writes) {
    for (const std::string& query : queries) both_agree(query, 10, kNow);
    apply();
    for (const std::string& query : queries) {
      SCOPED_TRACE(write);
      both_agree(query, 10, kNow);
    }
  }
}

TEST_F(ReferenceTest, SearchesAtOnceFromSeveralThreadsGetThePlainAnswers) {
  std::mt19937 random(7);
  corpus_state(random);
  // Each thread types its own words one character at a time, so the kept
  // candidates of one thread's queries are offered to the others'.
  const std::vector<std::string> typed = {"color picker", "co brew", "window", "@clip hist",
                                          "sea",          "cof",     "toggle"};
  std::vector<std::vector<std::string>> keystrokes(4);
  for (std::size_t t = 0; t < keystrokes.size(); ++t) {
    for (std::size_t w = t; w < typed.size(); w += 2) {
      for (std::size_t end = 1; end <= typed[w].size(); ++end) {
        keystrokes[t].push_back(typed[w].substr(0, end));
      }
    }
  }
  state_->set_query_caches(false);
  std::vector<std::vector<json>> plain(keystrokes.size());
  for (std::size_t t = 0; t < keystrokes.size(); ++t) {
    for (const std::string& query : keystrokes[t]) plain[t].push_back(replies(query, 10, kNow));
  }
  state_->set_query_caches(true);
  std::vector<std::vector<json>> fast(keystrokes.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < keystrokes.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (const std::string& query : keystrokes[t]) fast[t].push_back(replies(query, 10, kNow));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < keystrokes.size(); ++t) {
    for (std::size_t i = 0; i < fast[t].size(); ++i) {
      EXPECT_EQ(fast[t][i], plain[t][i % plain[t].size()])
          << "thread " << t << ", query " << keystrokes[t][i % keystrokes[t].size()];
    }
  }
}

}  // namespace
}  // namespace kelvo::search_engine
