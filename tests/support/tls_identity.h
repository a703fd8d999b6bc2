#pragma once
// A throw-away self-signed certificate and its key, made at run time so no
// private key is ever checked in.

#include <string>

namespace kelvo::testing {

struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

// `subject_alt_name` in OpenSSL's notation: "IP:127.0.0.1", "DNS:example.test".
TlsIdentity make_self_signed_identity(const std::string& subject_alt_name);

}  // namespace kelvo::testing
