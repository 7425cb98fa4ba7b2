// A real (encrypted) account database with exam content imported from a generated bundle, for
// the tests of everything that reads installed content.
#pragma once

#include "bundle_gen/bundle_gen.h"
#include "vexa/content/bundle_reader.h"
#include "vexa/content/importer.h"
#include "vexa/store/connection.h"
#include "vexa/store/row_store.h"
#include "vexa/store/testing/encrypted_store.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::content::testing {

using store::testing::parse;

// Imports the generated bundle of `spec` inside its own immediate transaction.
inline void import_spec(store::Connection& db, const vexa::testing::BundleSpec& spec) {
  const std::string zip = vexa::testing::generate_bundle(spec).zip();
  auto read = content::read_bundle(
      std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()), spec.code,
      spec.version);
  ASSERT_TRUE(read) << content::describe(read.error());
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
  auto imported = content::import_bundle(db, spec.code, spec.version, read->contents);
  ASSERT_TRUE(imported) << content::describe(imported.error());
  ASSERT_TRUE(db.exec("COMMIT"));
}

class ExamStore : public store::testing::EncryptedStore {
 protected:
  explicit ExamStore(store::testing::StoreRecipe recipe) : EncryptedStore(recipe) {}

  void import(const vexa::testing::BundleSpec& spec = {}) { import_spec(*db_, spec); }

  void put(std::string_view kind, std::string_view id, std::string_view data) {
    auto v = parse(data);
    STORE_ASSERT_OK(store::put_row(*db_, kind, id, v));
  }
};

}  // namespace vexa::content::testing
