/*
 * Evaluates a calculator line by recursive descent, with no syntax tree: the constructor tokenizes
 * the whole text, and each grammar level calls the next tighter one and combines the results at
 * once. The levels share one cursor into the tokens and one depth count, so a Parser serves a
 * single text. answer() also reads a conversion target and returns text; expression() returns the
 * quantity itself.
 */
#include "engine/parser.h"

#include <vector>

#include "engine/context.h"
#include "engine/functions.h"
#include "engine/lexer.h"
#include "engine/output.h"

namespace kelvo::calculator::engine {
namespace {

// Keeps nested input from exhausting the stack. sum, unary and atom each count one level, so a
// bracket costs three: a number inside 65 brackets reaches 198 and passes, inside 66 it would need
// 201.
constexpr int kMaxDepth = 200;
constexpr std::size_t kMaxLiteralDigits = 10000;
// 10^100000 takes about 332,000 bits, well under kMaxExactBits; larger exponents are read as
// floats.
constexpr long kMaxExactExponent = 100000;

bool is_conversion(const Token& t) {
  return (t.kind == TokenKind::Word && (t.text == "to" || t.text == "in")) ||
         (t.kind == TokenKind::Operator && t.text == "->");
}

int base_named(std::string_view word) {
  if (word == "hex" || word == "hexadecimal") return 16;
  if (word == "bin" || word == "binary") return 2;
  if (word == "oct" || word == "octal") return 8;
  if (word == "dec" || word == "decimal") return 10;
  return 0;
}

Number parse_literal(std::string text) {
  std::erase(text, ',');
  if (text.size() > kMaxLiteralDigits) fail("number too long");
  // Setting bit 0x20 lowers an ASCII letter, so "0X1F" and "0x1f" both give 31.
  const char marker = text.size() > 2 && text[0] == '0' ? static_cast<char>(text[1] | 0x20) : '\0';
  if (marker == 'x' || marker == 'b' || marker == 'o') {
    const int base = marker == 'x' ? 16 : marker == 'b' ? 2 : 8;
    mpz_class n;
    if (n.set_str(text.substr(2), base) != 0) fail("bad number");
    return Number(mpq_class(n));
  }
  std::string mantissa = text;
  long exponent = 0;
  if (const auto e = text.find_first_of("eE"); e != std::string::npos) {
    mantissa = text.substr(0, e);
    std::string digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.erase(0, 1);
    // Nine digits fit in a long of 32 bits and leave room to subtract the fraction length.
    if (digits.size() > 9) fail("overflow");
    exponent = std::stol(digits) * (negative ? -1 : 1);
  }
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  const auto dot = mantissa.find('.');
  if (dot != std::string::npos) {
    // Moves the point out of the mantissa: "1.25e3" becomes 125 with exponent 3 - 2 = 1, which is
    // 1250.
    exponent -= static_cast<long>(mantissa.size() - dot - 1);
    mantissa.erase(dot, 1);
  }
  if (exponent > kMaxExactExponent || exponent < -kMaxExactExponent) {
    Real r;
    mpfr_set_str(r.get(), text.c_str(), 10, MPFR_RNDN);
    return checked(std::move(r));
  }
  // The explicit base keeps "010" from being read as octal.
  mpz_class digits(mantissa.empty() ? "0" : mantissa, 10);
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10,
                static_cast<unsigned long>(exponent < 0 ? -exponent : exponent));
  return Number(exponent < 0 ? mpq_class(digits, scale) : mpq_class(digits * scale));
}

class Parser {
 public:
  Parser(const Context& context, std::string_view text, const Interrupt& interrupt)
      : context_(context), interrupt_(interrupt), tokens_(tokenize(text)) {}

  std::string answer() {
    Quantity q = sum();
    if (is_conversion(peek())) {
      next();
      // A base name counts only as the last word. Looking one token ahead stays in range because
      // the current one is a Word, not End.
      if (peek().kind == TokenKind::Word && tokens_[pos_ + 1].kind == TokenKind::End) {
        if (const int base = base_named(peek().text)) {
          next();
          return base == 10 ? format_quantity(q, {}) : format_in_base(q, base);
        }
      }
      // The target is a full sum so that "km/h" works; only its units and dimension are used.
      const Quantity target = sum();
      expect_end();
      if (target.units.empty() || !(target.dimension == q.dimension)) fail("incompatible units");
      return format_quantity(q, target.units);
    }
    expect_end();
    return format_quantity(q, q.units);
  }

  Quantity expression() {
    Quantity q = sum();
    expect_end();
    return q;
  }

 private:
  // Counts a level for as long as the calling method runs; the destructor takes it back on return
  // and on an exception.
  struct Depth {
    explicit Depth(int& d) : depth(d) {
      if (++depth > kMaxDepth) fail("too deeply nested");
    }
    ~Depth() { --depth; }
    int& depth;
  };

  const Token& peek() const { return tokens_[pos_]; }
  // Returns a copy, so the token can be kept while parsing moves on. End is not stepped over,
  // which lets peek() index without a bounds check. Checking the interrupt here makes each
  // consumed token a point where evaluation can stop.
  Token next() {
    interrupt_.check();
    Token t = tokens_[pos_];
    if (t.kind != TokenKind::End) ++pos_;
    return t;
  }
  bool at_operator(std::string_view op) const {
    return peek().kind == TokenKind::Operator && peek().text == op;
  }
  void expect_end() {
    if (peek().kind != TokenKind::End) fail("unexpected text");
  }

  Quantity sum() {
    Depth guard(depth_);
    Quantity q = product();
    while (at_operator("+") || at_operator("-")) {
      const bool subtract = next().text == "-";
      q = add(q, product(), subtract);
    }
    return q;
  }

  Quantity product() {
    Quantity q = implicit();
    while (true) {
      if (at_operator("*")) {
        next();
        q = multiply(q, implicit());
      } else if (at_operator("/")) {
        next();
        q = divide(q, implicit());
      } else if (peek().kind == TokenKind::Word && peek().text == "mod") {
        next();
        q = modulo(q, implicit());
      } else {
        return q;
      }
    }
  }

  // A minus sign does not start an operand, so "5 -3" subtracts.
  bool starts_operand() const {
    const Token& t = peek();
    if (t.kind == TokenKind::Number || t.kind == TokenKind::LeftParen) return true;
    return t.kind == TokenKind::Word && !is_conversion(t) && t.text != "mod";
  }

  // Binds tighter than "*" and "/": "100 km / 2 h" divides by 2 h and gives 50 km / h.
  Quantity implicit() {
    Quantity q = unary();
    while (starts_operand()) {
      // "h 20" or "2 h 30 min" has no one reading worth guessing at.
      if (!q.plain() && peek().kind == TokenKind::Number) fail("number after a unit");
      q = multiply(q, unary());
    }
    return q;
  }

  // A minus covers the whole power after it, so -2^2 is -4.
  Quantity unary() {
    Depth guard(depth_);
    if (at_operator("-")) {
      next();
      return negate(unary());
    }
    if (at_operator("+")) {
      next();
      return unary();
    }
    return power_expression();
  }

  // The exponent goes back through unary, which allows 2^-1 and groups 2^3^2 as 2^9 = 512.
  Quantity power_expression() {
    Quantity base = postfix();
    if (!at_operator("^")) return base;
    next();
    return power(base, unary(), interrupt_);
  }

  Quantity postfix() {
    Quantity q = atom();
    while (true) {
      if (at_operator("!")) {
        next();
        q = factorial(q, interrupt_);
      } else if (at_operator("%")) {
        next();
        if (!q.plain()) fail("percent of a quantity with a unit");
        q = Quantity::number(q.value / Number::integer(100));
      } else if (at_operator("²") || at_operator("³")) {
        const long n = next().text == "²" ? 2 : 3;
        q = power(q, Quantity::number(Number::integer(n)), interrupt_);
      } else {
        return q;
      }
    }
  }

  Quantity atom() {
    Depth guard(depth_);
    const Token t = next();
    switch (t.kind) {
      case TokenKind::Number:
        return Quantity::number(parse_literal(t.text));
      case TokenKind::LeftParen: {
        Quantity q = sum();
        if (next().kind != TokenKind::RightParen) fail("unbalanced brackets");
        return q;
      }
      case TokenKind::Word:
        return word(t.text);
      default:
        fail("syntax error");
    }
  }

  // Order decides the meaning: function call, function before an operand, constant, then unit. The
  // operand of a bare function ends before "+" or an implicit factor, so "sqrt 16 + 9" is 13. A
  // function name with neither bracket nor operand behind it is still tried as a constant or unit.
  Quantity word(const std::string& name) {
    if (peek().kind == TokenKind::LeftParen && is_function_name(name)) {
      next();
      std::vector<Quantity> args;
      if (peek().kind != TokenKind::RightParen) {
        args.push_back(sum());
        while (peek().kind == TokenKind::Comma) {
          next();
          args.push_back(sum());
        }
      }
      if (next().kind != TokenKind::RightParen) fail("unbalanced brackets");
      return call_function(name, args, interrupt_);
    }
    // "sqrt 16": a function name before an operand applies to that operand.
    if (is_function_name(name) && starts_operand())
      return call_function(name, {power_expression()}, interrupt_);
    if (name == "pi") return Quantity::number(Number::pi());
    if (name == "e") return Quantity::number(Number::euler());
    if (name == "tau") return Quantity::number(Number::pi() * Number::integer(2));
    if (auto unit = context_.find_unit(name)) return Quantity::of_unit(*unit);
    fail("unknown word");
  }

  static Quantity modulo(const Quantity& a, const Quantity& b) {
    if (!a.plain() || !b.plain()) fail("modulo of a quantity with a unit");
    if (b.value.is_zero()) fail("division by zero");
    // Rounding the quotient down gives the result the sign of the divisor: -7 mod 3 has quotient
    // -7/3, whole -3 and result 2.
    const Number q = a.value / b.value;
    Number whole;
    if (q.exact()) {
      mpz_class f;
      mpz_fdiv_q(f.get_mpz_t(), q.rational().get_num_mpz_t(), q.rational().get_den_mpz_t());
      whole = Number(mpq_class(f));
    } else {
      Real r;
      mpfr_floor(r.get(), q.real().get());
      whole = Number(std::move(r));
    }
    return Quantity::number(a.value - whole * b.value);
  }

  const Context& context_;
  const Interrupt& interrupt_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string evaluate_text(const Context& context, std::string_view text,
                          const Interrupt& interrupt) {
  return Parser(context, text, interrupt).answer();
}

Quantity evaluate_expression(const Context& context, std::string_view text,
                             const Interrupt& interrupt) {
  return Parser(context, text, interrupt).expression();
}

}  // namespace kelvo::calculator::engine
