// StoreError: the error of every call that touches the account database.
//
// Four kinds, and no message text of its own for three of them: callers decide how to report a
// failure. `Sql` carries what the SQL layer said (result code, extended code, message); a failure
// that did not come from SQLite (the database folder cannot be created, a row merge refused, a
// stored document does not read) is an `Sql` with code 0 and the failing step's message.
#pragma once

#include <expected>
#include <string>

struct sqlite3;

namespace vexa::store {

struct StoreError {
  enum class Kind {
    Sql,       // an SQLite failure or a conversion failure with a message
    WrongKey,  // the database does not open with its key ("file is not a database" at the key check)
    Json,      // a row's data is not valid JSON, or a value cannot be written as JSON
    Gone,      // the store thread is gone, failed to start, or dropped the reply
  };

  Kind kind = Kind::Sql;
  int code = 0;           // SQLite primary result code (Sql from SQLite), else 0
  int extended_code = 0;  // SQLite extended result code (Sql from SQLite), else 0
  std::string message;    // Sql: SQLite's message or the conversion failure's text

  // The connection's last error for a call that returned `rc`.
  static StoreError from_sqlite(sqlite3* db, int rc);
  // An Sql error that did not come from SQLite itself (code 0).
  static StoreError conversion(std::string message);
  static StoreError sql(int code, int extended_code, std::string message);
  static StoreError wrong_key() { return {Kind::WrongKey, 0, 0, {}}; }
  static StoreError json() { return {Kind::Json, 0, 0, {}}; }
  static StoreError gone() { return {Kind::Gone, 0, 0, {}}; }

  bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// "Sql", "WrongKey", "Json", "Gone".
const char* to_string(StoreError::Kind kind);
// One line for logs and test failures: the kind, then code and message for Sql. Never holds a key.
std::string describe(const StoreError& error);

}  // namespace vexa::store
