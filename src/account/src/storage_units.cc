/*
 * Joins the five components' statements into one list, unit after unit in the order written in the
 * loop; the list holds views, so the statement texts must outlive it.
 */
#include "vexa/app_account/storage_units.h"

#include "vexa/cards/storage/indexes.h"
#include "vexa/content/storage/indexes.h"
#include "vexa/handouts/storage/indexes.h"
#include "vexa/quiz/storage/indexes.h"
#include "vexa/sync/storage/indexes.h"

namespace vexa::app_account {

std::vector<std::string_view> storage_statements() {
  std::vector<std::string_view> all;
  for (auto unit : {content::storage_indexes(), quiz::storage_indexes(), cards::storage_indexes(),
                    handouts::storage_indexes(), sync::storage_indexes()}) {
    all.insert(all.end(), unit.begin(), unit.end());
  }
  return all;
}

}  // namespace vexa::app_account
