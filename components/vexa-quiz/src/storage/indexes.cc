// The quiz engine's additions to the store's schema, in the order they are run at open.
#include "vexa/quiz/storage/indexes.h"

#include "vexa/quiz/storage/answer_facts.h"
#include "vexa/quiz/storage/answer_tallies.h"

#include <vector>

namespace vexa::quiz {

std::span<const std::string_view> storage_indexes() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> statements{kSessionAnswersIndex, kSessionEditsTable, kSessionEditsTrigger};
    for (std::string_view s : answer_facts_schema()) statements.push_back(s);
    for (std::string_view s : answer_tallies_schema()) statements.push_back(s);
    return statements;
  }();
  return all;
}

}  // namespace vexa::quiz
