/*
 * Finds units by name and does the exponent arithmetic on dimensions. The tables hold factors as
 * text, and the first lookup parses them into one shared catalogue that later lookups only read.
 * find_catalogue_unit tries the whole name, then with_prefix splits off a prefix of the kind that
 * unit accepts. Factors lead to metre, kilogram, second, kelvin, bit and turn, so a new entry must
 * be expressed in these.
 */
#include "engine/units.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace kelvo::calculator::engine {
namespace {

// A unit accepts at most one kind of prefix, so "km" and "kilometer" are found but "kmeter" is
// not. Data units have kinds of their own, whose lists hold no fractions: "mB" is not found.
enum class Prefixes { None, Symbol, Long, DataSymbol, DataLong };

struct Entry {
  const char* names;                // comma-separated, case-sensitive
  const char* factor;               // "0.3048", "5/9", or "perpi:1/2" (divided by pi)
  // This order is the index order of Dimension::exponents; the Catalogue constructor copies slot
  // by slot.
  std::array<std::int8_t, 7> dims;  // length, mass, time, temperature, data, currency, angle
  Prefixes prefixes = Prefixes::None;
  // Counted in the unit's own degrees and added before the factor applies: 32 °F is (32 + 459.67)
  // * 5/9 = 273.15 K.
  const char* offset = "0";
};

// Dimension vectors are named by their physical symbols.
// NOLINTBEGIN(readability-identifier-naming)
constexpr std::array<std::int8_t, 7> L{1}, M{0, 1}, T{0, 0, 1}, K{0, 0, 0, 1}, D{0, 0, 0, 0, 1},
    A{0, 0, 0, 0, 0, 0, 1}, L2{2}, L3{3}, Speed{1, 0, -1}, Energy{2, 1, -2}, Power{2, 1, -3},
    Pressure{-1, 1, -2}, Force{1, 1, -2}, Frequency{0, 0, -1};
// NOLINTEND(readability-identifier-naming)

// Exact factors where the unit is defined exactly (inch, pound, US cup); the
// year is the Julian year and the month a twelfth of it.
const Entry kEntries[] = {
    {"m", "1", L, Prefixes::Symbol},
    {"meter,meters,metre,metres", "1", L, Prefixes::Long},
    {"inch,inches,\"", "0.0254", L},
    {"ft,foot,feet,'", "0.3048", L},
    {"yd,yard,yards", "0.9144", L},
    {"mi,mile,miles", "1609.344", L},
    {"nmi", "1852", L},
    {"au", "149597870700", L},
    {"ly,lightyear,lightyears", "9460730472580800", L},
    {"g", "1/1000", M, Prefixes::Symbol},
    {"gram,grams,gramme,grammes", "1/1000", M, Prefixes::Long},
    {"t,tonne,tonnes", "1000", M},
    {"ton,tons", "907.18474", M},
    {"lb,lbs,pound,pounds", "0.45359237", M},
    {"oz,ounce,ounces", "0.028349523125", M},
    {"st,stone,stones", "6.35029318", M},
    {"ct,carat,carats", "0.0002", M},
    {"s,sec,secs", "1", T, Prefixes::Symbol},
    {"second,seconds", "1", T, Prefixes::Long},
    {"min,mins,minute,minutes", "60", T},
    {"h,hr,hrs,hour,hours", "3600", T},
    {"d,day,days", "86400", T},
    {"wk,week,weeks", "604800", T},
    {"fortnight,fortnights", "1209600", T},
    {"mo,month,months", "2629800", T},
    {"y,yr,yrs,year,years", "31557600", T},
    {"decade,decades", "315576000", T},
    {"century,centuries", "3155760000", T},
    {"K,kelvin", "1", K, Prefixes::Symbol},
    {"\u00B0C,degC,celsius,C", "1", K, Prefixes::None, "273.15"},
    {"\u00B0F,degF,fahrenheit,F", "5/9", K, Prefixes::None, "459.67"},
    {"b", "1", D, Prefixes::DataSymbol},
    {"bit,bits", "1", D, Prefixes::DataLong},
    {"B", "8", D, Prefixes::DataSymbol},
    {"byte,bytes", "8", D, Prefixes::DataLong},
    {"rad", "perpi:1/2", A, Prefixes::Symbol},
    {"radian,radians", "perpi:1/2", A},
    {"deg,degree,degrees,\u00B0", "1/360", A},
    {"grad,gradian,gradians,gon", "1/400", A},
    {"turn,turns,rev,revolution,revolutions", "1", A},
    {"arcmin,arcminute,arcminutes", "1/21600", A},
    {"arcsec,arcsecond,arcseconds", "1/1296000", A},
    {"L,l", "1/1000", L3, Prefixes::Symbol},
    {"liter,liters,litre,litres", "1/1000", L3, Prefixes::Long},
    {"cc", "0.000001", L3},
    {"gal,gallon,gallons", "0.003785411784", L3},
    {"qt,quart,quarts", "0.000946352946", L3},
    {"pt,pint,pints", "0.000473176473", L3},
    {"cup,cups", "0.0002365882365", L3},
    {"floz", "0.0000295735295625", L3},
    {"tbsp,tablespoon,tablespoons", "0.00001478676478125", L3},
    {"tsp,teaspoon,teaspoons", "0.00000492892159375", L3},
    {"bbl,barrel,barrels", "0.158987294928", L3},
    {"ha,hectare,hectares", "10000", L2},
    {"acre,acres", "4046.8564224", L2},
    {"mph", "0.44704", Speed},
    {"kph,kmh", "1000/3600", Speed},
    {"knot,knots,kn,kt", "1852/3600", Speed},
    {"J", "1", Energy, Prefixes::Symbol},
    {"joule,joules", "1", Energy, Prefixes::Long},
    {"cal", "4.184", Energy, Prefixes::Symbol},
    {"calorie,calories", "4.184", Energy, Prefixes::Long},
    {"Wh", "3600", Energy, Prefixes::Symbol},
    {"eV", "0.0000000000000000001602176634", Energy, Prefixes::Symbol},
    {"BTU,btu", "1055.05585262", Energy},
    {"W", "1", Power, Prefixes::Symbol},
    {"watt,watts", "1", Power, Prefixes::Long},
    {"hp,horsepower", "745.69987158227022", Power},
    {"Pa", "1", Pressure, Prefixes::Symbol},
    {"pascal,pascals", "1", Pressure, Prefixes::Long},
    {"bar", "100000", Pressure, Prefixes::Symbol},
    {"atm", "101325", Pressure},
    {"psi", "4.4482216152605/0.00064516", Pressure},
    {"mmHg", "133.322387415", Pressure},
    {"torr,Torr", "101325/760", Pressure},
    {"N", "1", Force, Prefixes::Symbol},
    {"newton,newtons", "1", Force, Prefixes::Long},
    {"lbf", "4.4482216152605", Force},
    {"kgf", "9.80665", Force},
    {"Hz", "1", Frequency, Prefixes::Symbol},
    {"hertz", "1", Frequency, Prefixes::Long},
    {"rpm", "1/60", Frequency},
};

struct Prefix {
  std::string_view text;
  const char* factor;
};

// The look-alike micro entries are two different characters, the micro sign U+00B5 and the Greek
// mu U+03BC. The list is searched from the top, and the first prefix that leaves a fitting unit
// wins.
const Prefix kSymbolPrefixes[] = {
    {"da", "10"},   {"Y", "1e24"}, {"Z", "1e21"},  {"E", "1e18"},      {"P", "1e15"},
    {"T", "1e12"},  {"G", "1e9"},  {"M", "1e6"},   {"k", "1e3"},       {"h", "1e2"},
    {"d", "1e-1"},  {"c", "1e-2"}, {"m", "1e-3"},  {"\u00B5", "1e-6"}, {"\u03BC", "1e-6"},
    {"u", "1e-6"},  {"n", "1e-9"}, {"p", "1e-12"}, {"f", "1e-15"},     {"a", "1e-18"},
    {"z", "1e-21"}, {"y", "1e-24"}};
const Prefix kLongPrefixes[] = {
    {"yotta", "1e24"}, {"zetta", "1e21"}, {"exa", "1e18"},   {"peta", "1e15"},  {"tera", "1e12"},
    {"giga", "1e9"},   {"mega", "1e6"},   {"kilo", "1e3"},   {"hecto", "1e2"},  {"deca", "10"},
    {"deka", "10"},    {"deci", "1e-1"},  {"centi", "1e-2"}, {"milli", "1e-3"}, {"micro", "1e-6"},
    {"nano", "1e-9"},  {"pico", "1e-12"}, {"femto", "1e-15"}};
// The "i" tells binary from decimal: 1 KiB is 1024 * 8 = 8192 bits, while kB and KB are both 8000.
const Prefix kDataSymbolPrefixes[] = {{"Ki", "1024"},
                                      {"Mi", "1048576"},
                                      {"Gi", "1073741824"},
                                      {"Ti", "1099511627776"},
                                      {"Pi", "1125899906842624"},
                                      {"Ei", "1152921504606846976"},
                                      {"k", "1e3"},
                                      {"K", "1e3"},
                                      {"M", "1e6"},
                                      {"G", "1e9"},
                                      {"T", "1e12"},
                                      {"P", "1e15"},
                                      {"E", "1e18"}};
const Prefix kDataLongPrefixes[] = {{"kibi", "1024"},
                                    {"mebi", "1048576"},
                                    {"gibi", "1073741824"},
                                    {"tebi", "1099511627776"},
                                    {"pebi", "1125899906842624"},
                                    {"kilo", "1e3"},
                                    {"mega", "1e6"},
                                    {"giga", "1e9"},
                                    {"tera", "1e12"},
                                    {"peta", "1e15"},
                                    {"exa", "1e18"}};

// "0.3048", "1e-6", "5/9", "perpi:1/2": exact except for the radian.
Number parse_factor(std::string_view text) {
  bool per_pi = false;
  if (text.substr(0, 6) == "perpi:") {
    per_pi = true;
    text.remove_prefix(6);
  }
  // Collects the digits as one integer and counts the point into the exponent: "0.3048" is 3048
  // with exponent -4, so 3048/10000, reduced to 381/1250. Nothing is rounded through a double. The
  // mantissa cannot carry a sign.
  auto decimal = [](std::string_view s) {
    mpq_class value(0);
    long exponent = 0;
    if (const auto e = s.find('e'); e != std::string_view::npos) {
      exponent = std::stol(std::string(s.substr(e + 1)));
      s = s.substr(0, e);
    }
    mpz_class digits(0);
    for (char c : s) {
      if (c == '.') {
        continue;
      }
      digits = digits * 10 + (c - '0');
    }
    const auto dot = s.find('.');
    if (dot != std::string_view::npos) exponent -= static_cast<long>(s.size() - dot - 1);
    mpz_class scale;
    mpz_ui_pow_ui(scale.get_mpz_t(), 10,
                  static_cast<unsigned long>(exponent < 0 ? -exponent : exponent));
    value = exponent < 0 ? mpq_class(digits, scale) : mpq_class(digits * scale);
    // GMP arithmetic expects reduced fractions, and the division below uses this value.
    value.canonicalize();
    return value;
  };
  mpq_class q;
  // Both sides go through decimal, so the divisor may have a fraction too, as 0.00064516 does for
  // psi.
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    q = decimal(text.substr(0, slash)) / decimal(text.substr(slash + 1));
  } else {
    q = decimal(text);
  }
  Number n(q);
  // Angles are counted in turns. A radian is 1/(2 pi) of a turn, so "perpi:1/2" divides 1/2 by pi;
  // degrees stay exact at 1/360.
  return per_pi ? n / Number::pi() : n;
}

// Parsed form of the tables. Each alias has its own copy of the unit's data, so one map lookup is
// enough.
struct Catalogue {
  struct Unit {
    Number factor, offset;
    Dimension dimension;
    Prefixes prefixes;
  };
  struct ParsedPrefix {
    // Points at the string literals of the tables, which last as long as the program.
    std::string_view text;
    Number factor;
  };
  std::unordered_map<std::string, Unit> units;
  std::vector<std::pair<Prefixes, std::vector<ParsedPrefix>>> prefixes;

  template <std::size_t N>
  void add_prefixes(Prefixes kind, const Prefix (&list)[N]) {
    std::vector<ParsedPrefix> parsed;
    for (const Prefix& p : list) parsed.push_back({p.text, parse_factor(p.factor)});
    prefixes.emplace_back(kind, std::move(parsed));
  }

  Catalogue() {
    add_prefixes(Prefixes::Symbol, kSymbolPrefixes);
    add_prefixes(Prefixes::Long, kLongPrefixes);
    add_prefixes(Prefixes::DataSymbol, kDataSymbolPrefixes);
    add_prefixes(Prefixes::DataLong, kDataLongPrefixes);
    for (const Entry& e : kEntries) {
      Dimension dim;
      for (std::size_t i = 0; i < e.dims.size(); ++i) dim.exponents[i] = e.dims[i];
      const Unit unit{parse_factor(e.factor), parse_factor(e.offset), dim, e.prefixes};
      std::string_view names = e.names;
      while (!names.empty()) {
        const auto comma = names.find(',');
        // emplace keeps the first entry on a repeated name, so an earlier row wins. The names
        // "ft,foot,feet,'" give four keys; for the last one `comma` is npos and substr takes all
        // that is left.
        units.emplace(std::string(names.substr(0, comma)), unit);
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
      }
    }
  }
};

const Catalogue& catalogue() {
  // Built on the first call. C++ runs this initialization once even when several threads arrive
  // together.
  static const Catalogue shared;
  return shared;
}

std::optional<UnitDef> with_prefix(std::string_view name) {
  const Catalogue& c = catalogue();
  for (const auto& [kind, list] : c.prefixes) {
    for (const auto& p : list) {
      // The name must be longer than the prefix, so a bare "k" is no unit.
      if (name.size() <= p.text.size() || name.substr(0, p.text.size()) != p.text) continue;
      const auto it = c.units.find(std::string(name.substr(p.text.size())));
      // A wrong kind only skips this prefix and the search goes on: "kB" fails as k + B in the
      // Symbol list and succeeds in the data list.
      if (it == c.units.end() || it->second.prefixes != kind) continue;
      // Keeps the name as typed, since that is what the answer prints, and multiplies the factors:
      // "kg" is 1/1000 * 1000 = 1.
      return UnitDef{std::string(name), it->second.factor * p.factor, it->second.offset,
                     it->second.dimension};
    }
  }
  return std::nullopt;
}

}  // namespace

bool Dimension::dimensionless() const {
  // Angles count as a dimension here, so a value in degrees is not dimensionless.
  for (auto e : exponents) {
    if (e != 0) return false;
  }
  return true;
}

Dimension Dimension::operator*(const Dimension& other) const {
  Dimension d;
  for (std::size_t i = 0; i < exponents.size(); ++i) {
    d.exponents[i] = static_cast<std::int8_t>(exponents[i] + other.exponents[i]);
  }
  return d;
}

Dimension Dimension::operator/(const Dimension& other) const { return *this * other.pow(-1); }

Dimension Dimension::pow(int n) const {
  Dimension d;
  for (std::size_t i = 0; i < exponents.size(); ++i) {
    const int e = exponents[i] * n;
    // Checked as an int before narrowing, since an int8_t ends at 127: a volume to the 33rd has
    // exponent 99, to the 34th 102 and fails.
    if (e > 100 || e < -100) fail("unit power out of range");
    d.exponents[i] = static_cast<std::int8_t>(e);
  }
  return d;
}

std::optional<UnitDef> find_catalogue_unit(std::string_view name) {
  // Overlong words are refused before a key is built or the prefixes are tried. The limit counts
  // bytes, so "µ" uses two in UTF-8.
  if (name.empty() || name.size() > 32) return std::nullopt;
  const auto& units = catalogue().units;
  // A whole name wins over any reading as prefix and unit.
  if (const auto it = units.find(std::string(name)); it != units.end()) {
    return UnitDef{std::string(name), it->second.factor, it->second.offset, it->second.dimension};
  }
  return with_prefix(name);
}

// Does a full lookup, so prefixed names such as "km" count although no table lists them.
bool is_unit_name(std::string_view name) { return find_catalogue_unit(name).has_value(); }

}  // namespace kelvo::calculator::engine
