// The multi-lane page crypto, byte for byte against OpenSSL: every lane count, the page sizes the
// VFS uses and the edges of SHA-512's block and padding layout. Each lane's buffers are allocated
// at exactly their length, so a read or write past them shows under AddressSanitizer.
#include "wide_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vexa::store::wide {
namespace {

using Bytes = std::vector<unsigned char>;

// Takes one generator draw per byte and keeps its low 8 bits. The tests seed the generator with
// constants, so a failing case comes back with the same bytes on the next run.
Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

// Reference result for one lane. The plaintext length must be a multiple of 16, because padding is
// off and EVP_EncryptFinal_ex fails on a partial block.
Bytes openssl_cbc(const Bytes& key, const Bytes& iv, const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 16);
  int n = 0, fin = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()), 1);
  // Without this OpenSSL would append a padding block, turning 4000 bytes into 4016, and the
  // comparison with the equally long lane output would fail.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + fin));
  return out;
}

TEST(WideCrypto, CbcEncryptionMatchesOpenSsl) {
  if (!available()) GTEST_SKIP() << "no AVX-512/VAES on this CPU";
  std::mt19937_64 rng(7);
  // In place, out starts as a copy of plain and serves as both input and output, while plain keeps
  // the original text for the OpenSSL reference.
  for (bool in_place : {false, true}) {
    // Whole AES blocks only: 4000 bytes are 250 blocks and 4016 are 251, while 0 must leave the
    // output empty.
    for (size_t len : {0, 16, 4000, 4016}) {
      for (int lanes = 1; lanes <= kMaxLanes; ++lanes) {
        SCOPED_TRACE("lanes=" + std::to_string(lanes) + " len=" + std::to_string(len) +
                     (in_place ? " in place" : ""));
        // The lanes share one key but have their own text and IV, so output that lands in the
        // wrong lane shows up as a mismatch.
        const Bytes key = random_bytes(rng, 32);
        Aes256Key expanded;
        expand_aes256_key(key.data(), expanded);
        std::vector<Bytes> plain, ivs, out;
        for (int i = 0; i < lanes; ++i) {
          plain.push_back(random_bytes(rng, len));
          ivs.push_back(random_bytes(rng, 16));
        }
        out = in_place ? plain : std::vector<Bytes>(lanes, Bytes(len));
        const unsigned char* in_p[kMaxLanes];
        unsigned char* out_p[kMaxLanes];
        const unsigned char* iv_p[kMaxLanes];
        for (int i = 0; i < lanes; ++i) {
          in_p[i] = in_place ? out[i].data() : plain[i].data();
          out_p[i] = out[i].data();
          iv_p[i] = ivs[i].data();
        }
        aes256_cbc_encrypt(expanded, lanes, in_p, out_p, iv_p, len);
        for (int i = 0; i < lanes; ++i) EXPECT_EQ(out[i], openssl_cbc(key, ivs[i], plain[i])) << "lane " << i;
      }
    }
  }
}

TEST(WideCrypto, HmacSha512MatchesOpenSsl) {
  if (!available()) GTEST_SKIP() << "no AVX-512/VAES on this CPU";
  std::mt19937_64 rng(11);
  // Head lengths around one block, the padding's spill into a second block, and the page sizes.
  const size_t head_lengths[] = {0, 1, 111, 112, 127, 128, 129, 4000, 4016, 4032};
  // The lengths cover the ways HMAC treats a key against SHA-512's 128-byte block: 32 and 0 are
  // zero-filled up to a block, 128 fits exactly, and 200 is first hashed down to 64 bytes.
  for (size_t key_len : {32, 0, 128, 200}) {
    const Bytes key = random_bytes(rng, key_len);
    HmacSha512Key prepared;
    prepare_hmac_sha512_key(key.data(), key.size(), prepared);
    for (size_t head_len : head_lengths) {
      // The MAC covers head followed directly by tail. A 4-byte tail moves the edges: head 111
      // alone still fits its block with the 0x80 byte and the 16-byte length (111 + 1 + 16 = 128),
      // but with the tail it is 115 and spills over. With head 127 the tail itself straddles two
      // blocks.
      for (size_t tail_len : {0, 4}) {
        for (int lanes = 1; lanes <= kMaxLanes; ++lanes) {
          SCOPED_TRACE("key=" + std::to_string(key_len) + " head=" + std::to_string(head_len) +
                       " tail=" + std::to_string(tail_len) + " lanes=" + std::to_string(lanes));
          std::vector<Bytes> heads, tails, macs(lanes, Bytes(64));
          const unsigned char* head_p[kMaxLanes];
          const unsigned char* tail_p[kMaxLanes];
          unsigned char* mac_p[kMaxLanes];
          for (int i = 0; i < lanes; ++i) {
            heads.push_back(random_bytes(rng, head_len));
            tails.push_back(random_bytes(rng, tail_len));
          }
          for (int i = 0; i < lanes; ++i) {
            head_p[i] = heads[i].data();
            tail_p[i] = tails[i].data();
            mac_p[i] = macs[i].data();
          }
          hmac_sha512(prepared, lanes, head_p, head_len, tail_p, tail_len, mac_p);
          for (int i = 0; i < lanes; ++i) {
            // OpenSSL gets head and tail joined in one buffer, so the check also proves that the
            // split between them does not change the MAC.
            Bytes message = heads[i];
            message.insert(message.end(), tails[i].begin(), tails[i].end());
            // OpenSSL refuses a null data pointer even for no bytes.
            const unsigned char none = 0;
            Bytes expected(64);
            unsigned int n = 0;
            ASSERT_NE(HMAC(EVP_sha512(), key.empty() ? &none : key.data(), static_cast<int>(key.size()),
                           message.empty() ? &none : message.data(), message.size(), expected.data(), &n),
                      nullptr);
            // A non-fatal check, so one wrong lane does not hide the results of the others.
            EXPECT_EQ(macs[i], expected) << "lane " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexa::store::wide
