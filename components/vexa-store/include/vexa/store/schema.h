// The account database schema: the migration steps and how they are run.
//
// Invariants: the schema only moves forward. Steps (user_version + 1) through kSchemaVersion run
// in one deferred transaction that also sets user_version to kSchemaVersion, so a step never runs
// twice and a failing step leaves the file at its previous schema and version. A file at
// kSchemaVersion or above (a newer build's file) is used unchanged. Nothing here drops data; a
// step that rebuilds a table copies every row into the new one.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vexa::store {

inline constexpr std::int64_t kSchemaVersion = 11;
inline constexpr std::size_t kStepCount = static_cast<std::size_t>(kSchemaVersion);

// Step N's SQL batch is migration_steps()[N - 1].
std::span<const std::string_view, kStepCount> migration_steps();

// Reads "PRAGMA user_version".
StoreResult<std::int64_t> read_user_version(Connection& connection);

// Brings the schema to kSchemaVersion with the real steps.
StoreResult<void> migrate(Connection& connection);
// The same with the given step texts; lets tests inject a failing step.
StoreResult<void> migrate_with_steps(Connection& connection,
                                     std::span<const std::string_view, kStepCount> steps);

// The extra-index hook: "CREATE INDEX IF NOT EXISTS" statements that storage units declare beside
// the queries that need them (the store knows none of them), run after the migrations at every
// open of a file at kSchemaVersion, all in one transaction (a failure leaves the previous state). They
// do not change user_version; a newer build's file is left as it is.
StoreResult<void> create_extra_indexes(Connection& connection, std::span<const std::string_view> statements);

}  // namespace vexa::store
