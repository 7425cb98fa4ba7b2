// A real (encrypted) account database with exam content imported from a generated bundle, for
// the quiz engine's tests.
#pragma once

#include "vexa/content/testing/exam_fixture.h"

namespace vexa::quiz::testing {

#define QUIZ_ASSERT_OK(result) STORE_ASSERT_OK(result)

using content::testing::import_spec;
using store::testing::parse;

class QuizStore : public content::testing::ExamStore {
 protected:
  QuizStore() : ExamStore({"vexa-quiz", 5, 7, 11}) {}
};

}  // namespace vexa::quiz::testing
