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

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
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
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (!base::is_real_date(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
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
    offset_s = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = base::days_from_civil(base::CivilDate{year, month, day});
  const std::int64_t secs = days * 86'400 + hour * 3600 + minute * 60 + second - offset_s;
  return secs * 1000 + frac_ms;
}

}  // namespace vexa::sync
