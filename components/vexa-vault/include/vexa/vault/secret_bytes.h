// Buffers for keys and secret values that are overwritten with zeros when they are released.
//
// `WipingAllocator` cleanses every block it hands back (the whole allocated capacity, with
// OPENSSL_cleanse so the compiler cannot drop the store), so a `SecretBytes` that grows, shrinks
// or dies never leaves a copy of its content behind in freed memory. `SecretKey` is a fixed
// 32-byte key that wipes itself on destruction and is never copied implicitly.
//
// Caveat: a `SecretString` shorter than the small-string buffer (15 characters) lives inside the
// object; it is wiped by `wipe()` or by the destructor of `SecretString` only when heap storage is
// used. Every secret text this system keeps (64-character key text, tokens) is longer than that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexa::vault {

// OPENSSL_cleanse over `size` bytes at `data`.
void wipe(void* data, std::size_t size) noexcept;

template <class T, std::size_t N>
void wipe(std::span<T, N> bytes) noexcept {
  wipe(bytes.data(), bytes.size_bytes());
}

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Overwrites a secret string's characters (in place, whatever its storage) and empties it.
inline void wipe(SecretString& text) noexcept {
  wipe(text.data(), text.size());
  text.clear();
}

inline constexpr std::size_t kKeySize = 32;

// A 32-byte key. Copies are explicit (`copy()`), moves wipe the source.
class SecretKey {
 public:
  SecretKey() noexcept = default;
  explicit SecretKey(std::span<const std::uint8_t, kKeySize> bytes) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  ~SecretKey();

  // 32 fresh bytes from the random source.
  static SecretKey random();
  SecretKey copy() const noexcept { return SecretKey(bytes()); }

  std::span<const std::uint8_t, kKeySize> bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t, kKeySize> mutable_bytes() noexcept { return bytes_; }
  void clear() noexcept { wipe(std::span(bytes_)); }

  friend bool operator==(const SecretKey& a, const SecretKey& b) noexcept;

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

// Fills `out` from the operating system's random source (through OpenSSL). A failing random
// source ends the process: a repeated nonce or a guessable key would be worse than stopping.
void random_bytes(std::span<std::uint8_t> out) noexcept;

}  // namespace vexa::vault
