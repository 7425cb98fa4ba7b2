/*
 * Wipes memory, draws random bytes, and moves and compares keys, with moved-from and destroyed
 * `SecretKey` objects zeroed through `wipe`.
 */
#include "vexa/vault/secret_bytes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vexa::vault {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void random_bytes(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int length, so larger requests go in pieces of at most INT_MAX.
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      std::fputs("vexa: the random source failed\n", stderr);
      std::abort();
    }
    done += chunk;
  }
}

SecretKey::SecretKey(std::span<const std::uint8_t, kKeySize> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.clear(); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this check a self-move would clear the key.
  if (this != &other) {
    bytes_ = other.bytes_;
    other.clear();
  }
  return *this;
}

SecretKey::~SecretKey() { clear(); }

SecretKey SecretKey::random() {
  SecretKey key;
  random_bytes(key.bytes_);
  return key;
}

bool operator==(const SecretKey& a, const SecretKey& b) noexcept {
  // Compares in time that does not depend on where the keys differ, unlike memcmp.
  return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), kKeySize) == 0;
}

}  // namespace vexa::vault
