// Reading json_extract results whose storage class varies with what the writer stored: the one
// place that looks at a column's storage class (storage units never touch the raw statement).
//
// Times in synced rows are numbers of milliseconds or, from the phone app, date-time texts; they
// are read here with the phone app's time rules and never compared by SQLite, which orders any
// text above any number.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/records/dart_time.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::store {

enum class ColumnType { Null, Integer, Real, Text, Blob };

// The storage class of a column of the current row.
inline ColumnType column_type(const Statement& s, int column) {
  switch (sqlite3_column_type(s.raw(), column)) {
    case SQLITE_NULL: return ColumnType::Null;
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    default: return ColumnType::Blob;
  }
}

// A number column (integer or real) as a double; nothing for other classes.
inline std::optional<double> column_real(const Statement& s, int column) {
  switch (column_type(s, column)) {
    case ColumnType::Integer: return static_cast<double>(sqlite3_column_int64(s.raw(), column));
    case ColumnType::Real: return sqlite3_column_double(s.raw(), column);
    default: return std::nullopt;
  }
}

enum class TimeRead { Missing, Ok, Unreadable };

// A time column: NULL is Missing; an integer or real is Ok (reals truncated and saturated); a text
// is Ok when it reads as a date-time, else Unreadable (as is a blob).
inline TimeRead column_time(const store::Statement& s, int column, std::int64_t& out) {
  sqlite3_stmt* raw = s.raw();
  switch (sqlite3_column_type(raw, column)) {
    case SQLITE_NULL: return TimeRead::Missing;
    case SQLITE_INTEGER: out = sqlite3_column_int64(raw, column); return TimeRead::Ok;
    case SQLITE_FLOAT: out = records::saturating_int64(sqlite3_column_double(raw, column)); return TimeRead::Ok;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
      std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
      if (auto t = records::parse_dart_time_text(text)) {
        out = *t;
        return TimeRead::Ok;
      }
      return TimeRead::Unreadable;
    }
    default: return TimeRead::Unreadable;
  }
}

// A text column of any storage class: the text, or nothing for NULL and non-text values.
inline std::optional<std::string> column_text_only(const store::Statement& s, int column) {
  sqlite3_stmt* raw = s.raw();
  if (sqlite3_column_type(raw, column) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
}

// Any column converted to text the way SQLite does (numbers in its decimal form); nothing for
// NULL. For diagnostics and tests that compare whole rows.
inline std::optional<std::string> column_as_text(const Statement& s, int column) {
  if (column_type(s, column) == ColumnType::Null) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), column));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), column)));
}

// An integer column read leniently: integers as they are, reals truncated, other classes nothing.
inline std::optional<std::int64_t> column_number(const store::Statement& s, int column) {
  sqlite3_stmt* raw = s.raw();
  switch (sqlite3_column_type(raw, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(raw, column);
    case SQLITE_FLOAT: return records::saturating_int64(sqlite3_column_double(raw, column));
    default: return std::nullopt;
  }
}

// An integer column: the integer; nothing for reals and every other class.
inline std::optional<std::int64_t> column_integer_only(const Statement& s, int column) {
  if (column_type(s, column) != ColumnType::Integer) return std::nullopt;
  return sqlite3_column_int64(s.raw(), column);
}

// A number column as a time that must be finite: integers as they are, finite reals truncated and
// saturated; NaN, infinities and other classes nothing.
inline std::optional<std::int64_t> column_finite_number(const Statement& s, int column) {
  switch (column_type(s, column)) {
    case ColumnType::Integer: return sqlite3_column_int64(s.raw(), column);
    case ColumnType::Real: {
      const double d = sqlite3_column_double(s.raw(), column);
      if (!std::isfinite(d)) return std::nullopt;
      return records::saturating_int64(d);
    }
    default: return std::nullopt;
  }
}

}  // namespace vexa::store
