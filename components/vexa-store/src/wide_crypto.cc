// Multi-lane AES-256-CBC and HMAC-SHA512. The wide kernels are compiled for AVX-512 and VAES
// through per-function target attributes only, so this file (and the program) still loads and runs
// on CPUs without them; available() decides at run time whether the kernels may be called.
#include "wide_crypto.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
// GCC 12's AVX-512 headers seed unused result lanes with a self-initialised variable, which its own
// uninitialised-use warnings then flag wherever those intrinsics are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <cpuid.h>
#include <immintrin.h>
#pragma GCC diagnostic pop
#define VEXA_WIDE_X86 1
#define VEXA_WIDE_TARGET __attribute__((target("avx512f,avx512bw,vaes,aes")))
#define VEXA_WIDE_INLINE VEXA_WIDE_TARGET __attribute__((always_inline)) inline
#endif

namespace vexa::store::wide {
namespace {

// SHA-512 round constants and initial state (FIPS 180-4).
constexpr std::uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr std::uint64_t kSha512Init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                          0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                          0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr size_t kBlock = 128;       // SHA-512 block
constexpr size_t kDigest = 64;       // SHA-512 output
constexpr size_t kLengthField = 16;  // the big-endian bit count closing the padding

// --- Portable SHA-512 (key preparation only: two blocks per key, speed does not matter) ---------

std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

std::uint64_t load_be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void store_be64(unsigned char* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

void sha512_compress_scalar(std::uint64_t state[8], const unsigned char block[kBlock]) {
  std::uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = load_be64(block + 8 * t);
  for (int t = 16; t < 80; ++t) {
    const std::uint64_t s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const std::uint64_t s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 80; ++t) {
    const std::uint64_t t1 =
        h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + kSha512K[t] + w[t];
    const std::uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void sha512_scalar(const unsigned char* data, size_t len, unsigned char digest[kDigest]) {
  std::uint64_t state[8];
  std::memcpy(state, kSha512Init, sizeof state);
  size_t done = 0;
  for (; len - done >= kBlock; done += kBlock) sha512_compress_scalar(state, data + done);
  unsigned char last[2 * kBlock] = {};
  const size_t rest = len - done;
  if (rest > 0) std::memcpy(last, data + done, rest);
  last[rest] = 0x80;
  const size_t tail_blocks = rest + 1 + kLengthField <= kBlock ? 1 : 2;
  store_be64(last + tail_blocks * kBlock - 8, std::uint64_t(len) * 8);
  for (size_t i = 0; i < tail_blocks; ++i) sha512_compress_scalar(state, last + i * kBlock);
  for (int i = 0; i < 8; ++i) store_be64(digest + 8 * i, state[i]);
}

// One lane's block `o / kBlock` of head || tail || SHA-512 padding, for the blocks that are not a
// plain 128-byte slice of head or of tail. `bit_len` counts the key block hashed before the message.
void stage_block(unsigned char* dst, const unsigned char* head, size_t head_len, const unsigned char* tail,
                 size_t tail_len, size_t o, bool last, std::uint64_t bit_len) {
  std::memset(dst, 0, kBlock);
  const size_t total = head_len + tail_len;
  if (o < head_len) std::memcpy(dst, head + o, std::min(kBlock, head_len - o));
  const size_t from = std::max(o, head_len);
  const size_t to = std::min(o + kBlock, total);
  if (from < to) std::memcpy(dst + (from - o), tail + (from - head_len), to - from);
  if (total >= o && total < o + kBlock) dst[total - o] = 0x80;
  if (last) store_be64(dst + kBlock - 8, bit_len);
}

#if VEXA_WIDE_X86

// --- AES-256 ------------------------------------------------------------------------------------

#define VEXA_AES_TARGET __attribute__((target("aes")))

// Round key 2k from keys 2k-2 and 2k-1: each word is the previous word xor the word eight back,
// the first taking RotWord/SubWord/Rcon of key 2k-1's last word (`assist`).
VEXA_AES_TARGET __m128i next_even_key(__m128i two_back, __m128i assist) {
  two_back = _mm_xor_si128(two_back, _mm_slli_si128(two_back, 4));
  two_back = _mm_xor_si128(two_back, _mm_slli_si128(two_back, 8));
  return _mm_xor_si128(two_back, _mm_shuffle_epi32(assist, 0xff));
}

// Round key 2k+1: as above, with SubWord only (no rotation, no Rcon) of key 2k's last word.
VEXA_AES_TARGET __m128i next_odd_key(__m128i two_back, __m128i latest) {
  two_back = _mm_xor_si128(two_back, _mm_slli_si128(two_back, 4));
  two_back = _mm_xor_si128(two_back, _mm_slli_si128(two_back, 8));
  return _mm_xor_si128(two_back, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(latest, 0), 0xaa));
}

// Round keys r and r + 1 (r even; only r for the last one). The round constant is an immediate.
template <int kRcon>
VEXA_AES_TARGET void next_round_keys(__m128i& even, __m128i& odd, Aes256Key& out, int r) {
  even = next_even_key(even, _mm_aeskeygenassist_si128(odd, kRcon));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.round_keys[r]), even);
  if (r + 1 < 15) {
    odd = next_odd_key(odd, even);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.round_keys[r + 1]), odd);
  }
}

VEXA_AES_TARGET void expand_key(const unsigned char key[32], Aes256Key& out) {
  __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.round_keys[0]), even);
  _mm_store_si128(reinterpret_cast<__m128i*>(out.round_keys[1]), odd);
  next_round_keys<0x01>(even, odd, out, 2);
  next_round_keys<0x02>(even, odd, out, 4);
  next_round_keys<0x04>(even, odd, out, 6);
  next_round_keys<0x08>(even, odd, out, 8);
  next_round_keys<0x10>(even, odd, out, 10);
  next_round_keys<0x20>(even, odd, out, 12);
  next_round_keys<0x40>(even, odd, out, 14);
}

// Loads block `off` of four lanes into the four 128-bit slots of one register.
VEXA_WIDE_INLINE __m512i load4(const unsigned char* const p[4], size_t off) {
  __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + off)));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + off)), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + off)), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + off)), 3);
}

// Stores the first `count` (0..4) slots of `v` to block `off` of those lanes.
VEXA_WIDE_INLINE void store4(unsigned char* const p[4], size_t off, __m512i v, int count) {
  if (count > 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(p[0] + off), _mm512_extracti32x4_epi32(v, 0));
  if (count > 1) _mm_storeu_si128(reinterpret_cast<__m128i*>(p[1] + off), _mm512_extracti32x4_epi32(v, 1));
  if (count > 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(p[2] + off), _mm512_extracti32x4_epi32(v, 2));
  if (count > 3) _mm_storeu_si128(reinterpret_cast<__m128i*>(p[3] + off), _mm512_extracti32x4_epi32(v, 3));
}

// Each CBC chain waits ~14 AES latencies per block; two registers (eight lanes) keep two chains in
// flight so the AES units are not idle while one waits.
template <bool kTwoRegisters>
VEXA_WIDE_TARGET void cbc_lanes(const Aes256Key& key, int lanes, const unsigned char* const src[kMaxLanes],
                                unsigned char* const dst[kMaxLanes], const unsigned char* const iv[kMaxLanes],
                                size_t len) {
  __m512i rk[15];
  for (int r = 0; r < 15; ++r)
    rk[r] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(key.round_keys[r])));
  __m512i a = load4(iv, 0);
  __m512i b = kTwoRegisters ? load4(iv + 4, 0) : a;
  for (size_t off = 0; off < len; off += 16) {
    // The plaintext's whitening is off the chain; only one xor joins it to the previous ciphertext.
    a = _mm512_xor_si512(a, _mm512_xor_si512(load4(src, off), rk[0]));
    if (kTwoRegisters) b = _mm512_xor_si512(b, _mm512_xor_si512(load4(src + 4, off), rk[0]));
    for (int r = 1; r < 14; ++r) {
      a = _mm512_aesenc_epi128(a, rk[r]);
      if (kTwoRegisters) b = _mm512_aesenc_epi128(b, rk[r]);
    }
    a = _mm512_aesenclast_epi128(a, rk[14]);
    store4(dst, off, a, std::min(lanes, 4));
    if (kTwoRegisters) {
      b = _mm512_aesenclast_epi128(b, rk[14]);
      store4(dst + 4, off, b, lanes - 4);
    }
  }
}

// --- SHA-512, eight lanes: each register holds the same 64-bit word of every lane --------------

#define VEXA_WIDE_OP VEXA_WIDE_TARGET __attribute__((always_inline)) static inline

// The operations on a register of eight 64-bit words, one word per lane.
struct EightLanes {
  using V = __m512i;
  VEXA_WIDE_OP V add(V a, V b) { return _mm512_add_epi64(a, b); }
  template <int kImm>
  VEXA_WIDE_OP V logic(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, kImm); }
  template <int kBits>
  VEXA_WIDE_OP V ror(V a) { return _mm512_ror_epi64(a, kBits); }
  template <int kBits>
  VEXA_WIDE_OP V shr(V a) { return _mm512_srli_epi64(a, kBits); }
  VEXA_WIDE_OP V splat(std::uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  VEXA_WIDE_OP V load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  VEXA_WIDE_OP void store(unsigned char* p, V v) { _mm512_storeu_si512(p, v); }
  VEXA_WIDE_OP V bswap(V v) {
    return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                                                        10, 9, 8)));
  }
  // Rows become columns: afterwards r[k] holds word k of each of the eight rows.
  VEXA_WIDE_OP void transpose(V r[8]) {
    V t[8], u[8];
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm512_unpacklo_epi64(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm512_unpackhi_epi64(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
      u[4 * i + 0] = _mm512_shuffle_i64x2(t[4 * i + 0], t[4 * i + 2], 0x88);
      u[4 * i + 1] = _mm512_shuffle_i64x2(t[4 * i + 0], t[4 * i + 2], 0xdd);
      u[4 * i + 2] = _mm512_shuffle_i64x2(t[4 * i + 1], t[4 * i + 3], 0x88);
      u[4 * i + 3] = _mm512_shuffle_i64x2(t[4 * i + 1], t[4 * i + 3], 0xdd);
    }
    r[0] = _mm512_shuffle_i64x2(u[0], u[4], 0x88);
    r[4] = _mm512_shuffle_i64x2(u[0], u[4], 0xdd);
    r[2] = _mm512_shuffle_i64x2(u[1], u[5], 0x88);
    r[6] = _mm512_shuffle_i64x2(u[1], u[5], 0xdd);
    r[1] = _mm512_shuffle_i64x2(u[2], u[6], 0x88);
    r[5] = _mm512_shuffle_i64x2(u[2], u[6], 0xdd);
    r[3] = _mm512_shuffle_i64x2(u[3], u[7], 0x88);
    r[7] = _mm512_shuffle_i64x2(u[3], u[7], 0xdd);
  }
};

using L = EightLanes;
using V = L::V;

constexpr int kXor3 = 0x96;    // a ^ b ^ c
constexpr int kChoose = 0xca;  // a ? b : c, bit by bit
constexpr int kMajority = 0xe8;

template <int kR1, int kR2, int kR3>
VEXA_WIDE_INLINE V rotations(V x) {
  return L::logic<kXor3>(L::ror<kR1>(x), L::ror<kR2>(x), L::ror<kR3>(x));
}

VEXA_WIDE_INLINE void sha512_round(V& a, V& b, V& c, V& d, V& e, V& f, V& g, V& h, V wk) {
  // The sums that do not wait for e are formed first, so the path from e to the next e is four
  // operations: rotate, xor, add, add.
  const V hk = L::add(h, wk);
  const V dhk = L::add(d, hk);
  const V x = L::add(rotations<14, 18, 41>(e), L::logic<kChoose>(e, f, g));
  const V t2 = L::add(rotations<28, 34, 39>(a), L::logic<kMajority>(a, b, c));
  d = L::add(dhk, x);
  h = L::add(L::add(hk, x), t2);
}

// The next schedule word in place of w[i] (= W[t-16]), from W[t-15], W[t-7] and W[t-2].
VEXA_WIDE_INLINE void sha512_schedule(V w[16], int i) {
  const V w15 = w[(i + 1) & 15];
  const V w2 = w[(i + 14) & 15];
  const V s0 = L::logic<kXor3>(L::ror<1>(w15), L::ror<8>(w15), L::shr<7>(w15));
  const V s1 = L::logic<kXor3>(L::ror<19>(w2), L::ror<61>(w2), L::shr<6>(w2));
  w[i] = L::add(L::add(w[i], s0), L::add(w[(i + 9) & 15], s1));
}

// Sixteen rounds, one pass over the schedule's ring of words, with the working variables' roles
// rotated instead of moved. Fully unrolled so the ring and the state stay in registers.
VEXA_WIDE_INLINE void sha512_sixteen_rounds(V s[8], V w[16], int t, bool schedule) {
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) {
    if (schedule) sha512_schedule(w, j);
    const V wk = L::add(w[j], L::splat(kSha512K[t + j]));
    // Round j's a..h are s[-j], s[1 - j], ... (mod 8).
    sha512_round(s[(8 - j) & 7], s[(9 - j) & 7], s[(10 - j) & 7], s[(11 - j) & 7], s[(12 - j) & 7],
                 s[(13 - j) & 7], s[(14 - j) & 7], s[(15 - j) & 7], wk);
  }
}

VEXA_WIDE_INLINE void sha512_compress(V state[8], V w[16]) {
  V s[8];
  for (int k = 0; k < 8; ++k) s[k] = state[k];
  sha512_sixteen_rounds(s, w, 0, false);
  for (int t = 16; t < 80; t += 16) sha512_sixteen_rounds(s, w, t, true);
  for (int k = 0; k < 8; ++k) state[k] = L::add(state[k], s[k]);
}

// One 128-byte block per lane, each from its own address.
VEXA_WIDE_INLINE void sha512_block(V state[8], const unsigned char* const p[kMaxLanes]) {
  V w[16];
  for (int i = 0; i < 8; ++i) {
    w[i] = L::load(p[i]);
    w[8 + i] = L::load(p[i] + 64);
  }
  L::transpose(w);
  L::transpose(w + 8);
  for (int k = 0; k < 16; ++k) w[k] = L::bswap(w[k]);
  sha512_compress(state, w);
}

VEXA_WIDE_TARGET void hmac_lanes(const HmacSha512Key& key, int lanes, const unsigned char* const head[],
                                 size_t head_len, const unsigned char* const tail[], size_t tail_len,
                                 unsigned char* const mac[]) {
  const size_t total = head_len + tail_len;
  const size_t blocks = (total + 1 + kLengthField + kBlock - 1) / kBlock;
  const std::uint64_t bit_len = (std::uint64_t(kBlock) + total) * 8;  // the ipad block came first

  V state[8];
  for (int k = 0; k < 8; ++k) state[k] = L::splat(key.inner[k]);
  // Lanes past `lanes` hash lane 0's blocks; their digests are never stored.
  alignas(64) unsigned char staged[kMaxLanes][kBlock];
  const unsigned char* p[kMaxLanes];
  for (size_t b = 0; b < blocks; ++b) {
    const size_t o = b * kBlock;
    for (int i = 0; i < kMaxLanes; ++i) {
      const int lane = i < lanes ? i : 0;
      if (o + kBlock <= head_len) {
        p[i] = head[lane] + o;
      } else if (o >= head_len && o + kBlock <= total) {
        p[i] = tail[lane] + (o - head_len);
      } else if (i < lanes) {
        stage_block(staged[i], head[i], head_len, tail[i], tail_len, o, b + 1 == blocks, bit_len);
        p[i] = staged[i];
      } else {
        p[i] = staged[0];
      }
    }
    sha512_block(state, p);
  }

  // Outer hash: one block of the inner digest and fixed padding. The digest's words are already
  // spread one word per register, as the block's first eight schedule words.
  V w[16];
  for (int k = 0; k < 8; ++k) w[k] = state[k];
  w[8] = L::splat(0x8000000000000000ull);
  for (int k = 9; k < 15; ++k) w[k] = L::splat(0);
  w[15] = L::splat((kBlock + kDigest) * 8);
  for (int k = 0; k < 8; ++k) state[k] = L::splat(key.outer[k]);
  sha512_compress(state, w);

  L::transpose(state);
  for (int i = 0; i < lanes; ++i) L::store(mac[i], L::bswap(state[i]));
}

#endif  // VEXA_WIDE_X86

}  // namespace

#if VEXA_WIDE_X86

bool available() {
  static const bool supported = [] {
    __builtin_cpu_init();
    // Both compilers' checks of AVX-512 include the system's saving of the wide registers; not
    // every compiler knows "vaes" by name, so that one bit is read from CPUID leaf 7 itself.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool vaes = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9)) != 0;
    return vaes && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("aes");
  }();
  return supported;
}

void expand_aes256_key(const unsigned char key[32], Aes256Key& out) { expand_key(key, out); }

void aes256_cbc_encrypt(const Aes256Key& key, int lanes, const unsigned char* const in[],
                        unsigned char* const out[], const unsigned char* const iv[], size_t len) {
  if (len == 0 || lanes < 1) return;
  lanes = std::min(lanes, kMaxLanes);
  // Lanes past `lanes` repeat lane 0's input; their results are never stored.
  const unsigned char* src[kMaxLanes];
  unsigned char* dst[kMaxLanes];
  const unsigned char* ivs[kMaxLanes];
  for (int i = 0; i < kMaxLanes; ++i) {
    const int from = i < lanes ? i : 0;
    src[i] = in[from];
    dst[i] = out[from];
    ivs[i] = iv[from];
  }
  if (lanes > 4)
    cbc_lanes<true>(key, lanes, src, dst, ivs, len);
  else
    cbc_lanes<false>(key, lanes, src, dst, ivs, len);
}

void hmac_sha512(const HmacSha512Key& key, int lanes, const unsigned char* const head[], size_t head_len,
                 const unsigned char* const tail[], size_t tail_len, unsigned char* const mac[]) {
  if (lanes < 1) return;
  hmac_lanes(key, std::min(lanes, kMaxLanes), head, head_len, tail, tail_len, mac);
}

#else

bool available() { return false; }
void expand_aes256_key(const unsigned char*, Aes256Key&) {}
void aes256_cbc_encrypt(const Aes256Key&, int, const unsigned char* const[], unsigned char* const[],
                        const unsigned char* const[], size_t) {}
void hmac_sha512(const HmacSha512Key&, int, const unsigned char* const[], size_t, const unsigned char* const[],
                 size_t, unsigned char* const[]) {}

#endif  // VEXA_WIDE_X86

void prepare_hmac_sha512_key(const unsigned char* key, size_t key_len, HmacSha512Key& out) {
  unsigned char block[kBlock] = {};
  if (key_len > kBlock)
    sha512_scalar(key, key_len, block);
  else if (key_len > 0)
    std::memcpy(block, key, key_len);
  unsigned char pad[kBlock];
  std::memcpy(out.inner, kSha512Init, sizeof out.inner);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  sha512_compress_scalar(out.inner, pad);
  std::memcpy(out.outer, kSha512Init, sizeof out.outer);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  sha512_compress_scalar(out.outer, pad);
}

}  // namespace vexa::store::wide
