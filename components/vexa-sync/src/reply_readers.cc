/*
 * Reads server replies, including those a strict JSON parse refuses because of a few bad rows.
 * read_rows_reply tries the whole text first; if that fails, object_members and array_elements
 * find where values begin and end, and the list's elements are parsed one at a time. Elements that
 * still fail are reduced to their row key by key_of_unreadable where possible. The other functions
 * turn parsed values into row keys, wire rows and millisecond times.
 */
#include "vexa/sync/reply_readers.h"

#include "vexa/base/json_access.h"
#include "vexa/base/time.h"

namespace vexa::sync {

std::optional<std::int64_t> json_as_i64(const json::value* value) { return base::json_whole_i64(value); }

std::optional<records::RowKey> parse_row_key(const json::value& value) {
  auto kind = base::json_text(base::json_member(value, "kind"));
  auto id = base::json_text(base::json_member(value, "id"));
  if (!value.is_object() || !kind || !id) return std::nullopt;
  return records::RowKey{std::string(*kind), std::string(*id)};
}

std::optional<std::size_t> kind_index(std::string_view kind) {
  for (std::size_t i = 0; i < records::KNOWN_KINDS.size(); ++i) {
    if (records::KNOWN_KINDS[i] == kind) return i;
  }
  return std::nullopt;
}

// Elements that are not valid wire rows are dropped without a trace, so the result may be shorter
// than the input and positions need not match.
std::vector<records::WireRow> parse_wire_rows(const json::array& rows) {
  std::vector<records::WireRow> out;
  out.reserve(rows.size());
  for (const json::value& v : rows) {
    if (auto row = records::parse_wire_row(v)) out.push_back(std::move(*row));
  }
  return out;
}

std::vector<records::WireRow> parse_wire_rows(json::array&& rows) {
  std::vector<records::WireRow> out;
  out.reserve(rows.size());
  for (json::value& v : rows) {
    if (auto row = records::parse_wire_row(std::move(v))) out.push_back(std::move(*row));
  }
  rows.clear();
  return out;
}

namespace {

// Raw scanning of JSON text, for a reply that does not read as a whole: only where values begin
// and end is found; nothing is decoded, so no depth, escape or number inside a value can stop it.
constexpr std::size_t kNone = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// One past the closing quote of the string whose opening quote is t[i].
std::size_t string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    // The character after a backslash is skipped, so an escaped quote does not end the string. In
    // the six characters "a\"b" the quote at index 3 is passed over and the result is 6.
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return kNone;
}

// One past the end of the value that begins at t[i]: a string, an object or array whose brackets
// pair up, or a bare token up to the next delimiter.
std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return kNone;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] != '{' && t[i] != '[') {
    std::size_t j = i;
    while (j < t.size() && !is_space(t[j]) && std::string_view(",:]}[{\"").find(t[j]) == kNone) ++j;
    // An empty token means a value is missing, as between two commas, and is an error. Bare tokens
    // are not checked further here; the later parse judges them.
    return j == i ? kNone : j;
  }
  // Holds the closing brackets still expected, innermost last. A string in place of recursion
  // means deep nesting cannot exhaust the call stack. For "[{]" it holds "]}" when "]" arrives,
  // which does not match the last one, so the scan fails.
  std::string closers;
  for (std::size_t j = i; j < t.size(); ++j) {
    const char c = t[j];
    if (c == '"') {
      j = string_end(t, j);
      if (j == kNone) return kNone;
      // string_end gives the place after the closing quote; stepping back one makes the loop's own
      // increment land there.
      --j;
    } else if (c == '{' || c == '[') {
      closers.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (closers.empty() || closers.back() != c) return kNone;
      closers.pop_back();
      if (closers.empty()) return j + 1;
    }
  }
  return kNone;
}

struct RawMember {
  std::string_view key;    // as written, quotes and escapes included
  std::size_t begin = 0;   // the value's place in the object's text
  std::size_t end = 0;
};

// The members of the object that is the whole of `t` (white space around it allowed).
std::optional<std::vector<RawMember>> object_members(std::string_view t) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::vector<RawMember> out;
  i = skip_space(t, i + 1);
  if (i < t.size() && t[i] == '}') return skip_space(t, i + 1) == t.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    // Reached again after a comma, so a trailing comma before the closing brace fails here for
    // want of a key.
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    const std::size_t key_end = string_end(t, i);
    if (key_end == kNone) return std::nullopt;
    RawMember m{t.substr(i, key_end - i)};
    i = skip_space(t, key_end);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    m.begin = skip_space(t, i + 1);
    m.end = value_end(t, m.begin);
    if (m.end == kNone) return std::nullopt;
    out.push_back(m);
    i = skip_space(t, m.end);
    if (i < t.size() && t[i] == ',') {
      i = skip_space(t, i + 1);
      continue;
    }
    if (i < t.size() && t[i] == '}') return skip_space(t, i + 1) == t.size() ? std::optional(out) : std::nullopt;
    return std::nullopt;
  }
}

// The elements of the array that is the whole of `t`, as texts.
std::optional<std::vector<std::string_view>> array_elements(std::string_view t) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '[') return std::nullopt;
  std::vector<std::string_view> out;
  i = skip_space(t, i + 1);
  if (i < t.size() && t[i] == ']') return skip_space(t, i + 1) == t.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    // After a trailing comma this meets the closing bracket, finds an empty token and fails the
    // whole array.
    const std::size_t end = value_end(t, i);
    if (end == kNone) return std::nullopt;
    out.push_back(t.substr(i, end - i));
    i = skip_space(t, end);
    if (i < t.size() && t[i] == ',') {
      i = skip_space(t, i + 1);
      continue;
    }
    if (i < t.size() && t[i] == ']') return skip_space(t, i + 1) == t.size() ? std::optional(out) : std::nullopt;
    return std::nullopt;
  }
}

std::optional<std::string> text_of(std::string_view json_text) {
  auto v = json::parse_json(json_text);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// The key an unreadable row names at its own top level, when it names a known kind and a text id.
std::optional<records::RowKey> key_of_unreadable(std::string_view element) {
  auto members = object_members(element);
  if (!members) return std::nullopt;
  std::optional<std::string> kind;
  std::optional<std::string> id;
  for (const RawMember& m : *members) {
    auto name = text_of(m.key);
    if (!name) continue;
    // Only top-level members are looked at, so a "kind" nested inside the row's data cannot be
    // mistaken for the row's own. A repeated member replaces the earlier one, even with nothing
    // when the later value is not text.
    if (*name == "kind") kind = text_of(element.substr(m.begin, m.end - m.begin));
    if (*name == "id") id = text_of(element.substr(m.begin, m.end - m.begin));
  }
  if (!kind || !id || !kind_index(*kind)) return std::nullopt;
  return records::RowKey{std::move(*kind), std::move(*id)};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Checks the length itself, so callers may ask for positions past the end and simply get false.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test stands before the direct indexing. Twenty characters is the shortest form: 19
  // for date and time plus a "Z".
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!base::is_real_date(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Three digits count and the rest are read past without rounding: ".123987" gives 123.
      // Shorter fractions are scaled up below, so ".5" gives 500.
      if (pos - start < 3) frac_ms = frac_ms * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (std::size_t n = pos - start; n < 3; ++n) frac_ms *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_s = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is how far local time runs ahead of UTC, so it is subtracted below: 12:00 at
    // +02:00 gives 7200 seconds and ends as 10:00 UTC.
    offset_s = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole time invalid.
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = base::days_from_civil(base::CivilDate{year, month, day});
  const std::int64_t secs = days * 86'400 + hour * 3600 + minute * 60 + second - offset_s;
  return secs * 1000 + frac_ms;
}

std::optional<RowsReply> read_rows_reply(std::string_view text, std::string_view list) {
  // A text that parses is returned whatever its type, with nothing set aside; checking for an
  // object is left to the caller.
  if (auto whole = json::parse_json(text)) return RowsReply{std::move(*whole), {}};
  auto members = object_members(text);
  if (!members) return std::nullopt;
  // The last member of that name counts, as it does when the text reads as a whole.
  const RawMember* rows = nullptr;
  for (const RawMember& m : *members) {
    if (text_of(m.key) == list) rows = &m;
  }
  if (rows == nullptr) return std::nullopt;
  auto elements = array_elements(text.substr(rows->begin, rows->end - rows->begin));
  if (!elements) return std::nullopt;
  std::string rest;
  rest.reserve(text.size() - (rows->end - rows->begin) + 2);
  // The list is cut out and replaced by "[]" so that the rest can be parsed strictly:
  // {"cursor":7,"rows":[...]} becomes {"cursor":7,"rows":[]}. If this still fails, the damage lies
  // outside the list and the reply is given up.
  rest.append(text.substr(0, rows->begin)).append("[]").append(text.substr(rows->end));
  auto body = json::parse_json(rest);
  if (!body || !body->is_object()) return std::nullopt;
  RowsReply out;
  json::array readable;
  // Readable elements keep their order. One that neither parses nor names a known kind and a text
  // id is left out of both lists.
  for (std::string_view e : *elements) {
    if (auto v = json::parse_json(e)) {
      readable.push_back(std::move(*v));
    } else if (auto key = key_of_unreadable(e)) {
      out.set_aside.push_back(std::move(*key));
    }
  }
  // Puts the readable rows where the empty array stood, so callers find the same shape as after a
  // normal parse.
  body->as_object()[list] = std::move(readable);
  out.body = std::move(*body);
  return out;
}

}  // namespace vexa::sync
