// Every storage unit's extra indexes, as the program opens its stores with them.
#pragma once

#include "vexa/cards/storage/indexes.h"
#include "vexa/content/storage/indexes.h"
#include "vexa/handouts/storage/indexes.h"
#include "vexa/quiz/storage/indexes.h"
#include "vexa/sync/storage/indexes.h"

#include <string_view>
#include <vector>

namespace vexa::bench {

inline std::vector<std::string_view> storage_indexes() {
  std::vector<std::string_view> all;
  for (auto unit : {content::storage_indexes(), quiz::storage_indexes(), cards::storage_indexes(),
                    handouts::storage_indexes(), sync::storage_indexes()}) {
    all.insert(all.end(), unit.begin(), unit.end());
  }
  return all;
}

}  // namespace vexa::bench
