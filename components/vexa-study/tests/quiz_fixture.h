// A real (encrypted) account database with exam content imported from a generated bundle, for
// the quiz engine's tests.
#pragma once

#include "bundle_gen/bundle_gen.h"
#include "vexa/bundle/bundle_reader.h"
#include "vexa/bundle/importer.h"
#include "vexa/engine/connection.h"
#include "vexa/engine/row_store.h"
#include "vexa/engine/schema.h"
#include "vexa/engine/store.h"
#include "vexa/sync/json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::study::quiz_testing {

// Gives each quiz test a fresh database that starts without exam content until the test calls
// import. That call generates a bundle from a spec, reads it back through the bundle reader and
// imports the contents in one transaction. Tests then add rows with put or raw SQL and check
// results with count. TZ is UTC from the end of SetUp until TearDown restores it.
#define QUIZ_ASSERT_OK(result) ASSERT_TRUE(result) << ::vexa::engine::describe((result).error())

// Accepts any JSON value, not just objects, and throws on malformed text.
inline json::value parse(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *v;
}

// Imports the generated bundle of `spec` inside its own immediate transaction.
inline void import_spec(engine::Connection& db, const vexa::testing::BundleSpec& spec) {
  // Held in a named string because the span passed to read_bundle points into its bytes.
  const std::string zip = vexa::testing::generate_bundle(spec).zip();
  auto read = bundle::read_bundle(
      std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()), spec.code,
      spec.version);
  ASSERT_TRUE(read) << bundle::describe(read.error());
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
  // The code and version are the ones the reader was given, so the content is stored under the
  // identity it was read with.
  auto imported = bundle::import_bundle(db, spec.code, spec.version, read->contents);
  ASSERT_TRUE(imported) << bundle::describe(imported.error());
  ASSERT_TRUE(db.exec("COMMIT"));
}

class QuizStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-quiz-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::array<std::uint8_t, 32> key{};
    // Runs 5, 12, 19 up to 222 at i = 31, so no byte wraps.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(5 + 7 * i);
    engine::StoreOptions options;
    options.seed = 11;
    auto opened = engine::Connection::open(dir_ / "vexa.db", key, options);
    QUIZ_ASSERT_OK(opened);
    db_.emplace(std::move(*opened));
    QUIZ_ASSERT_OK(engine::migrate(*db_));
    QUIZ_ASSERT_OK(engine::create_extra_indexes(*db_));
    // Remembered before the override; it stays empty when TZ was not set, and TearDown then unsets
    // the variable.
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    // Closes the database before its folder is deleted.
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  engine::Connection& db() { return *db_; }
  // Called without an argument, it imports the bundle of a default BundleSpec.
  void import(const vexa::testing::BundleSpec& spec = {}) { import_spec(*db_, spec); }

  void put(std::string_view kind, std::string_view id, std::string_view data) {
    auto v = parse(data);
    QUIZ_ASSERT_OK(engine::put_row(*db_, kind, id, v));
  }
  void sql(std::string_view batch) { QUIZ_ASSERT_OK(db_->exec(batch)); }
  // Reads the first column of the first row. A statement that fails to prepare, a result without
  // rows and a NULL column all give -1, so a COUNT(*) of 0 stays distinct from a broken query.
  std::int64_t count(std::string_view query) {
    auto s = db_->prepare(query);
    if (!s || !s->step_row()) return -1;
    return s->column_int64(0).value_or(-1);
  }

  std::filesystem::path dir_;
  std::optional<engine::Connection> db_;
  std::optional<std::string> old_tz_;
};

}  // namespace vexa::study::quiz_testing
