// How many keys a call derives, counted at the library call itself: this
// test binary is linked with --wrap=argon2id_hash_raw, so every derivation
// passes through the counter below on its way to libargon2.

#include <argon2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "archive_test_support.h"

namespace {
// Counts calls to the key derivation so the tests can check how many keys an export or import
// costs. The linker sends the program's calls to the __wrap_ function, which adds one to the
// shared counter and passes the call on to libargon2. The fixture runs a callable and takes the
// difference in the counter, and each test states the difference it expects: one for a thousand
// sealed values, none where no key is needed, and one for a derivation that fails.
std::atomic<int> derivations{0};
}  // namespace

// With --wrap the linker resolves this name to the library's own argon2id_hash_raw, so it needs no
// definition here.
extern "C" int __real_argon2id_hash_raw(const uint32_t t_cost, const uint32_t m_cost,
                                        const uint32_t parallelism, const void* pwd,
                                        const size_t pwdlen, const void* salt, const size_t saltlen,
                                        void* hash, const size_t hashlen);

// C linkage keeps the name unmangled, which is how the linker finds it. The parameters must match
// those in argon2.h, since the callers were compiled against that declaration.
extern "C" int __wrap_argon2id_hash_raw(const uint32_t t_cost, const uint32_t m_cost,
                                        const uint32_t parallelism, const void* pwd,
                                        const size_t pwdlen, const void* salt, const size_t saltlen,
                                        void* hash, const size_t hashlen) {
  // Counted before the call, so a derivation that returns an error counts too;
  // AFailedDerivationIsTriedOnce relies on this.
  ++derivations;
  return __real_argon2id_hash_raw(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash,
                                  hashlen);
}

namespace kelvo::profile_archive::testing {
namespace {

constexpr int kAccounts = 100;
constexpr int kCategories = 10;

// Ten categories of a hundred accounts, each account's token a sensitive path.
kelvo::Json thousand_secrets() {
  kelvo::Json categories = kelvo::Json::array();
  for (int c = 0; c < kCategories; ++c) {
    kelvo::Json document = kelvo::Json::object();
    kelvo::Json paths = kelvo::Json::array();
    for (int i = 0; i < kAccounts; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
      const std::string key = "a" + std::to_string(i);
      // The number runs on across the categories, so no two tokens are equal: category 0 holds t0
      // to t99, and category 9 ends with 9 * 100 + 99, t999.
      document[key] = {{"token", "t" + std::to_string(c * kAccounts + i)}};
#pragma GCC diagnostic pop
      // A dotted path into the document, such as "a7.token", marks the value to be sealed or
      // blanked.
      paths.push_back(key + ".token");
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    categories.push_back(category("c" + std::to_string(c) + ".json", document.dump(), paths));
#pragma GCC diagnostic pop
  }
  return categories;
}

class OneDerivationPerCall : public ::testing::Test {
 protected:
  // The derivations `call` made.
  template <typename Call>
  int derivations_of(Call&& call) {
    // A difference and not a reset, so derivations made earlier in the process do not matter.
    const int before = derivations.load();
    call();
    return derivations.load() - before;
  }

  TestApp app_;
  TempDir work_;
};

TEST_F(OneDerivationPerCall, ThousandSecretsOneKeyEachWay) {
  const auto archive = work_ / "secrets.kelvo";
  EXPECT_EQ(derivations_of([&] {
              app_.ok("export_profile", export_args(archive, thousand_secrets(), kManifest, "pw"));
            }),
            1);
  // Without the password the sealed values come back as written: each its own nonce.
  const kelvo::Json sealed = app_.ok("import_profile", {{"filePath", archive.string()}});
  // The first 30 characters are the 14 of "enc:aes256gcm:" and 16 of base64, which hold 12 bytes,
  // the usual length of a GCM nonce. A nonce used twice would merge two values in the set and
  // leave fewer than 1000.
  std::set<std::string> values;
  for (const auto& [name, text] : sealed["category_files"].items()) {
    const kelvo::Json document = kelvo::Json::parse(text.get<std::string>());
    for (const auto& [key, account] : document.items())
      values.insert(account["token"].get<std::string>().substr(0, 30));
  }
  EXPECT_EQ(values.size(), 1000u);

  kelvo::Json opened;
  EXPECT_EQ(
      derivations_of([&] {
        opened = app_.ok("import_profile", {{"filePath", archive.string()}, {"password", "pw"}});
      }),
      1);
  // The last account of the last category shows that the one key really opened the values.
  EXPECT_EQ(
      kelvo::Json::parse(opened["category_files"]["c9.json"].get<std::string>())["a99"]["token"],
      "t999");
}

TEST_F(OneDerivationPerCall, NoKeyWhereNoneIsNeeded) {
  const auto plain = work_ / "plain.kelvo";
  const auto sealed = work_ / "sealed.kelvo";
  const auto malformed = work_ / "malformed.kelvo";
  // No sensitive paths are listed, so this token is plain text and the password has nothing to
  // seal or open.
  const kelvo::Json no_secrets = kelvo::Json::array({category("s.json", R"({"token": "t"})")});
  EXPECT_EQ(derivations_of([&] {
              app_.ok("export_profile", export_args(plain, no_secrets, kManifest, "pw"));
              app_.ok("import_profile", {{"filePath", plain.string()}, {"password", "pw"}});
              // Without a password sensitive fields are blanked, never sealed.
              app_.ok("export_profile", export_args(sealed, thousand_secrets()));
            }),
            0);
  // Values the format refuses are refused before any key is derived.
  const kelvo::Json bad = kelvo::Json::array(
      {category("b.json", R"({"x": "enc:aes256gcm:not base64!", "y": "enc:aes256gcm:"})")});
  // Exported without a password or sensitive paths, so both strings reach the archive as they are:
  // one is not base64, the other has nothing after its prefix.
  app_.ok("export_profile", export_args(malformed, bad));
  EXPECT_EQ(
      derivations_of([&] {
        app_.refused("import_profile", {{"filePath", malformed.string()}, {"password", "pw"}});
      }),
      0);
}

// Five bytes are below libargon2's minimum of eight, so the library itself refuses the salt. A
// count of one shows that the export stops there and does not try again for each of the thousand
// secrets.
TEST_F(OneDerivationPerCall, AFailedDerivationIsTriedOnce) {
  const auto archive = work_ / "short-salt.kelvo";
  const std::string short_salt = R"({"encryptionSalt": "c2hvcnQ="})";  // "short": 5 bytes
  kelvo::Json error;
  EXPECT_EQ(derivations_of([&] {
              error = app_.refused("export_profile",
                                   export_args(archive, thousand_secrets(), short_salt, "pw"));
            }),
            1);
  EXPECT_EQ(error["developerDetail"], "Encryption error: Key derivation failed: salt is too short");
  EXPECT_FALSE(std::filesystem::exists(archive));
}

}  // namespace
}  // namespace kelvo::profile_archive::testing
