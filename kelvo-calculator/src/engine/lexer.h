#pragma once
// Splits an engine text into tokens. Words are runs of letters (any script),
// digits and "_"; "°C", "°F", "°", "'" and "\"" are words too, as unit names.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::calculator::engine {

enum class TokenKind { Number, Word, Operator, LeftParen, RightParen, Comma, End };

struct Token {
  TokenKind kind;
  std::string text;  // operators in their ASCII form: "+", "-", "*", "/", "^", "!", "%", "->"
};

std::vector<Token> tokenize(std::string_view text);

}  // namespace kelvo::calculator::engine
