/*
 * Loads the search corpus and the typed queries from KELVO_SEARCH_CORPUS_DIR on the first call of
 * corpus(), which returns that same constant object from then on. Lines of corpus.tsv become
 * items, and non-empty lines of queries.txt are expanded into their growing prefixes. A file that
 * does not open ends the load with an exception.
 */
#include "corpus.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvo::search::bench {

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  // An empty last field is dropped: "a\t" gives one field, not two.
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

std::ifstream open(const char* name) {
  std::ifstream in(std::string(KELVO_SEARCH_CORPUS_DIR) + "/" + name);
  if (!in) throw std::runtime_error(std::string("cannot open ") + name);
  return in;
}

// Prefixes end on character boundaries, as a user types them.
void add_prefixes(const std::string& query, std::vector<std::string>& out) {
  for (std::size_t end = 1; end <= query.size(); ++end) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a two-byte letter adds one prefix.
    if (end < query.size() && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80) continue;
    out.push_back(query.substr(0, end));
  }
}

Corpus load() {
  Corpus c;
  auto items = open("corpus.tsv");
  int n = 0;
  for (std::string line; std::getline(items, line);) {
    const auto fields = split_tabs(line);
    // Numbers items by line, from 0; at(1) throws on a line without a second field.
    RankInput item{std::to_string(n++), fields.at(1), std::nullopt, {}};
    if (fields[0] == "cmd") item.keywords.push_back(fields.at(2));
    c.items.push_back(std::move(item));
  }
  auto queries = open("queries.txt");
  for (std::string line; std::getline(queries, line);) {
    if (!line.empty()) add_prefixes(line, c.keystrokes);
  }
  return c;
}

}  // namespace

const Corpus& corpus() {
  static const Corpus loaded = load();
  return loaded;
}

}  // namespace kelvo::search::bench
