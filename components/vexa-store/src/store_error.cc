#include "vexa/store/store_error.h"

#include <sqlite3.h>

namespace vexa::store {

StoreError StoreError::from_sqlite(sqlite3* db, int rc) {
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  // The connection's last error may belong to another call (a failure reported straight from an
  // API such as bind); trust it only when it agrees with the code we were given.
  if ((extended & 0xff) != (rc & 0xff)) extended = rc;
  const char* text = db && extended == sqlite3_extended_errcode(db) ? sqlite3_errmsg(db)
                                                                    : sqlite3_errstr(rc);
  return sql(rc & 0xff, extended, text ? text : "");
}

StoreError StoreError::conversion(std::string message) {
  return {Kind::Sql, 0, 0, std::move(message)};
}

StoreError StoreError::sql(int code, int extended_code, std::string message) {
  return {Kind::Sql, code, extended_code, std::move(message)};
}

const char* to_string(StoreError::Kind kind) {
  switch (kind) {
    case StoreError::Kind::Sql: return "Sql";
    case StoreError::Kind::WrongKey: return "WrongKey";
    case StoreError::Kind::Json: return "Json";
    case StoreError::Kind::Gone: return "Gone";
  }
  return "?";
}

std::string describe(const StoreError& error) {
  std::string out = to_string(error.kind);
  if (error.kind == StoreError::Kind::Sql) {
    if (error.code != 0) {
      out += " (" + std::to_string(error.code) + "/" + std::to_string(error.extended_code) + ")";
    }
    if (!error.message.empty()) out += ": " + error.message;
  }
  return out;
}

}  // namespace vexa::store
