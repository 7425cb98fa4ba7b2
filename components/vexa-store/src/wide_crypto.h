// Multi-lane page crypto: AES-256-CBC encryption and HMAC-SHA512 over up to kMaxLanes independent
// messages at once, for encrypting a batch of pages in one pass.
//
// CBC encryption and SHA-512 are serial within a message, so one message cannot use a wide vector
// unit; several same-length messages can, one lane each. The kernels use AVX-512 and VAES, which
// not every CPU has: callers check available() and otherwise fall back to their scalar (OpenSSL)
// path. Nothing here keeps state between calls, so any thread may call any function.
//
// Lanes are distinct messages: lane i's output may be its own input (in place), but must not
// overlap another lane's input or output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::store::wide {

inline constexpr int kMaxLanes = 8;

// Whether this CPU runs the wide code (AVX-512F, AVX-512BW, VAES, AES-NI); checked once.
bool available();

struct Aes256Key {
  alignas(64) unsigned char round_keys[15][16];
};

// Only call when available().
void expand_aes256_key(const unsigned char key[32], Aes256Key& out);

// AES-256-CBC encryption without padding of `lanes` (1..kMaxLanes) independent messages of `len`
// bytes each (a multiple of 16, may be 0); in[i] and out[i] may be the same buffer (in place);
// iv[i] is lane i's 16-byte IV. Only call when available().
void aes256_cbc_encrypt(const Aes256Key& key, int lanes, const unsigned char* const in[],
                        unsigned char* const out[], const unsigned char* const iv[], size_t len);

struct HmacSha512Key {
  std::uint64_t inner[8];
  std::uint64_t outer[8];
};

// The SHA-512 states after the key's ipad and opad blocks (key_len <= 128; a longer key is first
// hashed, as HMAC defines). Portable: works on every CPU.
void prepare_hmac_sha512_key(const unsigned char* key, size_t key_len, HmacSha512Key& out);

// HMAC-SHA512 of head[i][0, head_len) || tail[i][0, tail_len) for `lanes` (1..kMaxLanes)
// messages, 64 bytes into mac[i]. Reads no byte outside those ranges. Only call when available().
void hmac_sha512(const HmacSha512Key& key, int lanes, const unsigned char* const head[], size_t head_len,
                 const unsigned char* const tail[], size_t tail_len, unsigned char* const mac[]);

}  // namespace vexa::store::wide
