// A real (encrypted) account database with exam content imported from a generated bundle, for
// the quiz engine's tests.
#pragma once

#include "vexa/content/storage/indexes.h"
#include "vexa/content/testing/exam_fixture.h"
#include "vexa/quiz/storage/indexes.h"

namespace vexa::quiz::testing {

#define QUIZ_ASSERT_OK(result) STORE_ASSERT_OK(result)

using content::testing::import_spec;
using store::testing::parse;

class QuizStore : public content::testing::ExamStore {
 protected:
  QuizStore() : ExamStore({"vexa-quiz", 5, 7, 11, quiz_indexes()}) {}

  static std::vector<std::string_view> quiz_indexes() {
    std::vector<std::string_view> all(content::storage_indexes().begin(), content::storage_indexes().end());
    all.insert(all.end(), quiz::storage_indexes().begin(), quiz::storage_indexes().end());
    return all;
  }
};

}  // namespace vexa::quiz::testing
