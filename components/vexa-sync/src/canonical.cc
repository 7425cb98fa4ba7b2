/*
 * Turns JSON values into one fixed text, so that equal data gives equal bytes and therefore an
 * equal SHA-256. Object members are sorted by UTF-16 code unit order, numbers are spelled by value
 * whatever their stored kind, and nothing is written between tokens but the JSON punctuation. The
 * hash and size functions build that text in a buffer kept per thread. A separate writer produces
 * a looser display form, and the parser entry point repairs unpaired surrogate escapes before the
 * text is parsed.
 */
#include "vexa/sync/canonical.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vexa::sync {
namespace {

using vexa::json::object;
using vexa::json::value;
using Member = boost::json::key_value_pair;

inline std::string_view key_of(const Member& m) { return {m.key().data(), m.key().size()}; }
inline std::string_view view_of(const vexa::json::string& s) { return {s.data(), s.size()}; }

// 2^53: every integer of smaller magnitude is a double, printed as its own digits.
constexpr std::int64_t kExactIntLimit = std::int64_t(1) << 53;

// The longest int64 text is 20 characters with its sign, so the buffer cannot run out.
void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

// Lays out the shortest digits that read back to the same double, as plain decimals for moderate
// exponents and in "e" form outside them. Any change to the spelling changes the hashes made from
// it.
void write_double_text(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Negative zero compares equal to 0, so it loses its sign here.
  if (d == 0) {
    out.push_back('0');
    return;
  }
  // Integers below 2^53 have no shorter decimal that reads back to them.
  if (d > -static_cast<double>(kExactIntLimit) && d < static_cast<double>(kExactIntLimit) &&
      d == std::trunc(d)) {
    append_int(out, static_cast<std::int64_t>(d));
    return;
  }
  if (d < 0) {
    out.push_back('-');
    d = -d;
  }
  // Shortest round-trip digits (nearest, ties to even) in the form "d.ddde+XX".
  char buf[40];
  // 1234.5 gives "1.2345e+03": digits 12345, k = 5, exponent 3 and n = 4, which puts the point
  // after the fourth digit.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* e = std::find(buf, res.ptr, 'e');
  char digits[24];
  int k = 0;
  for (const char* p = buf; p != e; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  while (k > 1 && digits[k - 1] == '0') --k;
  int exponent = 0;
  const char* ep = e + 1;
  // `from_chars` does not accept a leading plus sign.
  if (*ep == '+') ++ep;
  std::from_chars(ep, res.ptr, exponent);
  const int n = exponent + 1;  // value = 0.d1d2...dk x 10^n

  // Whole numbers are padded with zeros up to 21 digits: 1e20 has k = 1 and n = 21 and is written
  // out in full, while 1e21 has n = 22 and becomes "1e+21".
  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    // 0.000001 has n = -5, so five zeros follow the point; 1e-7 has n = -6 and falls through to
    // "1e-7".
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    const int exp10 = n - 1;
    out.push_back(exp10 < 0 ? '-' : '+');
    append_int(out, exp10 < 0 ? -exp10 : exp10);
  }
}

// An int64 5, a uint64 5 and a double 5.0 are all written "5". Only the three number kinds may be
// passed, because the default branch reads a double.
void write_number(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: {
      std::int64_t i = v.get_int64();
      if (i > -kExactIntLimit && i < kExactIntLimit) {
        append_int(out, i);
      } else {
        // Larger integers are rounded as a double would be, so both kinds still agree:
        // 9007199254740993 is written 9007199254740992.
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

// Small objects (nearly every record) sort their member pointers on the stack.
constexpr std::size_t kStackMembers = 32;

struct KeyLess {
  bool operator()(const Member* a, const Member* b) const {
    return dart_compare(key_of(*a), key_of(*b)) < 0;
  }
};

// Keys within an object are unique, so no two compare equal and the unstable `std::sort` gives the
// same order as the insertion sort.
void sort_members(const Member** first, const Member** last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n <= 16) {
    // Insertion sort: fewest comparisons for the handful of keys a record has.
    for (std::size_t i = 1; i < n; ++i) {
      const Member* m = first[i];
      std::size_t j = i;
      while (j > 0 && KeyLess{}(m, first[j - 1])) {
        first[j] = first[j - 1];
        --j;
      }
      first[j] = m;
    }
  } else {
    std::sort(first, last, KeyLess{});
  }
}

// Sorts pointers to the members that `keep` accepts, leaving the object itself untouched. The
// array is sized for all members because the number kept is not known beforehand.
template <typename Keep>
void write_object(std::string& out, const object& o, Keep keep) {
  const std::size_t n = o.size();
  std::array<const Member*, kStackMembers> local;
  std::vector<const Member*> heap;
  const Member** members = local.data();
  if (n > kStackMembers) {
    heap.resize(n);
    members = heap.data();
  }
  std::size_t count = 0;
  for (const Member& m : o) {
    if (keep(key_of(m))) members[count++] = &m;
  }
  sort_members(members, members + count);
  out.push_back('{');
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back(',');
    write_json_string(out, key_of(*members[i]));
    out.push_back(':');
    // Nested objects go through the overload that keeps everything, so `keep` filters the top
    // level only.
    write_canonical_json(out, members[i]->value());
  }
  out.push_back('}');
}

void hex_digest(const unsigned char* digest, unsigned int size, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.resize(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
}

// The fetched digest is held for the life of the process; the built-in one serves if the fetch
// gave null.
const EVP_MD* sha256_md() {
  // Fetched once: implicit fetching on every call costs a provider lookup.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

// Keeps its capacity between calls to save allocations. A second call on the same thread clears
// the text of the first, so a caller must finish with the reference before anything else asks for
// the buffer.
std::string& scratch_buffer() {
  thread_local std::string buffer;
  buffer.clear();
  return buffer;
}

// Reads four hex digits at `at`. On failure `v` may hold a partial value, so it is meaningful only
// after true.
bool hex4(std::string_view t, std::size_t at, unsigned& v) {
  if (at + 4 > t.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = t[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * 16 + d;
  }
  return true;
}

}  // namespace

// Orders two UTF-8 strings as their UTF-16 code units would order, without converting them.
int dart_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    // The words are only tested for equality, so the machine's byte order does not matter; the
    // byte loop then finds the exact position.
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  // One string is a prefix of the other: "a" sorts before "ab".
  if (i == n) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  const auto x = static_cast<unsigned char>(a[i]);
  const auto y = static_cast<unsigned char>(b[i]);
  // UTF-8 byte order is code point order. The two orders part only where a character
  // above U+FFFF (lead byte F0-F4, a surrogate pair in UTF-16) meets one of U+E000..U+FFFF
  // (lead byte EE or EF): by code units the pair is smaller. A difference inside a
  // character (continuation bytes under the same lead byte) never meets that case.
  const bool x_astral = x >= 0xF0, y_astral = y >= 0xF0;
  const bool x_high = x == 0xEE || x == 0xEF, y_high = y == 0xEE || y == 0xEF;
  // U+1F600 starts with F0 and U+FF01 with EF, so bytes would put the first one later; in UTF-16
  // it starts with D83D, which is below FF01.
  if (x_astral && y_high) return -1;
  if (y_astral && x_high) return 1;
  return x < y ? -1 : 1;
}

void write_canonical_json(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: write_number(out, v); return;
    case boost::json::kind::string: write_json_string(out, view_of(v.get_string())); return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      // Array order is part of the data and is kept, unlike member order.
      for (const value& item : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical_json(out, item);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: write_canonical_json(out, v.get_object()); return;
  }
}

void write_canonical_json(std::string& out, const object& o) {
  write_object(out, o, [](std::string_view) { return true; });
}

std::string write_canonical_json(const value& v) {
  std::string out;
  write_canonical_json(out, v);
  return out;
}

// With `names` holding "a", the object {"a":1,"b":2} gives {"a":1} when `keep_listed` is true and
// {"b":2} when it is false. A listed name the object lacks adds nothing.
void write_canonical_members(std::string& out, const object& o,
                             std::span<const std::string_view> names, bool keep_listed) {
  write_object(out, o, [&](std::string_view key) {
    bool listed = std::find(names.begin(), names.end(), key) != names.end();
    return listed == keep_listed;
  });
}

void number_text(std::string& out, double d) { write_double_text(out, d); }

std::string number_text(double d) {
  std::string out;
  write_double_text(out, d);
  return out;
}

// Display text, not JSON: strings are neither quoted nor escaped and members keep their stored
// order, as in {b: 1, a: [x, y]}. Different values can therefore share one text.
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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, sha256_md(), nullptr);
  std::string out;
  hex_digest(digest, size, out);
  return out;
}

// {"b":1,"a":2} and {"a":2,"b":1} hash alike, since both are written as {"a":2,"b":1} first.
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

// Counts UTF-8 bytes of the canonical text, which is built in full to measure it.
std::size_t canonical_size(const object& data) {
  std::string& text = scratch_buffer();
  write_canonical_json(text, data);
  return text.size();
}

// "a" followed by U+1F600 counts three units from five bytes. The input must be well-formed UTF-8,
// as bytes are only classified.
std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++units;  // every character's first byte
    if (c >= 0xF0) ++units;           // a character above U+FFFF takes a second unit
  }
  return units;
}

std::expected<value, vexa::json::ParseError> parse_json_text(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return vexa::json::parse_json(text);
  std::string rewritten;
  std::size_t copied = 0;  // text[0, copied) is already in `rewritten`
  bool rewriting = false;
  auto replace = [&](std::size_t at) {
    if (!rewriting) {
      rewritten.reserve(text.size());
      rewriting = true;
    }
    // Copies the untouched stretch before the escape, then moves past its six characters; the
    // replacement is equally long.
    rewritten.append(text.data() + copied, at - copied);
    rewritten += "\\uFFFD";
    copied = at + 6;
  };
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    unsigned unit = 0;
    if (i + 1 < text.size() && text[i + 1] == 'u' && hex4(text, i + 2, unit)) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i);
        i += 6;
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        // The length test comes first, so that reading the second escape stays within the text.
        if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
            hex4(text, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i);
          i += 6;
        }
        continue;
      }
      i += 6;
      continue;
    }
    i += 2;  // a backslash takes the next character with it
  }
  if (!rewriting) return vexa::json::parse_json(text);
  rewritten.append(text.data() + copied, text.size() - copied);
  return vexa::json::parse_json(rewritten);
}

}  // namespace vexa::sync
