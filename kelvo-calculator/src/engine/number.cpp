/*
 * Does the engine's arithmetic on numbers that are either exact rationals or MPFR floats of
 * kPrecision bits. Two exact operands give an exact result until it outgrows kMaxExactBits, when
 * fit turns it into a float; one float operand makes the result a float. Operations that can
 * produce NaN or infinity pass through checked, which throws, so later code can count on finite
 * values. Real owns the MPFR storage beneath.
 */
#include "engine/number.h"

#include <climits>
#include <utility>

namespace kelvo::calculator::engine {
namespace {

// Size of numerator plus denominator, sign ignored: 1/3 counts 1 + 2 = 3 bits, and zero counts 2.
std::size_t bits(const mpq_class& q) {
  return mpz_sizeinbase(q.get_num_mpz_t(), 2) + mpz_sizeinbase(q.get_den_mpz_t(), 2);
}

Number fit(mpq_class q) {
  if (bits(q) > kMaxExactBits) return checked(Real(q));
  return Number(std::move(q));
}

template <class Op>
Number real_op(const Number& a, const Number& b, Op op) {
  Real r;
  const Real x = a.real(), y = b.real();
  op(r.get(), x.get(), y.get(), MPFR_RNDN);
  return checked(std::move(r));
}

// MPFR keeps the constants it works out (pi, log 2, ...) in a cache per
// thread. Runtime threads come and go, so each one frees its cache as it ends.
struct ThreadCacheRelease {
  ~ThreadCacheRelease() { mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE); }
};

void release_cache_at_thread_exit() {
  // Constructed the first time a thread gets here, which is what registers the destructor for that
  // thread.
  thread_local ThreadCacheRelease release;
  (void)release;
}

}  // namespace

Real::Real() {
  release_cache_at_thread_exit();
  mpfr_init2(value_, kPrecision);
  // mpfr_init2 leaves NaN, so the value is set to +0 explicitly.
  mpfr_set_zero(value_, 1);
}
Real::Real(const mpq_class& q) {
  release_cache_at_thread_exit();
  mpfr_init2(value_, kPrecision);
  mpfr_set_q(value_, q.get_mpq_t(), MPFR_RNDN);
}
Real::Real(const Real& other) {
  mpfr_init2(value_, kPrecision);
  mpfr_set(value_, other.value_, MPFR_RNDN);
}
// Swaps with a fresh zero, so the moved-from object still holds storage its destructor can clear.
Real::Real(Real&& other) noexcept : Real() { mpfr_swap(value_, other.value_); }
// Taking the argument by value makes one operator serve copy and move, and makes self-assignment
// harmless.
Real& Real::operator=(Real other) noexcept {
  mpfr_swap(value_, other.value_);
  return *this;
}
Real::~Real() { mpfr_clear(value_); }

Number checked(Real r) {
  if (!mpfr_number_p(r.get())) fail(mpfr_nan_p(r.get()) ? "undefined result" : "overflow");
  return Number(std::move(r));
}

// Reduces to lowest terms, 92/100 to 23/25, which is_integer, root and comparison rely on. The
// denominator must not be zero.
Number::Number(mpq_class q) : value_(std::move(q)) { std::get<mpq_class>(value_).canonicalize(); }
Number::Number(Real r) : value_(std::move(r)) {}

Number Number::pi() {
  Real r;
  mpfr_const_pi(r.get(), MPFR_RNDN);
  return Number(std::move(r));
}

Number Number::euler() {
  Real one(mpq_class(1)), r;
  mpfr_exp(r.get(), one.get(), MPFR_RNDN);
  return Number(std::move(r));
}

Real Number::real() const {
  if (exact()) return Real(rational());
  return std::get<Real>(value_);
}

bool Number::is_integer() const {
  if (exact()) return rational().get_den() == 1;
  return mpfr_integer_p(std::get<Real>(value_).get()) != 0;
}

bool Number::is_zero() const { return sign() == 0; }

int Number::sign() const {
  if (exact()) return sgn(rational());
  return mpfr_sgn(std::get<Real>(value_).get());
}

Number operator+(const Number& a, const Number& b) {
  if (a.exact() && b.exact()) return fit(a.rational() + b.rational());
  return real_op(a, b, mpfr_add);
}

Number operator-(const Number& a, const Number& b) {
  if (a.exact() && b.exact()) return fit(a.rational() - b.rational());
  return real_op(a, b, mpfr_sub);
}

Number operator*(const Number& a, const Number& b) {
  if (a.exact() && b.exact()) return fit(a.rational() * b.rational());
  return real_op(a, b, mpfr_mul);
}

Number operator/(const Number& a, const Number& b) {
  // Tested for both forms, because GMP aborts the process on a zero divisor instead of reporting
  // it.
  if (b.is_zero()) fail("division by zero");
  if (a.exact() && b.exact()) return fit(a.rational() / b.rational());
  return real_op(a, b, mpfr_div);
}

Number Number::operator-() const {
  if (exact()) return Number(mpq_class(-rational()));
  Real r = std::get<Real>(value_);
  mpfr_neg(r.get(), r.get(), MPFR_RNDN);
  return Number(std::move(r));
}

// With a float on either side, the exact operand is rounded first, so 1/3 equals its own float
// rounding. Use the sign of the result, not its size.
int compare(const Number& a, const Number& b) {
  if (a.exact() && b.exact()) return cmp(a.rational(), b.rational());
  return mpfr_cmp(a.real().get(), b.real().get());
}

Number Number::apply(RealFn fn) const {
  Real r;
  const Real x = real();
  fn(r.get(), x.get(), MPFR_RNDN);
  return checked(std::move(r));
}

Number Number::root(unsigned long n) const {
  if (n == 0) fail("zeroth root");
  if (sign() < 0 && n % 2 == 0) fail("complex result");
  if (exact()) {
    mpz_class num, den;
    // mpz_root reports whether the root came out whole. Lowest terms matter here: 4/9 gives 2/3,
    // but written as 8/18 it would look inexact.
    const bool num_exact = mpz_root(num.get_mpz_t(), rational().get_num_mpz_t(), n) != 0;
    const bool den_exact = mpz_root(den.get_mpz_t(), rational().get_den_mpz_t(), n) != 0;
    if (num_exact && den_exact) return Number(mpq_class(num, den));
  }
  Real r;
  const Real x = real();
  if (n == 2) {
    mpfr_sqrt(r.get(), x.get(), MPFR_RNDN);
  } else {
    mpfr_rootn_ui(r.get(), x.get(), n, MPFR_RNDN);
  }
  return checked(std::move(r));
}

Number Number::pow(const Number& exponent, const Interrupt& interrupt) const {
  interrupt.check();
  if (exponent.exact() && exponent.is_integer()) {
    const mpz_class& e = exponent.rational().get_num();
    if (exact() && mpz_fits_slong_p(e.get_mpz_t())) {
      const long n = e.get_si();
      // Negated in unsigned arithmetic because the smallest long has no positive counterpart.
      const unsigned long magnitude =
          n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
      const std::size_t base_bits = bits(rational());
      // Estimates the result's size before computing it, so a huge power goes to the float path
      // instead of filling memory. Two bits or fewer means 0, 1 or -1, whose powers stay small for
      // whatever exponent.
      if (base_bits <= 2 || magnitude <= kMaxExactBits / base_bits) {
        if (n < 0 && is_zero()) fail("division by zero");
        mpz_class num, den;
        mpz_pow_ui(num.get_mpz_t(), rational().get_num_mpz_t(), magnitude);
        mpz_pow_ui(den.get_mpz_t(), rational().get_den_mpz_t(), magnitude);
        mpq_class q(num, den);
        q.canonicalize();
        // The power was taken with the exponent's magnitude: 2^-3 is first 8, then 1/8. Zero was
        // refused above, as this would divide by it.
        if (n < 0) q = 1 / q;
        return fit(std::move(q));
      }
    }
    return real_op(*this, exponent, mpfr_pow);
  }
  if (exponent.exact()) {
    const mpq_class& e = exponent.rational();
    // Small denominators are tried as a root followed by an integer power: 8^(2/3) is the cube
    // root 2, squared to 4.
    if (mpz_fits_ulong_p(e.get_den_mpz_t()) && e.get_den() <= 64) {
      const unsigned long q = e.get_den().get_ui();
      if (sign() < 0) {
        if (q % 2 == 0) fail("complex result");
        const Number magnitude = (-*this).pow(exponent, interrupt);
        // An odd root of a negative number is real, and the numerator's parity sets the sign:
        // (-8)^(1/3) is -2, (-8)^(2/3) is 4.
        return e.get_num() % 2 == 0 ? magnitude : -magnitude;
      }
      const Number r = root(q);
      // An inexact root is discarded and the power computed in one step below, which avoids
      // rounding twice.
      if (r.exact()) return r.pow(Number(mpq_class(e.get_num())), interrupt);
    }
  }
  // Reached with a float exponent or a large denominator, where a negative base is refused.
  if (sign() < 0) fail("complex result");
  return real_op(*this, exponent, mpfr_pow);
}

}  // namespace kelvo::calculator::engine
