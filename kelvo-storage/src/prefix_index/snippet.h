#pragma once
// The excerpt FTS5's snippet(t, -1, open, close, ellipsis, max_tokens) gives
// for one row when every query phrase is a single prefix token: the column
// and window with the most distinct phrases (a window that starts a sentence
// earns a bonus), each matched token enclosed in open/close, cuts marked by
// the ellipsis.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::storage::prefix_index {

struct SnippetArguments {
  std::string_view open, close, ellipsis;
  int max_tokens = 12;
};

// `phrases` are the query's tokens in order (repeats kept), as tokenised.
std::string snippet(const std::vector<std::string>& columns,
                    const std::vector<std::string>& phrases, const SnippetArguments& arguments);

}  // namespace kelvo::storage::prefix_index
