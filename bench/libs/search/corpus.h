#pragma once
// The benchmark corpus (corpus.tsv) and the queries typed one character at a time.

#include <string>
#include <vector>

#include "kelvo/search/rank_input.h"

namespace kelvo::search::bench {

struct Corpus {
  std::vector<RankInput> items;         // applications, commands (keyword: extension), extensions
  std::vector<std::string> keystrokes;  // every prefix of every query, in typing order
};

const Corpus& corpus();

}  // namespace kelvo::search::bench
