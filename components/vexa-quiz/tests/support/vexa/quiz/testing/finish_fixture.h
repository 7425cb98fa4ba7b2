// A real (encrypted) account database with a small hand-written exam for the finishing,
// projection, settings, resume and random-practice tests. Ids are UUID texts, as the phone app's
// content and synced rows carry them.
#pragma once

#include "vexa/store/testing/encrypted_store.h"
#include "vexa/store/connection.h"
#include "vexa/store/row_store.h"
#include "vexa/quiz/session.h"
#include "vexa/quiz/storage/indexes.h"
#include "vexa/quiz/storage/quiz_sessions.h"
#include "vexa/base/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vexa::quiz::testing {

#define Q2_ASSERT_OK(result) STORE_ASSERT_OK(result)

// "00000000-0000-4000-8000-<kind><n as 11 digits>": kind 1 subjects, 2 topics, 3 questions,
// 4 options, 5 exams' other ids.
inline std::string uid(int kind, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%d%011d", kind, n);
  return buf;
}
inline std::string subject_id(int s) { return uid(1, s); }
inline std::string topic_id(int s, int t) { return uid(2, s * 100 + t); }
inline std::string question_id(int q) { return uid(3, q); }
inline std::string option_id(int q, int o) { return uid(4, q * 10 + o); }

using store::testing::parse;
using store::testing::parse_object;

inline constexpr std::string_view kExamId = "exam-1";
inline constexpr std::string_view kExamCode = "EX1";

class FinishStore : public store::testing::EncryptedStore {
 protected:
  // The quiz engine's storage statements (its readers have one path: through its derived tables).
  FinishStore()
      : EncryptedStore({"vexa-quiz2", 9, 5, 23, {quiz::storage_indexes().begin(), quiz::storage_indexes().end()}}) {}

  void put(std::string_view kind, std::string_view id, std::string_view data) {
    Q2_ASSERT_OK(store::put_row(*db_, kind, id, parse(data)));
  }
  std::optional<json::object> row(std::string_view kind, std::string_view id) {
    auto r = store::get_row(*db_, kind, id);
    EXPECT_TRUE(r);
    if (!r || !*r || !(*r)->data.is_object()) return std::nullopt;
    return (*r)->data.get_object();
  }
  std::optional<std::string> lane() {
    auto v = store::get_device_setting(*db_, "ledgerLane");
    return v ? *v : std::nullopt;
  }

  // Exam "exam-1" (code EX1, bundle version 3) with `subjects` subjects of one topic each and
  // `per_subject` single-answer questions per subject of 4 options (option 0 correct). Question
  // q's option 1 has an image when q is even.
  void install_exam(int subjects = 2, int per_subject = 10, std::string_view exam = kExamId,
                    std::string_view code = kExamCode) {
    std::ostringstream q;
    q << "INSERT INTO exams(id, code, name, display_order) VALUES ('" << exam << "', '" << code
      << "', 'Exam " << code << "', 0);"
      << "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('" << code
      << "', 3, 1, 2);";
    int n = static_cast<int>(exam.size()) * 1000;  // distinct question numbers per exam
    for (int s = 0; s < subjects; ++s) {
      const int sn = n / 1000 * 10 + s;
      q << "INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('" << subject_id(sn)
        << "', '" << exam << "', 'Subject " << s << "', " << s << ");"
        << "INSERT INTO topics(id, subject_id, name) VALUES ('" << topic_id(sn, 0) << "', '"
        << subject_id(sn) << "', 'Topic " << s << "');";
      for (int k = 0; k < per_subject; ++k) {
        const int qn = sn * 1000 + k;
        q << "INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('" << question_id(qn)
          << "', '" << topic_id(sn, 0) << "', 'Stem " << qn << "', 'Because " << qn << "');";
        for (int o = 0; o < 4; ++o) {
          q << "INSERT INTO question_options(id, question_id, option_text, image_path, is_correct, "
               "display_order) VALUES ('"
            << option_id(qn, o) << "', '" << question_id(qn) << "', 'Option " << o << "', "
            << (o == 1 && qn % 2 == 0 ? "'/pics/o1.png'" : "NULL") << ", " << (o == 0 ? 1 : 0)
            << ", " << o << ");";
        }
      }
    }
    sql(q.str());
  }
  // Question number of question k of subject s of the default exam.
  static int qnum(int s, int k, std::string_view exam = kExamId) {
    return (static_cast<int>(exam.size()) * 10 + s) * 1000 + k;
  }
  static std::string subject_of(int s, std::string_view exam = kExamId) {
    return subject_id(static_cast<int>(exam.size()) * 10 + s);
  }
  static std::string topic_of(int s, std::string_view exam = kExamId) {
    return topic_id(static_cast<int>(exam.size()) * 10 + s, 0);
  }

  // An active random session over the first n questions of subject 0; the first `answered`
  // items answered with option 0 (correct) on even items, option 2 on odd ones.
  Session make_session(std::string id, int n, int answered, std::int64_t started_at) {
    Session s;
    s.id = std::move(id);
    s.exam_id = std::string(kExamId);
    s.mode = "random";
    s.subject_id = subject_of(0);
    s.scope_id = *s.subject_id;
    s.reveal = "each";
    s.content_version = 3;
    s.status = "active";
    s.started_at = started_at;
    for (int k = 0; k < n; ++k) {
      const int qn = qnum(0, k % 10);
      s.question_ids.push_back(question_id(qn));
      s.option_order.push_back({option_id(qn, 2), option_id(qn, 0), option_id(qn, 1), option_id(qn, 3)});
      AnswerState a;
      if (k < answered) {
        a.picks = std::vector<std::string>{option_id(qn, k % 2 == 0 ? 0 : 2)};
        a.revealed = true;
        a.answered_at = started_at + 1000 * (k + 1) + 250;
        a.time_ms = 900 + k;
      }
      s.answers.push_back(std::move(a));
    }
    return s;
  }
  void save(const Session& s, std::int64_t at) { Q2_ASSERT_OK(save_session(*db_, s, at)); }
};

// The committed expected text of a fixture file under tests/data.
inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(VEXA_TEST_DATA_DIR) / std::string(name);
}

inline std::string fixture_text(std::string_view name) {
  const std::filesystem::path path = fixture_path(name);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace vexa::quiz::testing
