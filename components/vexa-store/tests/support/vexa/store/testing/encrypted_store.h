// The base of the study tests' fixtures: a real (encrypted) account database in its own temporary
// folder, migrated and indexed, with the TZ environment pinned to UTC for the test's life so that
// local-day arithmetic reads the same on every machine.
//
// Each suite names its own folder prefix, key and seed: the seed fixes the store's random ids,
// which some expectations were written against, so a suite keeps the recipe it was written with.
#pragma once

#include "vexa/base/testing/zone_guard.h"
#include "vexa/store/connection.h"
#include "vexa/store/row_store.h"
#include "vexa/store/schema.h"
#include "vexa/store/store.h"
#include "vexa/base/json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#define STORE_ASSERT_OK(result) ASSERT_TRUE(result) << ::vexa::store::describe((result).error())

namespace vexa::store::testing {

inline json::value parse(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
  return *v;
}

inline json::object parse_object(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v || !v->is_object()) throw std::runtime_error("bad test JSON: " + std::string(text));
  return v->get_object();
}


// How a suite's database is made: byte i of the 32-byte key is key_first + key_step * i; the
// extra indexes the suite's storage units declare.
struct StoreRecipe {
  const char* dir_prefix;
  std::uint8_t key_first;
  std::uint8_t key_step;
  std::uint64_t seed;
  std::vector<std::string_view> indexes = {};
};

using base::testing::ZoneGuard;

class EncryptedStore : public ::testing::Test {
 protected:
  explicit EncryptedStore(StoreRecipe recipe) : recipe_(recipe) {}

  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(recipe_.dir_prefix) + "-XXXXXX"))
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
      key[i] = static_cast<std::uint8_t>(recipe_.key_first + recipe_.key_step * i);
    }
    store::StoreOptions options;
    options.seed = recipe_.seed;
    auto opened = store::Connection::open(dir_ / "vexa.db", key, options);
    STORE_ASSERT_OK(opened);
    db_.emplace(std::move(*opened));
    STORE_ASSERT_OK(store::migrate(*db_));
    STORE_ASSERT_OK(store::create_extra_indexes(*db_, recipe_.indexes));
    zone_.emplace();
  }
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    zone_.reset();
  }

  store::Connection& db() { return *db_; }
  void sql(std::string_view batch) { STORE_ASSERT_OK(db_->exec(batch)); }
  // The first column of the query's first row, or -1.
  std::int64_t count(std::string_view query) {
    auto s = db_->prepare(query);
    if (!s || !s->step_row()) return -1;
    return s->column_int64(0).value_or(-1);
  }
  std::int64_t local_seq() {
    auto v = store::get_sync_value(*db_, "local_seq");
    return v && *v ? **v : 0;
  }

  std::filesystem::path dir_;
  std::optional<store::Connection> db_;

 private:
  StoreRecipe recipe_;
  std::optional<ZoneGuard> zone_;
};

}  // namespace vexa::store::testing
