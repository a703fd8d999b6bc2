# The recovery phrase's word list, generated from the BIP-39 English list that
# python3-mnemonic ships, refused unless it is the published list.
set(KELVO_BIP39_ENGLISH_LIST "/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt"
  CACHE FILEPATH "The BIP-39 English word list (python3-mnemonic)")
set(_bip39_published_sha256 "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda")
if(NOT EXISTS "${KELVO_BIP39_ENGLISH_LIST}")
  message(FATAL_ERROR "BIP-39 English list not found at ${KELVO_BIP39_ENGLISH_LIST}: install python3-mnemonic (scripts/setup)")
endif()
file(SHA256 "${KELVO_BIP39_ENGLISH_LIST}" _bip39_sha256)
if(NOT _bip39_sha256 STREQUAL _bip39_published_sha256)
  message(FATAL_ERROR "${KELVO_BIP39_ENGLISH_LIST} is not the published BIP-39 English list (SHA-256 ${_bip39_sha256})")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KELVO_BIP39_ENGLISH_LIST}")
file(STRINGS "${KELVO_BIP39_ENGLISH_LIST}" _bip39_words)
list(LENGTH _bip39_words _bip39_count)
if(NOT _bip39_count EQUAL 2048)
  message(FATAL_ERROR "the BIP-39 English list has ${_bip39_count} words, not 2048")
endif()
set(_bip39_body "")
foreach(word IN LISTS _bip39_words)
  string(APPEND _bip39_body "    \"${word}\",\n")
endforeach()
set(KELVO_BIP39_ENGLISH_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/bip39_english.cpp")
file(CONFIGURE OUTPUT "${KELVO_BIP39_ENGLISH_SOURCE}" CONTENT
"// Generated from the BIP-39 English list; do not edit.
#include \"crypto/bip39_english.h\"

namespace kelvo::storage::crypto::mnemonic {

const std::array<std::string_view, 2048> kEnglishWords = {
@_bip39_body@};

}  // namespace kelvo::storage::crypto::mnemonic
" @ONLY)
