/*
 * Checks the cheap test that decides from its text alone whether a query is worth calculating.
 * should_attempt must turn away addresses, paths and ordinary words, yet let through anything with
 * a digit, keyword or sign that may be a calculation. is_ipv4_literal is checked by itself for the
 * shape it accepts.
 */
#include "pipeline.h"

namespace kelvo::calculator {
namespace {

TEST(QueryGate, RefusesAddressesHostsAndPaths) {
  for (const char* text : {"a://b", "www.a", "~/Documents", "~\\x", "/usr/local/bin", "localhost",
                           "LOCALHOST:8080", "192.168.1.1", "10.0.0.1:3000/api", "notes.md",
                           "report.pdf", "999.999.999.999", "example.com/path?q=1", "HTTP://X"}) {
    EXPECT_FALSE(should_attempt(text)) << text;
  }
}

// Close neighbours of the refused texts: "/5" passes though "/usr/local/bin" does not, and "1.5kg"
// passes though "notes.md" does not.
TEST(QueryGate, PassesCalculations) {
  for (const char* text : {"3.14", "v2.0", "1.5kg", "pi", "pi * e", "tokyo time", "time in london",
                           "monday", "tomorrow", "christmas", "#fff", "2 + 2", "  12 * 3 +  ",
                           "sqrt", "rgb(1,2,3)", "half of x", "% change", "PI", "/5"}) {
    EXPECT_TRUE(should_attempt(text)) << text;
  }
}

// Keywords must match as whole words: "pie" and "pink" begin with "pi" and are still refused.
TEST(QueryGate, RefusesWordsWithoutKeywords) {
  for (const char* text : {"pie", "pink", "hello world", "", "   ", "firefox", "timer.app"}) {
    EXPECT_FALSE(should_attempt(text)) << text;
  }
}

TEST(QueryGate, LengthLimitIs256Bytes) {
  std::string at_limit = "1";
  while (at_limit.size() < 256) at_limit += "+1";
  // The loop ends at 257 bytes, as each step adds two to an odd length. Cutting to 256 leaves a
  // "+" at the end, which the next line replaces with a digit.
  at_limit.resize(256);
  if (at_limit.back() == '+') at_limit.back() = '1';
  EXPECT_TRUE(should_attempt(at_limit));
  EXPECT_FALSE(should_attempt(at_limit + "1"));
  // Surrounding white space is not counted.
  EXPECT_TRUE(should_attempt("  " + at_limit + "\n"));
}

// U+212A lowers to a plain "k", so the word is "weeks". Lowering only ASCII letters would miss it.
TEST(QueryGate, KelvinSignLowersToK) { EXPECT_TRUE(should_attempt("WEE\u212AS")); }

TEST(Ipv4Literal, ShapeOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"1.2.3.4", true}, {"999.999.999.999", true}, {"1.2.3", false},     {"1.2.3.4.5", false},
      {"1..3.4", false}, {"1.2.3.a", false},        {"1234.1.1.1", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_ipv4_literal(text), expected) << text;
}

}  // namespace
}  // namespace kelvo::calculator
