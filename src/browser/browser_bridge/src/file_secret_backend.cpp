#include <system_error>

#include "kelvo/base/base64.h"
#include "kelvo/platform/key_store_file.h"
#include "secret_backends.h"

namespace kelvo::browser_bridge {

namespace {

std::string slot_of_account(std::string_view account) {
  return base64url_encode({reinterpret_cast<const std::uint8_t*>(account.data()), account.size()});
}

}  // namespace

FileSecretBackend::FileSecretBackend(std::filesystem::path directory)
    : store_(std::make_unique<platform::FileKeyStore>(std::move(directory))) {}

FileSecretBackend::~FileSecretBackend() = default;

Expected<std::optional<std::string>, std::string> FileSecretBackend::read(
    std::string_view account) const {
  auto read = store_->read_slot(slot_of_account(account));
  if (!read) return Unexpected(read.error().message());
  if (!*read) return std::optional<std::string>();
  const auto bytes = (*read)->bytes();
  return std::optional<std::string>(std::string(bytes.begin(), bytes.end()));
}

Expected<void, std::string> FileSecretBackend::write(std::string_view account,
                                                     std::string_view secret) const {
  auto written =
      store_->write_slot(slot_of_account(account),
                         {reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()});
  if (!written) return Unexpected(written.error().message());
  return {};
}

Expected<void, std::string> FileSecretBackend::remove(std::string_view account) const {
  auto removed = store_->delete_slot(slot_of_account(account));
  if (!removed) return Unexpected(removed.error().message());
  return {};
}

Expected<std::vector<std::string>, std::string> FileSecretBackend::accounts() const {
  std::vector<std::string> out;
  std::error_code error;
  std::filesystem::directory_iterator entries(store_->directory(), error);
  if (error == std::errc::no_such_file_or_directory) return out;
  if (error) return Unexpected(error.message());
  for (const auto& entry : entries) {
    // Temporary siblings of an interrupted write are not of the slot form.
    auto decoded = base64url_decode(entry.path().filename().native());
    if (decoded && entry.is_regular_file(error)) out.emplace_back(decoded->begin(), decoded->end());
  }
  return out;
}

}  // namespace kelvo::browser_bridge
