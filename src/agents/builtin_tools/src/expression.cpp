/*
 * Evaluates calculator expressions in a single pass: a recursive-descent parser computes each
 * value as soon as its operands are read, and no syntax tree is built. Every precedence level is a
 * Parser method that calls the next tighter one, from tuple() down to primary(), and all of them
 * advance the shared position pos_. Values are combined by arithmetic() and compare(), and named
 * functions come from a static table. Any failure is thrown as EvalError and turned into an error
 * string by evaluate_expression(), so a Parser serves one text and is then dropped.
 */
#include "expression.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

namespace kelvo::builtin_tools {
namespace {

using Value = ExpressionValue;

// Internal to this evaluator: thrown by fail() from any depth of the parse and caught in
// evaluate_expression(), with one stop in identifier() to add the function's name.
struct EvalError {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw EvalError{std::move(message)}; }

const char* type_name(const Value& value) {
  // Indexed by the variant's index(), so the names must stay in the order of the alternatives in
  // ExpressionValue.
  constexpr const char* kNames[] = {"empty", "integer", "float", "boolean", "string", "tuple"};
  return kNames[value.value.index()];
}

bool is_number(const Value& v) {
  return std::holds_alternative<std::int64_t>(v.value) || std::holds_alternative<double>(v.value);
}

// Widens an integer to double, which is exact only up to 2^53 in magnitude. Booleans are not
// numbers here and fail like strings do.
double as_float(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.value)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(&v.value)) return *f;
  fail(std::string("expected a number, found ") + type_name(v));
}

bool as_bool(const Value& v) {
  if (const auto* b = std::get_if<bool>(&v.value)) return *b;
  fail(std::string("expected a boolean, found ") + type_name(v));
}

// Expects an exponent of zero or more; arithmetic() sends negative ones to std::pow. Exponent 0
// skips the loop and gives 1, also for base 0. Bases of magnitude 2 or more overflow within 64
// rounds, and 0, 1 and -1 leave early, so a huge exponent costs little.
Value integer_power(std::int64_t base, std::int64_t exponent) {
  std::int64_t result = 1;
  for (std::int64_t i = 0; i < exponent; ++i) {
    if (__builtin_mul_overflow(result, base, &result)) fail("integer overflow");
    if (result == 0 || result == 1) break;  // stays put: no need to run a huge exponent
    if (result == -1) {
      // The first round with base -1 lands here, and the parity of the rounds left gives the sign.
      // For exponent 5, four rounds remain, so the result is -1; for exponent 4, three remain, so
      // it is 1.
      result = (exponent - i - 1) % 2 == 0 ? -1 : 1;
      break;
    }
  }
  return {result};
}

// Two strings can only be joined with "+". Two integers stay in checked 64-bit arithmetic where
// the result allows it, and any other pair of numbers is computed as doubles.
Value arithmetic(char op, const Value& a, const Value& b) {
  if (op == '+') {
    const auto* left = std::get_if<std::string>(&a.value);
    const auto* right = std::get_if<std::string>(&b.value);
    if (left && right) return {*left + *right};
  }
  if (!is_number(a) || !is_number(b))
    fail(std::string("cannot apply '") + op + "' to " + type_name(a) + " and " + type_name(b));
  const auto* x = std::get_if<std::int64_t>(&a.value);
  const auto* y = std::get_if<std::int64_t>(&b.value);
  if (x && y) {
    std::int64_t out = 0;
    switch (op) {
      case '+':
        if (__builtin_add_overflow(*x, *y, &out)) fail("integer overflow");
        return {out};
      case '-':
        if (__builtin_sub_overflow(*x, *y, &out)) fail("integer overflow");
        return {out};
      case '*':
        if (__builtin_mul_overflow(*x, *y, &out)) fail("integer overflow");
        return {out};
      case '/':
      case '%':
        if (*y == 0) fail("division by zero");
        // The one quotient that does not fit 64 bits. The remainder is refused too, because C++
        // leaves both operations undefined for this pair.
        if (*x == std::numeric_limits<std::int64_t>::min() && *y == -1) fail("integer overflow");
        if (op == '%') return {*x % *y};
        // An exact quotient stays an integer and any other becomes a float: 6 / 2 gives 3, while 7
        // / 2 gives 3.5.
        if (*x % *y == 0) return {*x / *y};
        return {static_cast<double>(*x) / static_cast<double>(*y)};
      case '^':
        // A negative exponent leaves the integers, so 2 ** -1 is computed as a float and gives
        // 0.5.
        if (*y >= 0) return integer_power(*x, *y);
        return {std::pow(static_cast<double>(*x), static_cast<double>(*y))};
    }
  }
  // Reached when at least one side is a float. Zero divisors are not refused here: 1.0 / 0 follows
  // IEEE arithmetic and gives infinity, whereas 1 / 0 fails above.
  const double l = as_float(a), r = as_float(b);
  switch (op) {
    case '+':
      return {l + r};
    case '-':
      return {l - r};
    case '*':
      return {l * r};
    case '/':
      return {l / r};
    case '%':
      return {std::fmod(l, r)};
    default:
      return {std::pow(l, r)};
  }
}

// Returns -1, 0 or 1 for less, equal or greater, and 2 when a NaN is involved. With "ordering"
// false, 1 only means "not equal" for booleans and tuples. Integers and floats compare with each
// other; other mixed types fail even for "==", so 1 == "1" is an error and not false.
int compare(const Value& a, const Value& b, bool ordering) {
  if (is_number(a) && is_number(b)) {
    const auto* x = std::get_if<std::int64_t>(&a.value);
    const auto* y = std::get_if<std::int64_t>(&b.value);
    if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    const double l = as_float(a), r = as_float(b);
    if (std::isnan(l) || std::isnan(r)) return 2;  // unordered: only != holds
    return l < r ? -1 : (l > r ? 1 : 0);
  }
  if (a.value.index() != b.value.index() ||
      (ordering && !std::holds_alternative<std::string>(a.value)))
    fail(std::string("cannot compare ") + type_name(a) + " and " + type_name(b));
  if (const auto* s = std::get_if<std::string>(&a.value)) {
    const auto& t = std::get<std::string>(b.value);
    return s->compare(t) < 0 ? -1 : (s->compare(t) > 0 ? 1 : 0);
  }
  return a == b ? 0 : 1;
}

using Function = std::function<Value(const std::vector<Value>&)>;

Function unary(double (*f)(double)) {
  return [f](const std::vector<Value>& args) -> Value {
    if (args.size() != 1) fail("expected 1 argument");
    return {f(as_float(args[0]))};
  };
}

// An integer comes back untouched, which avoids losing digits in a trip through double. A float
// stays a float after rounding, so floor(2.5) is the float 2.
Function rounding(double (*f)(double)) {
  return [f](const std::vector<Value>& args) -> Value {
    if (args.size() != 1) fail("expected 1 argument");
    if (std::holds_alternative<std::int64_t>(args[0].value)) return args[0];
    return {f(as_float(args[0]))};
  };
}

// The winner keeps its own type, and a tie keeps the earlier argument: max(2, 2.0) returns the
// integer 2. The loop starts at the first argument again so that it, too, passes the number check.
Function extreme(bool want_max) {
  return [want_max](const std::vector<Value>& args) -> Value {
    if (args.empty()) fail("expected at least 1 argument");
    Value best = args[0];
    for (const auto& arg : args) {
      if (!is_number(arg)) fail(std::string("expected a number, found ") + type_name(arg));
      const int order = compare(arg, best, true);
      if (want_max ? order == 1 : order == -1) best = arg;
    }
    return best;
  };
}

// Built once on first use. The transparent std::less<> lets identifier() look up a string_view
// without making a string.
const std::map<std::string, Function, std::less<>>& functions() {
  static const std::map<std::string, Function, std::less<>> table{
      {"abs",
       [](const std::vector<Value>& args) -> Value {
         if (args.size() != 1) fail("expected 1 argument");
         if (const auto* i = std::get_if<std::int64_t>(&args[0].value)) {
           // The smallest 64-bit integer has no positive counterpart, so negating it would
           // overflow.
           if (*i == std::numeric_limits<std::int64_t>::min()) fail("integer overflow");
           return {*i < 0 ? -*i : *i};
         }
         return {std::fabs(as_float(args[0]))};
       }},
      {"ceil", rounding(std::ceil)},
      {"cos", unary(std::cos)},
      {"exp", unary(std::exp)},
      {"floor", rounding(std::floor)},
      {"ln", unary(std::log)},
      {"log", unary(std::log10)},
      {"max", extreme(true)},
      {"min", extreme(false)},
      {"pow",
       [](const std::vector<Value>& args) -> Value {
         if (args.size() != 2) fail("expected 2 arguments");
         return arithmetic('^', args[0], args[1]);
       }},
      {"round", rounding(std::round)},
      {"sin", unary(std::sin)},
      {"sqrt", unary(std::sqrt)},
      {"tan", unary(std::tan)},
  };
  return table;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Blank text yields EmptyValue, not an error. Whatever is left after a full expression is
  // refused, as in "1 2", which fails at position 3.
  Value parse_all() {
    skip_space();
    if (at_end()) return {EmptyValue{}};
    Value value = tuple();
    skip_space();
    if (!at_end()) unexpected();
    return value;
  }

 private:
  // Counts live calls of unary_op() and primary(), the methods that every nested construct passes
  // through. Each level of parentheses costs two: a number inside n pairs reaches 2n + 2, so 99
  // pairs fit the limit of 200 and 100 do not.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) {
      if (++depth > kMaxExpressionDepth) fail("expression nested too deeply");
    }
    ~Depth() { --depth; }
  };

  bool at_end() const { return pos_ >= text_.size(); }
  void skip_space() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                         text_[pos_] == '\r'))
      ++pos_;
  }
  // Skips white space first, even when the token then does not match. Matching is by prefix, so
  // callers must try longer operators before shorter ones.
  bool take(std::string_view token) {
    skip_space();
    if (text_.substr(pos_).starts_with(token)) {
      pos_ += token.size();
      return true;
    }
    return false;
  }
  [[noreturn]] void unexpected() {
    if (at_end()) fail("unexpected end of expression");
    fail("unexpected character '" + std::string(1, text_[pos_]) + "' at position " +
         std::to_string(pos_ + 1));
  }

  Value tuple() {
    Value first = logical_or();
    // Without a comma the value is returned bare, so parentheses alone never make a tuple. Each
    // comma needs an expression after it, which makes "(1,)" an error.
    if (!peek(",")) return first;
    ExpressionTuple items{std::move(first)};
    while (take(",")) items.push_back(logical_or());
    return {std::move(items)};
  }
  bool peek(std::string_view token) {
    skip_space();
    return text_.substr(pos_).starts_with(token);
  }

  Value logical_or() {
    Value left = logical_and();
    while (take("||")) {
      const bool l = as_bool(left);
      // The right side is evaluated whatever the left is, because parsing and evaluating are one
      // step: "true || 1/0" fails. Just its type check is skipped when the left side already
      // settles the answer.
      Value right = logical_and();
      left = {l || as_bool(right)};
    }
    return left;
  }
  Value logical_and() {
    Value left = comparison();
    while (take("&&")) {
      const bool l = as_bool(left);
      Value right = comparison();
      left = {l && as_bool(right)};
    }
    return left;
  }
  Value comparison() {
    Value left = additive();
    while (true) {
      std::string_view op;
      // Two-character operators come first, or "<=" would be taken as "<" followed by a stray "=".
      for (const std::string_view candidate : {"==", "!=", "<=", ">=", "<", ">"})
        if (take(candidate)) {
          op = candidate;
          break;
        }
      if (op.empty()) return left;
      Value right = additive();
      const bool ordering = op != "==" && op != "!=";
      const int order = compare(left, right, ordering);
      bool result = false;
      if (op == "==") result = order == 0;
      if (op == "!=") result = order != 0;
      if (op == "<") result = order == -1;
      if (op == ">") result = order == 1;
      if (op == "<=") result = order == -1 || order == 0;
      if (op == ">=") result = order == 1 || order == 0;
      // The boolean becomes the left side of the next comparison. Thus 1 < 2 == true holds, while
      // 1 < 2 < 3 fails because a boolean cannot be ordered against an integer.
      left = {result};
    }
  }
  Value additive() {
    Value left = multiplicative();
    while (true) {
      if (take("+")) {
        left = arithmetic('+', left, multiplicative());
      } else if (take("-")) {
        left = arithmetic('-', left, multiplicative());
      } else {
        return left;
      }
    }
  }
  Value multiplicative() {
    Value left = unary_op();
    while (true) {
      if (peek("**")) return left;
      if (take("*")) {
        left = arithmetic('*', left, unary_op());
      } else if (take("/")) {
        left = arithmetic('/', left, unary_op());
      } else if (take("%")) {
        left = arithmetic('%', left, unary_op());
      } else {
        return left;
      }
    }
  }
  Value unary_op() {
    const Depth depth(depth_);
    // Negation is zero minus the operand, which keeps integers as integers under the overflow
    // check. The operand includes any power, so -2 ** 2 is -(2 ** 2), or -4.
    if (take("-")) return arithmetic('-', {std::int64_t{0}}, unary_op());
    if (take("+")) {
      Value operand = unary_op();
      // Called for its type check alone; the operand is returned with its own type.
      as_float(operand);
      return operand;
    }
    if (take("!")) return {!as_bool(unary_op())};
    return power();
  }
  Value power() {
    Value base = primary();
    // The exponent goes back through unary_op(), which permits 2 ** -1 and makes the operator
    // right-associative: 2 ** 3 ** 2 is 2 ** 9, or 512.
    if (take("**") || take("^")) return arithmetic('^', base, unary_op());
    return base;
  }
  Value primary() {
    const Depth depth(depth_);
    skip_space();
    if (at_end()) unexpected();
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      Value inner = tuple();
      if (!take(")")) unexpected();
      return inner;
    }
    if (c == '"' || c == '\'') return string_literal(c);
    if ((c >= '0' && c <= '9') || c == '.') return number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return identifier();
    unexpected();
  }
  Value string_literal(char quote) {
    ++pos_;
    std::string out;
    while (!at_end() && text_[pos_] != quote) {
      // A backslash is dropped and the next character kept literally. That allows a quote inside
      // the string, but \n yields the letter n and not a line break.
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      out += text_[pos_++];
    }
    if (at_end()) fail("unterminated string");
    ++pos_;
    return {std::move(out)};
  }
  Value number() {
    const std::size_t start = pos_;
    bool is_float = false;
    while (!at_end() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (!at_end() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (!at_end() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // The exponent is consumed only when a digit follows. In "2e" the number ends at 2, and the
      // leftover "e" is reported as unexpected.
      std::size_t exp = pos_ + 1;
      if (exp < text_.size() && (text_[exp] == '+' || text_[exp] == '-')) ++exp;
      if (exp < text_.size() && std::isdigit(static_cast<unsigned char>(text_[exp]))) {
        is_float = true;
        pos_ = exp;
        while (!at_end() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      }
    }
    const std::string digits(text_.substr(start, pos_ - start));
    if (digits == ".") {
      // Steps back so that the error names the dot itself.
      pos_ = start;
      unexpected();
    }
    if (is_float) return {std::stod(digits)};
    std::int64_t out = 0;
    for (const char d : digits)
      if (__builtin_mul_overflow(out, 10, &out) || __builtin_add_overflow(out, d - '0', &out))
        fail("integer literal " + digits + " out of range");
    return {out};
  }
  Value identifier() {
    const std::size_t start = pos_;
    while (!at_end() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      ++pos_;
    const auto name = text_.substr(start, pos_ - start);
    if (name == "true") return {true};
    if (name == "false") return {false};
    if (name == "pi") return {M_PI};
    if (name == "e") return {M_E};
    const auto function = functions().find(name);
    if (function == functions().end()) fail("unknown identifier '" + std::string(name) + "'");
    if (!take("(")) fail("expected '(' after '" + std::string(name) + "'");
    std::vector<Value> args;
    if (!take(")")) {
      // Arguments are read with logical_or(), not tuple(), so commas separate them; a tuple
      // argument needs its own parentheses.
      do args.push_back(logical_or());
      while (take(","));
      if (!take(")")) unexpected();
    }
    // Covers the call but not the arguments, which were evaluated above. An error therefore gets
    // the name of the function that raised it and no outer ones: sqrt(abs("a")) reports "abs:
    // expected a number, found string".
    try {
      return function->second(args);
    } catch (const EvalError& error) {
      fail(std::string(name) + ": " + error.message);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

Expected<ExpressionValue, std::string> evaluate_expression(std::string_view text) {
  try {
    return Parser(text).parse_all();
  } catch (const EvalError& error) {
    // std::stod throws out_of_range for a float literal beyond what a double can hold, such as
    // 1e999; the handler below gives that a plain message.
    return Unexpected(error.message);
  } catch (const std::out_of_range&) {
    return Unexpected(std::string("number out of range"));
  }
}

}  // namespace kelvo::builtin_tools
