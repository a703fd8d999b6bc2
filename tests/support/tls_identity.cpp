/*
 * Makes a P-256 key and a certificate signed with that same key, and returns both as PEM text. The
 * OpenSSL objects sit in owning pointers and a failed check throws, so whatever was already made
 * is freed on the way out.
 */
#include "tls_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace kelvo::testing {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Copies the text out of the memory BIO, which is freed on return. The data has no terminating
// NUL, hence the explicit size.
template <class Write>
std::string pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()), "PEM encoding");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TlsIdentity make_self_signed_identity(const std::string& subject_alt_name) {
  // Gives the certificates made in one process different serial numbers: 1, 2 and so on.
  static long serial = 1;
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Certificate cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, which extensions need. Validity runs
  // from one hour ago, tolerating clocks that differ a little, to 24 hours ahead.
  check(cert && X509_set_version(cert.get(), 2) &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) &&
            X509_set_pubkey(cert.get(), key.get()),
        "fields");
  // The pointer belongs to the certificate and is not freed here. Using one name as subject and
  // issuer makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Kelvo test"), -1, -1, 0) &&
          X509_set_issuer_name(cert.get(), name),
      "name");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // CA:TRUE lets a client take the certificate itself as its trust root.
  const std::pair<int, std::string> extensions[] = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                    {NID_subject_alt_name, subject_alt_name}};
  for (const auto& [nid, value] : extensions) {
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext adds a copy, so the loop still owns and frees its own extension.
    check(extension && X509_add_ext(cert.get(), extension.get(), -1), "extension");
  }
  // Comes last because the signature covers the fields and extensions set above. X509_sign returns
  // the signature's size, or 0 on failure.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");
  return TlsIdentity{
      pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; }),
      pem([&](BIO* bio) {
        // With no cipher given, the key is written unencrypted.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
      }),
  };
}

}  // namespace kelvo::testing
