// The account database schema: the ten migration steps and how they are run.
//
// Invariants: the schema only moves forward. Steps (user_version + 1) through 10 run in one
// deferred transaction that also sets user_version to 10, so a step never runs twice and a failing
// step leaves the file at its previous schema and version. A file at version 10 or above (a newer
// build's file) is used unchanged. Nothing here drops or rewrites data.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vexa::store {

inline constexpr std::int64_t kSchemaVersion = 10;

// Step N's SQL batch is migration_steps()[N - 1].
std::span<const std::string_view, 10> migration_steps();

// Reads "PRAGMA user_version".
StoreResult<std::int64_t> read_user_version(Connection& connection);

// Brings the schema to version 10 with the real steps.
StoreResult<void> migrate(Connection& connection);
// The same with the given step texts; lets tests inject a failing step.
StoreResult<void> migrate_with_steps(Connection& connection,
                                     std::span<const std::string_view, 10> steps);

// The extra-index hook: "CREATE INDEX IF NOT EXISTS" statements that storage units declare beside
// the queries that need them (the store knows none of them), run after the migrations at every
// open of a file at version 10, all in one transaction (a failure leaves the previous state). They
// do not change user_version; a newer build's file is left as it is.
StoreResult<void> create_extra_indexes(Connection& connection, std::span<const std::string_view> statements);

}  // namespace vexa::store
