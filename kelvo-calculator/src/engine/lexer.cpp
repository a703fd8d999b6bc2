/*
 * Splits UTF-8 text into tokens in one pass from left to right and closes the list with an End
 * token. At each position a number is tried first, then the symbol table, then a word; a character
 * that fits none of them throws. Symbols are rewritten to one spelling, whereas number tokens keep
 * their commas and prefixes for the consumer to interpret.
 */
#include "engine/lexer.h"

#include "engine/error.h"

namespace kelvo::calculator::engine {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || digit(c);
}

// Maps the matched bytes to the token's text. The first match in the table wins, so a longer
// symbol must stand before its own prefix: "->" before "-", "**" before "*", "°C" before "°".
struct Symbol {
  std::string_view text;
  TokenKind kind;
  std::string_view as;
};

// Checked before words: "×" would otherwise read as a letter of another script.
constexpr Symbol kSymbols[] = {
    {"->", TokenKind::Operator, "->"},
    {"\u2192", TokenKind::Operator, "->"},
    {"**", TokenKind::Operator, "^"},
    {"\u00D7", TokenKind::Operator, "*"},
    {"\u00B7", TokenKind::Operator, "*"},
    {"\u22C5", TokenKind::Operator, "*"},
    {"\u00F7", TokenKind::Operator, "/"},
    {"\u2212", TokenKind::Operator, "-"},
    {"\u00B2", TokenKind::Operator, "²"},
    {"\u00B3", TokenKind::Operator, "³"},
    {"\u00B0C", TokenKind::Word, "\u00B0C"},
    {"\u00B0F", TokenKind::Word, "\u00B0F"},
    {"\u00B0", TokenKind::Word, "\u00B0"},
    {"\u03C0", TokenKind::Word, "pi"},
    {"'", TokenKind::Word, "'"},
    {"\"", TokenKind::Word, "\""},
    {"+", TokenKind::Operator, "+"},
    {"-", TokenKind::Operator, "-"},
    {"*", TokenKind::Operator, "*"},
    {"/", TokenKind::Operator, "/"},
    {"^", TokenKind::Operator, "^"},
    {"!", TokenKind::Operator, "!"},
    {"%", TokenKind::Operator, "%"},
    {"(", TokenKind::LeftParen, "("},
    {")", TokenKind::RightParen, ")"},
    {",", TokenKind::Comma, ","},
};

// Digits, grouping commas ("1,234,567"), a fraction and an exponent; or a
// "0x", "0b", "0o" literal.
std::size_t number_length(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  if (s[i] == '0' && i + 1 < s.size()) {
    const char p = s[i + 1];
    auto run = [&](auto ok) {
      std::size_t j = i + 2;
      while (j < s.size() && ok(s[j])) ++j;
      return j;
    };
    std::size_t j = i;
    if (p == 'x' || p == 'X') {
      j = run([](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
    } else if (p == 'b' || p == 'B') {
      j = run([](char c) { return c == '0' || c == '1'; });
    } else if (p == 'o' || p == 'O') {
      j = run([](char c) { return c >= '0' && c <= '7'; });
    }
    // Needs at least one digit after the prefix. A bare "0x" falls through and reads as the number
    // 0 followed by the word "x".
    if (j > i + 2) return j - start;
  }
  while (i < s.size() && digit(s[i])) ++i;
  // Grouping commas only in the canonical shape: 1-3 leading digits, groups of three.
  if (i - start <= 3) {
    std::size_t j = i;
    // The test for a fourth digit rejects "1,2345" as a group, leaving 1, a comma and 2345.
    // "1,234" is one number even between parentheses, so arguments need a space after the comma.
    while (j + 3 < s.size() && s[j] == ',' && digit(s[j + 1]) && digit(s[j + 2]) &&
           digit(s[j + 3]) && (j + 4 >= s.size() || !digit(s[j + 4]))) {
      j += 4;
    }
    i = j;
  }
  if (i < s.size() && s[i] == '.' && i + 1 < s.size() && digit(s[i + 1])) {
    ++i;
    while (i < s.size() && digit(s[i])) ++i;
  } else if (i < s.size() && s[i] == '.' && i > start) {
    ++i;  // "5." reads as 5
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && digit(s[j])) {
      while (j < s.size() && digit(s[j])) ++j;
      // An exponent counts when digits follow and no word character comes after them: "2e3" is
      // 2000, but "5eV" is 5 and the word "eV", and "1e3m" is 1 and "e3m".
      if (j >= s.size() || !ascii_word_char(s[j])) i = j;
    }
  }
  return i - start;
}

}  // namespace

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
      const std::size_t n = number_length(s, i);
      tokens.push_back({TokenKind::Number, std::string(s.substr(i, n))});
      i += n;
      continue;
    }
    bool matched = false;
    for (const Symbol& sym : kSymbols) {
      // compare clamps the length at the end of the text, so a symbol longer than the remainder
      // simply does not match.
      if (s.compare(i, sym.text.size(), sym.text) == 0) {
        tokens.push_back({sym.kind, std::string(sym.as)});
        i += sym.text.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // Plain char may be signed, which would make the bytes of non-ASCII letters negative and fail
    // the 0x80 test.
    const auto byte = static_cast<unsigned char>(c);
    if (ascii_word_char(c) || byte >= 0x80) {
      std::size_t j = i;
      while (j < s.size()) {
        const auto b = static_cast<unsigned char>(s[j]);
        if (b < 0x80 && !ascii_word_char(s[j])) break;
        // A non-ASCII symbol ends the word, so "m²" becomes "m" and "²", while other non-ASCII
        // bytes stay in it. The first byte cannot match, as the table was already tried there, so
        // the word has at least one byte.
        if (b >= 0x80) {
          bool symbol = false;
          for (const Symbol& sym : kSymbols) {
            if (s.compare(j, sym.text.size(), sym.text) == 0) symbol = true;
          }
          if (symbol) break;
        }
        ++j;
      }
      tokens.push_back({TokenKind::Word, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    fail("unexpected character");
  }
  tokens.push_back({TokenKind::End, {}});
  return tokens;
}

}  // namespace kelvo::calculator::engine
