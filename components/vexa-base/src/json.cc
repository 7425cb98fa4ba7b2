#include "vexa/base/json.h"

#include "vexa/base/unicode.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace vexa::json {
namespace {

// Builds values from basic_parser events the way Boost's own parser does: each finished value
// waits on a value_stack, and an array or object is made once, at its end, from the values (and
// keys) above it, at its exact size. Growing each container member by member spent more time in
// allocation and rehashing than in reading the text. An object made this way keeps the last
// value of a repeated key at the first occurrence's position.
//
// With reject_duplicate_keys each open object also keeps the set of keys it has had. A repeated
// key fails the parse only once its value is complete, so that an error inside that value is
// the one reported.
class Builder {
 public:
  static constexpr std::size_t max_object_size = object::max_size();
  static constexpr std::size_t max_array_size = array::max_size();
  static constexpr std::size_t max_key_size = string::max_size();
  static constexpr std::size_t max_string_size = string::max_size();

  Builder(ParseOptions options, unsigned char* scratch, std::size_t scratch_size)
      : strict_(options.reject_duplicate_keys), values_({}, scratch, scratch_size) {
    // The values returned live in the default memory resource, as any other value does.
    values_.reset();
  }

  value take_result() { return values_.release(); }
  const std::string& failure() const { return failure_; }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_array_begin(boost::system::error_code&) {
    if (strict_) open_frame(false);
    return true;
  }
  bool on_array_end(std::size_t n, boost::system::error_code& ec) {
    values_.push_array(n);
    if (strict_) frames_.pop_back();
    return completed(ec);
  }
  bool on_object_begin(boost::system::error_code&) {
    if (strict_) open_frame(true);
    return true;
  }
  bool on_object_end(std::size_t n, boost::system::error_code& ec) {
    values_.push_object(n);
    if (strict_) {
      frames_.pop_back();
      --objects_open_;
    }
    return completed(ec);
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    values_.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    values_.push_string(s);
    return completed(ec);
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    values_.push_chars(s);
    if (strict_) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    values_.push_key(s);
    if (strict_) {
      key_.append(s.data(), s.size());
      Frame& top = frames_.back();
      if (!seen_[top.keys].emplace(key_, nullptr).second) {
        duplicate_ = key_;
        duplicate_depth_ = frames_.size();
      }
      key_.clear();
    }
    return true;
  }

  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code& ec) {
    number_.clear();
    values_.push_int64(i);
    return completed(ec);
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code& ec) {
    number_.clear();
    values_.push_uint64(u);
    return completed(ec);
  }
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
    // Boost's own conversion is off by one unit in the last place for some 16-17 digit
    // literals; the standard library's is correctly rounded.
    std::string_view literal(s.data(), s.size());
    if (!number_.empty()) {
      number_.append(s.data(), s.size());
      literal = number_;
    }
    double d = 0;
    const char* first = literal.data();
    const char* last = first + literal.size();
    auto [ptr, err] = std::from_chars(first, last, d);
    if (err != std::errc() || ptr != last || !std::isfinite(d)) {
      failure_ = "number out of range: ";
      failure_ += literal;
      ec = boost::json::error::exception;
      return false;
    }
    number_.clear();
    values_.push_double(d);
    return completed(ec);
  }
  bool on_bool(bool b, boost::system::error_code& ec) {
    values_.push_bool(b);
    return completed(ec);
  }
  bool on_null(boost::system::error_code& ec) {
    values_.push_null();
    return completed(ec);
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  struct Frame {
    std::size_t keys;  // index in seen_ of this object's keys; unused for an array
  };

  void open_frame(bool is_object) {
    Frame frame{0};
    if (is_object) {
      // One key set per open object, kept from one object to the next at the same depth.
      frame.keys = objects_open_++;
      if (frame.keys == seen_.size()) seen_.emplace_back();
      else seen_[frame.keys].clear();
    }
    frames_.push_back(frame);
  }

  // A value is complete inside the innermost open container (or is the document).
  bool completed(boost::system::error_code& ec) {
    if (!strict_) return true;
    if (duplicate_depth_ != 0 && frames_.size() == duplicate_depth_) {
      failure_ = "duplicate key: " + duplicate_;
      ec = boost::json::error::exception;
      return false;
    }
    return true;
  }

  bool strict_;
  boost::json::value_stack values_;
  std::string number_;
  std::string failure_;
  // Only with reject_duplicate_keys:
  std::vector<Frame> frames_;
  std::vector<object> seen_;
  std::size_t objects_open_ = 0;
  std::string key_;
  std::string duplicate_;  // the repeated key whose value is being read
  std::size_t duplicate_depth_ = 0;  // frames_.size() when it was read; 0: none
};

bool hex4(std::string_view t, std::size_t at, unsigned& v) {
  if (at + 4 > t.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = t[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * 16 + d;
  }
  return true;
}

// The text with every lone surrogate escape inside a string rewritten to \uFFFD; empty when
// there is none (the text is then read as it is).
std::string replace_lone_surrogates(std::string_view text) {
  std::string rewritten;
  if (text.find("\\u") == std::string_view::npos) return rewritten;
  std::size_t copied = 0;  // text[0, copied) is already in `rewritten`
  auto replace = [&](std::size_t at) {
    if (rewritten.empty()) rewritten.reserve(text.size());
    rewritten.append(text.data() + copied, at - copied);
    rewritten += "\\uFFFD";
    copied = at + 6;
  };
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string || c == '"') {
      if (c == '"') in_string = !in_string;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    unsigned unit = 0;
    if (i + 1 < text.size() && text[i + 1] == 'u' && hex4(text, i + 2, unit)) {
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(text, i + 8, low) &&
            low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;  // a pair
          continue;
        }
        replace(i);
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i);
      }
      i += 6;
      continue;
    }
    i += 2;  // a backslash takes the next character with it
  }
  if (!rewritten.empty()) rewritten.append(text.data() + copied, text.size() - copied);
  return rewritten;
}

}  // namespace

std::expected<value, ParseError> parse_json(std::string_view text, ParseOptions options) {
  std::string rewritten;
  if (options.lone_surrogates_as_replacement) {
    rewritten = replace_lone_surrogates(text);
    if (!rewritten.empty()) text = rewritten;
  }
  boost::json::parse_options po;
  po.max_depth = kMaxDepth;
  // The first values wait here rather than in an allocation; a larger document grows past it.
  alignas(value) unsigned char scratch[4096];
  boost::json::basic_parser<Builder> parser(po, options, scratch, sizeof scratch);
  boost::system::error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used != text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    std::string message = parser.handler().failure();
    if (message.empty()) message = ec.message();
    return std::unexpected(ParseError{std::move(message)});
  }
  return parser.handler().take_result();
}

ShortestDecimal shortest_decimal(double d) {
  ShortestDecimal out;
  out.negative = std::signbit(d);
  if (d == 0) {
    out.digits = "0";
    out.point = 1;
    return out;
  }
  // Scientific form of the shortest round-trip representation: "d.ddde[+-]xx".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  out.point = exponent + 1;
  return out;
}

namespace {

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  ShortestDecimal s = shortest_decimal(d);
  const int k = static_cast<int>(s.digits.size());
  const int n = s.point;
  if (s.negative) out.push_back('-');
  if (k <= n && n <= 16) {
    out += s.digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 16) {
    out.append(s.digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(s.digits, static_cast<std::size_t>(n));
  } else if (-5 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += s.digits;
  } else {
    out.push_back(s.digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(s.digits, 1);
    }
    out.push_back('e');
    out += std::to_string(n - 1);
  }
}

template <typename Int>
void write_integer(std::string& out, Int i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

}  // namespace

namespace {

// True when one of the eight bytes of w needs a look: below 0x20, '"', '\\' or a byte of a
// multi-byte character (checked for UTF-8). May also answer true for a clean word (a borrow can
// spill into the next byte), never false for one that needs work; the caller then looks at the
// bytes one by one.
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | (w & highs)) != 0;
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // A long text is most of what is written (a synced row with a note of many MiB): room for it and
  // a little more at once, so that the output does not double past it and hold twice its length.
  constexpr std::size_t kLongText = 64 * 1024;
  if (s.size() >= kLongText) out.reserve(out.size() + s.size() + s.size() / 64 + 4096);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    const std::size_t stop = std::min(n, i + 8);
    while (i < stop) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        std::size_t bad = 0;
        if (const std::size_t len = base::utf8_sequence_length(s, i, bad); len != 0) {
          i += len;  // may step past `stop`: the next round starts there
          continue;
        }
        out.append(s.data() + run, i - run);
        out += "\xEF\xBF\xBD";
        i += bad;
        run = i;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out.append(s.data() + run, i - run);
      run = ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
      }
    }
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void write_json_to(std::string& out, const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: write_integer(out, v.get_int64()); return;
    case boost::json::kind::uint64: write_integer(out, v.get_uint64()); return;
    case boost::json::kind::double_: write_double(out, v.get_double()); return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      write_json_string(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const value& item : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_to(out, item);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: write_json_to(out, v.get_object()); return;
  }
}

void write_json_to(std::string& out, const object& o) {
  out.push_back('{');
  bool first = true;
  for (const auto& member : o) {
    if (!first) out.push_back(',');
    first = false;
    write_json_string(out, std::string_view(member.key().data(), member.key().size()));
    out.push_back(':');
    write_json_to(out, member.value());
  }
  out.push_back('}');
}

std::string write_json(const value& v) {
  std::string out;
  write_json_to(out, v);
  return out;
}

}  // namespace vexa::json
