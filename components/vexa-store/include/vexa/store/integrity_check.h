// SQLite's full check of a database's structure, for tests and tools that must know a database
// is sound (after a crash, after a kill).
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <string>

namespace vexa::store {

// "ok" when the database is sound, else SQLite's findings, one per line. Reads every page, so it
// also proves that every page authenticates under the key.
StoreResult<std::string> integrity_check(Connection& connection);

}  // namespace vexa::store
