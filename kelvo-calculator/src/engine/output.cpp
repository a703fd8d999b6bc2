/*
 * Writes a quantity as the text shown to the user. format_quantity has the value converted to the
 * chosen units and then takes one of two routes: an exact decimal when the fraction ends soon
 * enough, or ten rounded digits. Both routes hand back a Text, whose flag decides on the "approx.
 * " in front. format_in_base is a separate route for whole numbers.
 */
#include "engine/output.h"

#include <memory>

namespace kelvo::calculator::engine {
namespace {

constexpr int kSignificantDigits = 10;
// Limits the digits before the decimal point, since the fraction is counted on top: 10^49 has 50
// digits and is written out, 10^50 goes to significant and becomes "1e50".
constexpr std::size_t kMaxExactDigits = 50;
constexpr unsigned long kMaxFractionDigits = 30;

struct Text {
  std::string digits;
  bool approximate = false;
};

// Whether the decimal 0.<digits> times 10^exp is exactly `q`.
bool equals_decimal(const mpq_class& q, const std::string& sign, const std::string& digits,
                    long exp) {
  mpz_class mantissa(digits, 10);
  if (!sign.empty()) mantissa = -mantissa;
  // The point sits before the first digit, so "1500000000" with exp 1 gives a shift of -9 and the
  // value 1500000000/10^9, reduced to 3/2. Without canonicalize the comparison with `q` could fail
  // on equal values.
  const long shift = exp - static_cast<long>(digits.size());
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(shift < 0 ? -shift : shift));
  mpq_class value = shift < 0 ? mpq_class(mantissa, scale) : mpq_class(mantissa * scale);
  value.canonicalize();
  return value == q;
}

// Ten significant digits; positional between 1e-6 and 1e15, else "1.5e20".
// An exact value is approximate only when digits were cut that were not zero.
Text significant(const Real& r, const mpq_class* exact) {
  if (mpfr_zero_p(r.get())) return {"0", exact == nullptr};
  mpfr_exp_t exp = 0;
  // The string has no point, and `exp` places it before the first digit: 1.5 comes back as
  // "1500000000" with exp 1. MPFR allocates the string, hence mpfr_free_str.
  char* raw = mpfr_get_str(nullptr, &exp, 10, kSignificantDigits, r.get(), MPFR_RNDN);
  if (raw == nullptr) fail("cannot print");
  std::string digits(raw);
  mpfr_free_str(raw);
  std::string sign;
  if (digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  const bool approximate =
      exact == nullptr || !equals_decimal(*exact, sign, digits, static_cast<long>(exp));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  // `exp` is one more than the exponent of scientific notation, hence the -1 below: 10^15 has exp
  // 16 and becomes "1e15", 10^-6 has exp -5 and stays "0.000001".
  if (exp > 15 || exp < -5) {
    out = digits.substr(0, 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(static_cast<long>(exp) - 1);
#pragma GCC diagnostic pop
  } else if (exp <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exp), '0') + digits;
  } else {
    const auto e = static_cast<std::size_t>(exp);
    if (digits.size() <= e) {
      out = digits + std::string(e - digits.size(), '0');
    } else {
      out = digits.substr(0, e) + "." + digits.substr(e);
    }
  }
  return {sign + out, approximate};
}

// The exact decimal of a rational whose denominator divides a power of ten.
std::optional<std::string> terminating(const mpq_class& q) {
  mpz_class den = q.get_den();
  unsigned long twos = mpz_scan1(den.get_mpz_t(), 0);
  mpz_fdiv_q_2exp(den.get_mpz_t(), den.get_mpz_t(), twos);
  unsigned long fives = 0;
  // Stopping after 31 fives bounds the work on a huge denominator; such a value has too many
  // places and is refused below anyway.
  while (den % 5 == 0 && fives <= kMaxFractionDigits) {
    den /= 5;
    ++fives;
  }
  const unsigned long places = std::max(twos, fives);
  if (den != 1 || places > kMaxFractionDigits) return std::nullopt;
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, places);
  // Comes out whole because the denominator divides 10^places. For 3/40 the denominator is 2^3 *
  // 5, so places is 3 and scaled is 75; padded to "0075" it splits into "0" and ".075".
  mpz_class scaled = q.get_num() * scale / q.get_den();
  const bool negative = scaled < 0;
  if (negative) scaled = -scaled;
  std::string digits = scaled.get_str();
  if (digits.size() > kMaxExactDigits + places) return std::nullopt;
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  std::string out = digits.substr(0, digits.size() - places);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  if (places > 0) out += "." + digits.substr(digits.size() - places);
#pragma GCC diagnostic pop
  return (negative ? "-" : "") + out;
}

Text format_number(const Number& n) {
  if (n.exact()) {
    if (auto exact = terminating(n.rational())) return {*exact, false};
    return significant(n.real(), &n.rational());
  }
  return significant(n.real(), nullptr);
}

std::string unit_power(const UnitPower& u, int power) {
  return power == 1 ? u.unit.name : u.unit.name + "^" + std::to_string(power);
}

}  // namespace

std::string format_units(const std::vector<UnitPower>& units) {
  std::string numerator, denominator;
  bool any_positive = false;
  // With no positive power there is nothing to put above the slash, so negative powers are written
  // as they are: "s^-1", but "m / s^2" once a metre is present.
  for (const auto& u : units) any_positive |= u.power > 0;
  for (const auto& u : units) {
    if (u.power > 0 || !any_positive) {
      if (!numerator.empty()) numerator += "\u00B7";
      numerator += unit_power(u, u.power);
    } else {
      if (!denominator.empty()) denominator += "\u00B7";
      denominator += unit_power(u, -u.power);
    }
  }
  return denominator.empty() ? numerator : numerator + " / " + denominator;
}

std::string format_quantity(const Quantity& q, const std::vector<UnitPower>& units) {
  const Text t = format_number(units.empty() ? q.value : amount_in(q, units));
  std::string out = t.approximate ? "approx. " + t.digits : t.digits;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  if (!units.empty()) out += " " + format_units(units);
#pragma GCC diagnostic pop
  return out;
}

std::string format_in_base(const Quantity& q, int base) {
  if (!q.plain() || !q.value.exact() || !q.value.is_integer()) fail("not an integer");
  const mpz_class& n = q.value.rational().get_num();
  if (mpz_sizeinbase(n.get_mpz_t(), 2) > 4096) fail("too large for a base conversion");
  const char* prefix = base == 16 ? "0x" : base == 2 ? "0b" : base == 8 ? "0o" : "";
  // The sign is split off so that it lands before the prefix: -255 in base 16 is "-0xff".
  const mpz_class magnitude = abs(n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  return (n < 0 ? "-" : "") + std::string(prefix) + magnitude.get_str(base);
#pragma GCC diagnostic pop
}

}  // namespace kelvo::calculator::engine
