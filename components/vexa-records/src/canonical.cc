#include "vexa/records/canonical.h"

#include "vexa/base/unicode.h"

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
  std::size_t size() const { return len_; }
  const char* data() const { return out_.data(); }
  void truncate(std::size_t len) { len_ = len; }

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

// A double as put_number writes a double value.
void put_double(Writer& w, double d) {
  if (d > -static_cast<double>(kExactIntLimit) && d < static_cast<double>(kExactIntLimit) && d == std::trunc(d)) {
    return put_int(w, static_cast<std::int64_t>(d));
  }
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

// Insertion sort for the dozen keys a record has (fewest moves), std::sort for more.
template <class T, class Less>
void sort_members(T* first, T* last, Less less) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n > 24) {
    std::sort(first, last, less);
    return;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const T k = first[i];
    std::size_t j = i;
    while (j > 0 && less(k, first[j - 1])) {
      first[j] = first[j - 1];
      --j;
    }
    first[j] = k;
  }
}

void sort_keys(SortKey* first, SortKey* last) { sort_members(first, last, key_less); }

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

// Reads JSON text and writes its canonical text in the same pass, without building a value:
// member values are written in text order, then each object's members are put in key order
// by moving their finished texts. It reads the text the row store writes (compact or not);
// whatever it does not read itself (\u escapes, escaped keys, repeated keys, deep nesting) or
// that is not valid JSON makes it give up, and the caller reads the text as a value instead.
class TextCanonicaliser {
 public:
  TextCanonicaliser(std::string_view text, Writer& w) : p_(text.data()), end_(text.data() + text.size()), w_(w) {}

  bool object_document() {
    skip_space();
    if (p_ == end_ || *p_ != '{') return false;
    if (!read_value(0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  struct MemberText {
    std::uint64_t prefix;
    std::string_view key;
    std::size_t begin;  // the value's canonical text in the writer, [begin, end)
    std::size_t end;
  };

  static constexpr int kMaxNesting = 64;  // well inside the reader's limit

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    w_.put(word);
    return true;
  }

  // One UTF-8 character at p_ (lead byte >= 0x80), as the JSON reader accepts it.
  bool utf8_char() {
    std::size_t bad = 0;
    const std::size_t len = base::utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0, bad);
    p_ += len;
    return len != 0;
  }

  // The string at p_ (after its opening quote): its raw content and whether it holds escapes
  // (only the two-character ones are read here).
  bool scan_string(std::string_view& raw, bool& escaped) {
    const char* const begin = p_;
    escaped = false;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (word_dirty(w) || (w & 0x8080808080808080ULL) != 0) break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (end_ - p_ < 2) return false;
        switch (p_[1]) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          default: return false;  // \u escapes (and invalid ones) are left to the reader
        }
        escaped = true;
        p_ += 2;
      } else if (c < 0x20) {
        return false;
      } else if (c >= 0x80) {
        if (!utf8_char()) return false;
      } else {
        ++p_;
      }
    }
  }

  void put_escaped(std::string_view raw) {
    decoded_.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '\\') {
        switch (raw[++i]) {
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          default: c = raw[i];  // '"', '\\' or '/'
        }
      }
      decoded_.push_back(c);
    }
    put_string(w_, decoded_);
  }

  bool read_number() {
    const char* const begin = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      const char* digits = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* digits = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == digits) return false;
    }
    const std::size_t length = static_cast<std::size_t>(p_ - begin);
    const bool negative = *begin == '-';
    if (integral && length - negative <= 15) {
      // Below 10^15: the integer is its own double.
      std::int64_t v = 0;
      for (const char* q = begin + negative; q != p_; ++q) v = v * 10 + (*q - '0');
      put_int(w_, negative ? -v : v);
      return true;
    }
    // Every number becomes its nearest double; the reader reads these correctly rounded too
    // (integers exactly, then rounded as the canonical text rounds them) and refuses the
    // ones out of a double's range.
    double d = 0;
    const auto [ptr, ec] = std::from_chars(begin, p_, d);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) return false;
    put_double(w_, d);
    return true;
  }

  bool read_value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return read_object(depth + 1);
      case '[': return read_array(depth + 1);
      case '"': {
        ++p_;
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(raw, escaped)) return false;
        if (escaped) {
          put_escaped(raw);
        } else {
          // Nothing in it needs an escape: the canonical text is the bytes, quoted.
          char* out = w_.reserve(raw.size() + 2);
          out[0] = '"';
          std::memcpy(out + 1, raw.data(), raw.size());
          out[raw.size() + 1] = '"';
          w_.commit(out + raw.size() + 2);
        }
        return true;
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return read_number();
    }
  }

  bool read_array(int depth) {
    if (depth > kMaxNesting) return false;
    ++p_;
    w_.put('[');
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      w_.put(']');
      return true;
    }
    for (;;) {
      skip_space();
      if (!read_value(depth)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        w_.put(']');
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      w_.put(',');
    }
  }

  bool read_object(int depth) {
    if (depth > kMaxNesting) return false;
    ++p_;
    const std::size_t first = members_.size();
    const std::size_t start = w_.size();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      w_.put("{}");
      return true;
    }
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      std::string_view key;
      bool escaped = false;
      if (!scan_string(key, escaped) || escaped) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      const std::size_t begin = w_.size();
      if (!read_value(depth)) return false;
      members_.push_back(MemberText{sort_prefix(key), key, begin, w_.size()});
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
    // The values stand in text order from `start`: move them aside and write the members back
    // in key order.
    MemberText* const m = members_.data() + first;
    const std::size_t n = members_.size() - first;
    const auto less = [](const MemberText& a, const MemberText& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return dart_compare(a.key, b.key) < 0;
    };
    sort_members(m, m + n, less);
    for (std::size_t i = 1; i < n; ++i) {
      if (m[i].key == m[i - 1].key) return false;  // a repeated key: the reader keeps the last
    }
    const std::size_t saved = moved_.size();
    moved_.append(w_.data() + start, w_.size() - start);
    w_.truncate(start);
    w_.put('{');
    for (std::size_t i = 0; i < n; ++i) {
      if (i) w_.put(',');
      const std::size_t length = m[i].end - m[i].begin;
      char* out = w_.reserve(m[i].key.size() + length + 3);
      *out++ = '"';
      std::memcpy(out, m[i].key.data(), m[i].key.size());
      out += m[i].key.size();
      *out++ = '"';
      *out++ = ':';
      std::memcpy(out, moved_.data() + saved + (m[i].begin - start), length);
      w_.commit(out + length);
    }
    w_.put('}');
    moved_.resize(saved);
    members_.resize(first);
    return true;
  }

  const char* p_;
  const char* const end_;
  Writer& w_;
  std::vector<MemberText> members_;
  std::string moved_;
  std::string decoded_;
};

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

bool write_canonical_object_text(std::string& out, std::string_view json_text) {
  const std::size_t before = out.size();
  bool read = false;
  {
    Writer w(out);
    read = TextCanonicaliser(json_text, w).object_document();
    if (!read) w.truncate(before);
  }
  return read;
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
