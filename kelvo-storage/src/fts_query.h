#pragma once
// What the in-memory full-text indexes share: a query is cut into tokens by
// the index's own tokenizer (a scratch FTS5 table read back through
// fts5vocab), and each token becomes a quoted prefix term. Quoting keeps
// FTS5's query syntax out of user text: "e-mail", "v1.2" or a capital AND
// are words to find, never operators or syntax errors.

#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/connection.h"

namespace kelvo::storage::fts_query {

// Creates the scratch tables on the index's connection; run once after opening.
inline constexpr std::string_view kTokenizerSchema =
    "CREATE VIRTUAL TABLE query_tokens USING fts5(text, tokenize='unicode61 remove_diacritics 2');"
    "CREATE VIRTUAL TABLE query_vocab USING fts5vocab(query_tokens, 'instance');";

// The AND of the query's tokens as quoted prefix terms ("garden"* "plan"*);
// empty when the query holds no token. Errors carry `error_prefix`. The
// caller holds the connection's lock.
Expected<std::string, StorageError> prefix_match_expression(Connection& connection,
                                                            std::string_view query,
                                                            std::string_view error_prefix);

}  // namespace kelvo::storage::fts_query
