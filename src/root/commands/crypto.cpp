// The local data key at work for the front end, never handed out: encrypt,
// decrypt, and whether the operating system keeps the key.

#include <string>

#include "command_sets.h"
#include "kelvo/base/json.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/crypto/cipher.h"

namespace kelvo::commands {

namespace {

namespace field_cipher = storage::crypto::cipher;

struct CryptoEncryptArgs {
  std::string plaintext;
};
KELVO_FIELDS(CryptoEncryptArgs, plaintext);

struct CryptoDecryptArgs {
  std::string value;
};
KELVO_FIELDS(CryptoDecryptArgs, value);

Expected<std::string, AppError> crypto_encrypt(const CryptoEncryptArgs& args,
                                               const platform::KeystoreState& keystore) {
  auto sealed = field_cipher::encrypt(args.plaintext, keystore.data_key().bytes());
  if (!sealed) return Unexpected(sealed.error().to_app_error());
  return std::move(*sealed);
}

Expected<std::string, AppError> crypto_decrypt(const CryptoDecryptArgs& args,
                                               const platform::KeystoreState& keystore) {
  auto opened = field_cipher::decrypt(args.value, keystore.data_key().bytes());
  if (!opened) return Unexpected(opened.error().to_app_error());
  return std::move(*opened);
}

kelvo::Json crypto_get_status(const platform::KeystoreState& keystore) {
  kelvo::Json reply = kelvo::Json::object();
  reply["status"] = keystore.is_os_backed() ? "active" : "fallback";
  reply["isOsBacked"] = keystore.is_os_backed();
  return reply;
}

}  // namespace

const ipc::CommandSet kCryptoCommands = {
    {"crypto_encrypt", ipc::Async, ipc::bind<&crypto_encrypt>},
    {"crypto_decrypt", ipc::Async, ipc::bind<&crypto_decrypt>},
    {"crypto_get_status", ipc::Async, ipc::bind<&crypto_get_status>},
};

}  // namespace kelvo::commands
