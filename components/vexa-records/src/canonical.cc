#include "vexa/records/canonical.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexa::records {
namespace {

using vexa::json::object;
using vexa::json::value;
using Member = boost::json::key_value_pair;

inline std::string_view key_of(const Member& m) { return {m.key().data(), m.key().size()}; }
inline std::string_view view_of(const vexa::json::string& s) { return {s.data(), s.size()}; }

// 2^53: every integer of smaller magnitude is a double, printed as its own digits.
constexpr std::int64_t kExactIntLimit = std::int64_t(1) << 53;

void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

// The longest number text: "-0.00000" plus 17 digits, or "-d.dddddddddddddddde-308".
constexpr std::size_t kMaxNumberText = 40;

// Writes the ECMAScript text of d at p and returns the end.
char* double_text(char* p, double d) {
  if (std::isnan(d)) return std::copy_n("NaN", 3, p);
  if (std::isinf(d)) return d < 0 ? std::copy_n("-Infinity", 9, p) : std::copy_n("Infinity", 8, p);
  if (d == 0) {
    *p = '0';
    return p + 1;
  }
  // Integers below 2^53 have no shorter decimal that reads back to them.
  if (d > -static_cast<double>(kExactIntLimit) && d < static_cast<double>(kExactIntLimit) &&
      d == std::trunc(d)) {
    return std::to_chars(p, p + 24, static_cast<std::int64_t>(d)).ptr;
  }
  if (d < 0) {
    *p++ = '-';
    d = -d;
  }
  // Shortest round-trip digits (nearest, ties to even) in the form "d.ddde+XX".
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* e = std::find(buf, res.ptr, 'e');
  char digits[24];
  int k = 0;
  for (const char* q = buf; q != e; ++q) {
    if (*q != '.') digits[k++] = *q;
  }
  while (k > 1 && digits[k - 1] == '0') --k;
  int exponent = 0;
  const char* ep = e + 1;
  if (*ep == '+') ++ep;
  std::from_chars(ep, res.ptr, exponent);
  const int n = exponent + 1;  // value = 0.d1d2...dk x 10^n

  if (k <= n && n <= 21) {
    p = std::copy_n(digits, k, p);
    p = std::fill_n(p, n - k, '0');
  } else if (0 < n && n <= 21) {
    p = std::copy_n(digits, n, p);
    *p++ = '.';
    p = std::copy_n(digits + n, k - n, p);
  } else if (-6 < n && n <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -n, '0');
    p = std::copy_n(digits, k, p);
  } else {
    *p++ = digits[0];
    if (k > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, k - 1, p);
    }
    *p++ = 'e';
    const int exp10 = n - 1;
    *p++ = exp10 < 0 ? '-' : '+';
    p = std::to_chars(p, p + 8, exp10 < 0 ? -exp10 : exp10).ptr;
  }
  return p;
}

void write_double_text(std::string& out, double d) {
  char buf[kMaxNumberText];
  out.append(buf, double_text(buf, d));
}

void write_number(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: {
      std::int64_t i = v.get_int64();
      if (i > -kExactIntLimit && i < kExactIntLimit) {
        append_int(out, i);
      } else {
        write_double_text(out, static_cast<double>(i));
      }
      return;
    }
    case boost::json::kind::uint64: {
      std::uint64_t u = v.get_uint64();
      if (u < static_cast<std::uint64_t>(kExactIntLimit)) {
        append_int(out, static_cast<std::int64_t>(u));
      } else {
        write_double_text(out, static_cast<double>(u));
      }
      return;
    }
    default:
      write_double_text(out, v.get_double());
  }
}

// Appends into a std::string whose size() serves as capacity: bytes are written through a
// raw pointer and the string is cut to the written length once at the end, so there is no
// capacity check per call into std::string and no zero-fill on growth.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out), len_(out.size()) {
    if (out_.capacity() > len_) grow_to(out_.capacity());
  }
  ~Writer() { out_.resize(len_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  char* reserve(std::size_t n) {
    if (len_ + n > out_.size()) grow_to(std::max(out_.size() * 2, len_ + n + 256));
    return out_.data() + len_;
  }
  void commit(char* end) { len_ = static_cast<std::size_t>(end - out_.data()); }
  void put(char c) {
    char* p = reserve(1);
    *p = c;
    len_ += 1;
  }
  void put(std::string_view s) {
    char* p = reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    len_ += s.size();
  }

 private:
  // Sets the string's size without filling the new bytes; only [0, len_) is meaningful.
  void grow_to(std::size_t size) {
    out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  std::string& out_;
  std::size_t len_;
};

// Whether a word holds a byte that needs an escape: below 0x20, '"' or '\'. Exact per word
// (a borrow may flag a byte above a flagged one, never a clean word).
inline bool word_dirty(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) |
          has_zero(w ^ (ones * '\\'))) != 0;
}

// A string shorter than 16 bytes without anything to escape, checked with two overlapping
// word loads (no byte loop, no reads outside the string).
inline bool short_clean(const char* s, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    return !word_dirty(a) && !word_dirty(b);
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    // Pad with spaces (clean) to a full word.
    return !word_dirty(a | 0x2020202000000000ULL) && !word_dirty(b | 0x2020202000000000ULL);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Copies n < 16 bytes with at most two overlapping word moves (no call, no byte loop).
inline void copy_short(char* dst, const char* src, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

#if defined(__SSE2__)
inline int dirty_mask(__m128i chunk) {
  const __m128i quote = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'));
  const __m128i limit = _mm_set1_epi8(0x1f);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, limit), limit);
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control));
}
#endif

// Writes one escaped character at p; returns the end.
inline char* put_escape(char* p, unsigned char c) {
  // The letter of the two-character escapes, 0 for those written as \u00XX.
  static constexpr auto kShort = [] {
    std::array<char, 0x60> t{};
    t['"'] = '"';
    t['\\'] = '\\';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    return t;
  }();
  static constexpr char kHex[] = "0123456789abcdef";
  p[0] = '\\';
  if (const char e = kShort[c]) {  // c is a control character, '"' or '\\' (all below 0x60)
    p[1] = e;
    return p + 2;
  }
  p[1] = 'u';
  p[2] = '0';
  p[3] = '0';
  p[4] = kHex[c >> 4];
  p[5] = kHex[c & 15];
  return p + 6;
}

// The quoted string with the canonical escape set; same bytes as json::write_json_string.
void put_string(Writer& w, std::string_view s) {
  const char* in = s.data();
  const std::size_t n = s.size();
  const char* const last = in + n;
  // Room for the clean case plus a 16-byte overrun of the block copy.
  char* p = w.reserve(n + 2 + 16);
  *p++ = '"';
  const char* verbatim = in;  // input from here on was copied without escapes
  if (n < 16 && short_clean(in, n)) {
    copy_short(p, in, n);
    p += n;
    *p++ = '"';
    w.commit(p);
    return;
  }
  while (in < last) {
#if defined(__SSE2__)
    if (last - in >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), chunk);
      const int mask = dirty_mask(chunk);
      if (mask == 0) {
        in += 16;
        p += 16;
        continue;
      }
      const int clean = __builtin_ctz(static_cast<unsigned>(mask));
      in += clean;
      p += clean;
    } else if (n >= 16) {
      // The tail: check the last 16 bytes of the string, ignoring those already written.
      const std::size_t rest = static_cast<std::size_t>(last - in);
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 16));
      const int mask = dirty_mask(chunk) >> (16 - rest);
      if (mask == 0 && last - 16 >= verbatim) {
        // Output and input line up over those 16 bytes: rewrite them in one store.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + rest - 16), chunk);
        p += rest;
        in = last;
        break;
      }
      const std::size_t clean = mask == 0 ? rest : static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      copy_short(p, in, clean);
      in += clean;
      p += clean;
      if (in == last) break;
    }
#endif
    const auto c = static_cast<unsigned char>(*in++);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *p++ = static_cast<char>(c);
      continue;
    }
    // An escape takes up to 6 bytes: keep room for it and the rest.
    w.commit(p);
    p = w.reserve(static_cast<std::size_t>(last - in) + 6 + 2 + 16);
    p = put_escape(p, c);
    verbatim = in;
  }
  *p++ = '"';
  w.commit(p);
}

// Two decimal digits per table entry.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Exactly eight digits of v < 10^8.
inline char* put_8_digits(char* p, std::uint32_t v) {
  const std::uint32_t hi = v / 10000, lo = v % 10000;
  std::memcpy(p, &kDigitPairs[2 * (hi / 100)], 2);
  std::memcpy(p + 2, &kDigitPairs[2 * (hi % 100)], 2);
  std::memcpy(p + 4, &kDigitPairs[2 * (lo / 100)], 2);
  std::memcpy(p + 6, &kDigitPairs[2 * (lo % 100)], 2);
  return p + 8;
}

// Millisecond times (13 digits) and counters dominate; split at 10^8 so the low part is
// written as fixed pairs.
void put_int(Writer& w, std::int64_t i) {
  char* p = w.reserve(24);
  std::uint64_t u = static_cast<std::uint64_t>(i);
  if (i < 0) {
    *p++ = '-';
    u = 0 - u;
  }
  if (u >= 100'000'000 && u < 10'000'000'000'000'000ULL) {
    const std::uint64_t high = u / 100'000'000;
    p = std::to_chars(p, p + 12, high).ptr;
    p = put_8_digits(p, static_cast<std::uint32_t>(u % 100'000'000));
  } else {
    p = std::to_chars(p, p + 24, u).ptr;
  }
  w.commit(p);
}

void put_number(Writer& w, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: {
      const std::int64_t i = v.get_int64();
      if (i > -kExactIntLimit && i < kExactIntLimit) return put_int(w, i);
      break;
    }
    case boost::json::kind::uint64:
      if (v.get_uint64() < static_cast<std::uint64_t>(kExactIntLimit)) {
        return put_int(w, static_cast<std::int64_t>(v.get_uint64()));
      }
      break;
    default: {
      const double d = v.get_double();
      if (d > -static_cast<double>(kExactIntLimit) && d < static_cast<double>(kExactIntLimit) &&
          d == std::trunc(d)) {
        return put_int(w, static_cast<std::int64_t>(d));  // -0.0 gives "0"
      }
    }
  }
  const double d = v.is_double()   ? v.get_double()
                   : v.is_int64() ? static_cast<double>(v.get_int64())
                                  : static_cast<double>(v.get_uint64());
  char* p = w.reserve(kMaxNumberText);
  w.commit(double_text(p, d));
}

// Sorting keys: the first 8 bytes of a key, remapped so that plain unsigned comparison gives
// UTF-16 order (lead bytes EE/EF, which start U+E000..U+FFFF, move above F0..FF, which start
// surrogate pairs), big-endian, zero-padded. Different prefixes order the keys correctly;
// equal prefixes fall back to dart_compare.
struct SortKey {
  std::uint64_t prefix;
  const Member* member;
};

// The first min(8, size) bytes of a key as a little-endian word, zero above, read with
// whole-word loads (byte stores followed by a word load would stall on store forwarding).
inline std::uint64_t load_prefix(std::string_view key) {
  const char* k = key.data();
  const std::size_t n = key.size();
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, k, 8);
    return w;
  }
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, k, 4);
    std::memcpy(&hi, k + n - 4, 4);  // overlaps lo for n < 8: the same bytes OR'd twice
    return lo | (static_cast<std::uint64_t>(hi) << ((n - 4) * 8));
  }
  if (n == 0) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(k[i])); };
  return byte(0) | (byte(n / 2) << (n / 2 * 8)) | (byte(n - 1) << ((n - 1) * 8));
}

inline std::uint64_t sort_prefix(std::string_view key) {
  std::uint64_t word = load_prefix(key);
  if (word & 0x8080808080808080ULL) {
    std::uint64_t mapped = 0;
    for (int i = 0; i < 8; ++i) {
      auto b = static_cast<unsigned>((word >> (8 * i)) & 0xFF);
      if (b == 0xEE || b == 0xEF) b += 0x10;
      else if (b >= 0xF0) b -= 2;
      mapped |= static_cast<std::uint64_t>(b) << (8 * i);
    }
    word = mapped;
  }
  return __builtin_bswap64(word);
}

inline bool key_less(const SortKey& a, const SortKey& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return dart_compare(key_of(*a.member), key_of(*b.member)) < 0;
}

void sort_keys(SortKey* first, SortKey* last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n <= 24) {
    // Insertion sort: fewest moves for the dozen keys a record has.
    for (std::size_t i = 1; i < n; ++i) {
      const SortKey k = first[i];
      std::size_t j = i;
      while (j > 0 && key_less(k, first[j - 1])) {
        first[j] = first[j - 1];
        --j;
      }
      first[j] = k;
    }
  } else {
    std::sort(first, last, key_less);
  }
}

// Small objects (nearly every record) sort their keys on the stack.
constexpr std::size_t kStackMembers = 32;

void put_container(Writer& w, const value& v);

// Scalars are written in place; only arrays and objects take the recursive call.
inline void put_value(Writer& w, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: put_string(w, view_of(v.get_string())); return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: put_number(w, v); return;
    case boost::json::kind::null: w.put("null"); return;
    case boost::json::kind::bool_: w.put(v.get_bool() ? std::string_view("true") : std::string_view("false")); return;
    default: put_container(w, v);
  }
}

template <typename Keep>
void put_object(Writer& w, const object& o, Keep keep) {
  const std::size_t n = o.size();
  std::array<SortKey, kStackMembers> local;
  std::vector<SortKey> heap;
  SortKey* keys = local.data();
  if (n > kStackMembers) {
    heap.resize(n);
    keys = heap.data();
  }
  std::size_t count = 0;
  for (const Member& m : o) {
    const std::string_view key = key_of(m);
    if (keep(key)) keys[count++] = SortKey{sort_prefix(key), &m};
  }
  sort_keys(keys, keys + count);
  w.put('{');
  for (std::size_t i = 0; i < count; ++i) {
    if (i) w.put(',');
    put_string(w, key_of(*keys[i].member));
    w.put(':');
    put_value(w, keys[i].member->value());
  }
  w.put('}');
}

constexpr auto kKeepAll = [](std::string_view) { return true; };

void put_container(Writer& w, const value& v) {
  if (v.is_object()) {
    put_object(w, v.get_object(), kKeepAll);
    return;
  }
  w.put('[');
  bool first = true;
  for (const value& item : v.get_array()) {
    if (!first) w.put(',');
    first = false;
    put_value(w, item);
  }
  w.put(']');
}

void hex_digest(const unsigned char* digest, unsigned int size, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.resize(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
}

const EVP_MD* sha256_md() {
  // Fetched once: implicit fetching on every call costs a provider lookup.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

std::string& scratch_buffer() {
  thread_local std::string buffer;
  buffer.clear();
  return buffer;
}

}  // namespace

int dart_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  const auto x = static_cast<unsigned char>(a[i]);
  const auto y = static_cast<unsigned char>(b[i]);
  // UTF-8 byte order is code point order. The two orders part only where a character
  // above U+FFFF (lead byte F0-F4, a surrogate pair in UTF-16) meets one of U+E000..U+FFFF
  // (lead byte EE or EF): by code units the pair is smaller. A difference inside a
  // character (continuation bytes under the same lead byte) never meets that case.
  const bool x_astral = x >= 0xF0, y_astral = y >= 0xF0;
  const bool x_high = x == 0xEE || x == 0xEF, y_high = y == 0xEE || y == 0xEF;
  if (x_astral && y_high) return -1;
  if (y_astral && x_high) return 1;
  return x < y ? -1 : 1;
}

void write_canonical_json(std::string& out, const value& v) {
  Writer w(out);
  put_value(w, v);
}

void write_canonical_json(std::string& out, const object& o) {
  Writer w(out);
  put_object(w, o, kKeepAll);
}

std::string write_canonical_json(const value& v) {
  std::string out;
  write_canonical_json(out, v);
  return out;
}

void write_canonical_members(std::string& out, const object& o,
                             std::span<const std::string_view> names, bool keep_listed) {
  Writer w(out);
  put_object(w, o, [&](std::string_view key) {
    const bool listed = std::find(names.begin(), names.end(), key) != names.end();
    return listed == keep_listed;
  });
}

void number_text(std::string& out, double d) { write_double_text(out, d); }

std::string number_text(double d) {
  std::string out;
  write_double_text(out, d);
  return out;
}

void dart_to_string(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: write_number(out, v); return;
    case boost::json::kind::string: out += view_of(v.get_string()); return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const value& item : v.get_array()) {
        if (!first) out += ", ";
        first = false;
        dart_to_string(out, item);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.get_object()) {
        if (!first) out += ", ";
        first = false;
        out += key_of(m);
        out += ": ";
        dart_to_string(out, m.value());
      }
      out.push_back('}');
      return;
    }
  }
}

std::string dart_to_string(const value& v) {
  std::string out;
  dart_to_string(out, v);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  // One digest context per thread, reset for every message (no allocation per hash).
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context context;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!context.ctx || EVP_DigestInit_ex2(context.ctx, sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.ctx, digest, &size) != 1) {
    // Only an exhausted allocator gets here; the one-shot call then reports it the same way.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, sha256_md(), nullptr);
  }
  std::string out;
  hex_digest(digest, size, out);
  return out;
}

std::string wire_hash(const object& data) {
  std::string& text = scratch_buffer();
  write_canonical_json(text, data);
  return sha256_hex(text);
}

std::string wire_hash(const value& data) {
  std::string& text = scratch_buffer();
  write_canonical_json(text, data);
  return sha256_hex(text);
}

std::size_t canonical_size(const object& data) {
  std::string& text = scratch_buffer();
  write_canonical_json(text, data);
  return text.size();
}


std::expected<value, vexa::json::ParseError> parse_json_text(std::string_view text) {
  return vexa::json::parse_json(text, {.lone_surrogates_as_replacement = true});
}

}  // namespace vexa::records
