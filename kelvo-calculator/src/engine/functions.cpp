/*
 * Carries out the engine's named functions on quantities, keeping results exact where it can.
 * call_function first handles the names that take several arguments, then requires exactly one
 * argument for the rest. Functions of plain numbers reject units through plain_arg, whereas roots,
 * abs, min, max and rounding can keep them. The dispatch ends in rounding as its default, so a
 * name added to is_function_name needs a branch of its own or it would act as "round".
 */
#include "engine/functions.h"

#include <algorithm>
#include <array>

namespace kelvo::calculator::engine {
namespace {

constexpr unsigned long kMaxFactorial = 50000;

// The reference points into the argument, which must outlive its use.
const Number& plain_arg(const Quantity& q) {
  if (!q.plain()) fail("function of a quantity with a unit");
  return q.value;
}

// A float result that is an integer is taken as exact ("log10(1000)" is 3);
// trigonometric results within rounding noise of an integer snap to it.
Number tidy(Number n, bool snap) {
  if (n.exact()) return n;
  Real r = n.real();
  if (snap) {
    Real nearest;
    mpfr_round(nearest.get(), r.get());
    Real diff;
    mpfr_sub(diff.get(), r.get(), nearest.get(), MPFR_RNDN);
    // The zero test comes first because a zero has no exponent to read. Otherwise the exponent
    // bounds the difference: sin of the rounded pi leaves a tiny residue, which snaps to 0.
    if (mpfr_zero_p(diff.get()) || mpfr_get_exp(diff.get()) < -(kPrecision - 12)) r = nearest;
  }
  // A large enough float has no fraction bits left and is an integer by size alone, so the bound
  // keeps such values inexact.
  if (mpfr_integer_p(r.get()) && mpfr_cmpabs_ui(r.get(), 1UL << 53) < 0) {
    return Number(mpq_class(mpfr_get_si(r.get(), MPFR_RNDN)));
  }
  return Number(std::move(r));
}

// Angles are held in turns, hence the factor 2 pi: 180 degrees is 1/2 and becomes pi. A plain
// number is taken as radians already.
Number angle_in_radians(const Quantity& q) {
  if (q.plain()) return q.value;
  if (q.dimension == Dimension::of(BaseDimension::Angle))
    return q.value * Number::pi() * Number::integer(2);
  fail("trigonometry of a quantity that is no angle");
}

// Gives the result the unit rad instead of a bare number. The catalogue must contain "rad", as the
// lookup is dereferenced unchecked.
Quantity angle(Number radians) {
  const UnitDef rad = *find_catalogue_unit("rad");
  return from_amount(std::move(radians), {{rad, 1}}, rad.dimension);
}

// For exact input the function pointer merely selects the matching integer division, so the result
// stays exact. For -7/2, floor gives -4, while ceil and trunc give -3.
Number rounded(const Number& n, int (*fn)(mpfr_ptr, mpfr_srcptr)) {
  if (n.exact()) {
    const mpq_class& q = n.rational();
    mpz_class r;
    if (fn == &mpfr_floor)
      mpz_fdiv_q(r.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
    else if (fn == &mpfr_ceil)
      mpz_cdiv_q(r.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
    else if (fn == &mpfr_trunc)
      mpz_tdiv_q(r.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
    else {
      // Half away from zero.
      const mpq_class half = abs(q) + mpq_class(1, 2);
      // Works on the absolute value and restores the sign after: -7/2 becomes 7/2 + 1/2 = 4, then
      // -4.
      mpz_fdiv_q(r.get_mpz_t(), half.get_num_mpz_t(), half.get_den_mpz_t());
      if (q < 0) r = -r;
    }
    return Number(mpq_class(r));
  }
  Real out;
  fn(out.get(), n.real().get());
  return Number(std::move(out));
}

// A quotient of natural logarithms is rarely a clean integer, so it is snapped: log of 8 to base 2
// comes out as 3. Base 1 has logarithm 0 and fails in the division.
Number log_base(const Number& x, const Number& base) {
  if (x.sign() <= 0 || base.sign() <= 0) fail("logarithm of a non-positive number");
  return tidy(x.apply(mpfr_log) / base.apply(mpfr_log), true);
}

// Integers held as floats are refused too. An exact integer has denominator 1, so the numerator is
// the whole value.
mpz_class integer_arg(const Quantity& q) {
  const Number& n = plain_arg(q);
  if (!n.exact() || !n.is_integer()) fail("integer expected");
  return n.rational().get_num();
}

}  // namespace

bool is_function_name(std::string_view name) {
  // The size must match the list: a larger one would add empty names, and an empty word would then
  // count as a function.
  static constexpr std::array<std::string_view, 28> kNames = {
      "sqrt",  "cbrt",  "root", "abs", "sin", "cos",   "tan",       "asin", "acos",  "atan",
      "sinh",  "cosh",  "tanh", "ln",  "log", "log10", "log2",      "exp",  "floor", "ceil",
      "round", "trunc", "min",  "max", "gcd", "lcm",   "factorial", "fact"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

Quantity call_function(std::string_view name, const std::vector<Quantity>& args,
                       const Interrupt& interrupt) {
  interrupt.check();
  auto arity = [&](std::size_t lo, std::size_t hi) {
    if (args.size() < lo || args.size() > hi) fail("wrong number of arguments");
  };
  if (name == "min" || name == "max") {
    // At least one argument is needed because the search starts from args[0].
    arity(1, 64);
    const Quantity* best = &args[0];
    for (const auto& a : args) {
      if (!(a.dimension == best->dimension)) fail("incompatible units");
      const int c = compare(a.value, best->value);
      // Strict comparisons keep the first of equal arguments. The winner is returned with its own
      // units, so min(1 km, 500 m) is 500 m.
      if ((name == "min" && c < 0) || (name == "max" && c > 0)) best = &a;
    }
    return *best;
  }
  if (name == "gcd" || name == "lcm") {
    arity(2, 2);
    mpz_class r;
    if (name == "gcd")
      mpz_gcd(r.get_mpz_t(), integer_arg(args[0]).get_mpz_t(), integer_arg(args[1]).get_mpz_t());
    else
      mpz_lcm(r.get_mpz_t(), integer_arg(args[0]).get_mpz_t(), integer_arg(args[1]).get_mpz_t());
    return Quantity::number(Number(mpq_class(r)));
  }
  // The second argument is the base. With one argument "log" falls through to base 10 further
  // down.
  if (name == "log" && args.size() == 2)
    return Quantity::number(log_base(plain_arg(args[0]), plain_arg(args[1])));
  if (name == "root") {
    arity(2, 2);
    const mpz_class n = integer_arg(args[1]);
    // Checked before get_ui, which would drop the sign and the high bits.
    if (n <= 0 || n > 1000) fail("root degree out of range");
    return Quantity::number(plain_arg(args[0]).root(n.get_ui()));
  }
  arity(1, 1);
  const Quantity& q = args[0];
  if (name == "factorial" || name == "fact") return factorial(q, interrupt);
  if (name == "abs") return q.value.sign() < 0 ? negate(q) : q;
  if (name == "sqrt" || name == "cbrt") {
    const int n = name == "sqrt" ? 2 : 3;
    if (q.plain()) return Quantity::number(q.value.root(n));
    std::vector<UnitPower> units = q.units;
    for (auto& u : units) {
      // Each unit's power must divide evenly: m^2 has a square root, m^3 has none.
      if (u.power % n != 0) fail("root of a unit");
      u.power /= n;
    }
    Dimension d;
    for (std::size_t i = 0; i < d.exponents.size(); ++i) {
      if (q.dimension.exponents[i] % n != 0) fail("root of a unit");
      d.exponents[i] = static_cast<std::int8_t>(q.dimension.exponents[i] / n);
    }
    // The root is taken of the amount in the written units, to go with the divided powers: 9 km^2
    // gives 3 km.
    return from_amount(amount_in(q, q.units).root(n), std::move(units), d);
  }
  using Fn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
  struct Trig {
    std::string_view name;
    Fn fn;
  };
  static constexpr Trig kDirect[] = {{"sin", mpfr_sin}, {"cos", mpfr_cos}, {"tan", mpfr_tan}};
  for (const Trig& t : kDirect) {
    if (name == t.name) {
      const Number x = angle_in_radians(q);
      if (t.name == "tan") {
        // tan is unbounded at odd multiples of pi/2.
        const Number c = tidy(x.apply(mpfr_cos), true);
        // The cosine of a rounded pi/2 is tiny but not zero. Without the snap in tidy, tan of 90
        // degrees would return a huge number instead of failing.
        if (c.is_zero()) fail("undefined result");
      }
      return Quantity::number(tidy(x.apply(t.fn), true));
    }
  }
  static constexpr Trig kInverse[] = {
      {"asin", mpfr_asin}, {"acos", mpfr_acos}, {"atan", mpfr_atan}};
  for (const Trig& t : kInverse) {
    // Input outside the domain, such as asin(2), makes MPFR return NaN, which apply turns into an
    // error.
    if (name == t.name) return angle(tidy(plain_arg(q).apply(t.fn), false));
  }
  static constexpr Trig kPlain[] = {
      {"sinh", mpfr_sinh}, {"cosh", mpfr_cosh}, {"tanh", mpfr_tanh}, {"exp", mpfr_exp}};
  for (const Trig& t : kPlain) {
    if (name == t.name) {
      const Number& x = plain_arg(q);
      // Zero is answered exactly here, since apply would return a float even for exp(0) = 1.
      if (x.is_zero())
        return Quantity::number(Number::integer(t.name == "sinh" || t.name == "tanh" ? 0 : 1));
      return Quantity::number(x.apply(t.fn));
    }
  }
  if (name == "ln") return Quantity::number(log_base(plain_arg(q), Number::euler()));
  if (name == "log" || name == "log10")
    return Quantity::number(log_base(plain_arg(q), Number::integer(10)));
  if (name == "log2") return Quantity::number(log_base(plain_arg(q), Number::integer(2)));
  using Round = int (*)(mpfr_ptr, mpfr_srcptr);
  const Round round_fn = name == "floor"   ? &mpfr_floor
                         : name == "ceil"  ? &mpfr_ceil
                         : name == "trunc" ? &mpfr_trunc
                                           : &mpfr_round;
  if (q.units.empty()) return Quantity::number(rounded(plain_arg(q), round_fn));
  // Rounds the amount in the written units, so floor(1.7 km) is 1 km.
  return from_amount(rounded(amount_in(q, q.units), round_fn), q.units, q.dimension);
}

Quantity factorial(const Quantity& q, const Interrupt& interrupt) {
  const mpz_class n = integer_arg(q);
  if (n < 0) fail("factorial of a negative number");
  if (n > kMaxFactorial) fail("factorial too large");
  interrupt.check();
  // Bounded by kMaxFactorial, so the one uninterruptible call stays in the millisecond range.
  mpz_class result;
  // The range checks above make get_ui lossless. The result is built directly and not through fit,
  // so it stays exact whatever its size.
  mpz_fac_ui(result.get_mpz_t(), n.get_ui());
  return Quantity::number(Number(mpq_class(result)));
}

}  // namespace kelvo::calculator::engine
