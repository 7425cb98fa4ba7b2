// Question pools: which questions a starting quiz asks and in which order, and the one shuffle
// every random decision of a quiz goes through.
//
// Everything runs inside the start's store job and only reads. Randomness comes only from the
// generator passed in (the store thread's, seeded from the operating system).
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"
#include "vexa/content/installed_content.h"
#include "vexa/quiz/quiz_request.h"
#include "vexa/quiz/session.h"
#include "vexa/quiz/storage/study_rows.h"

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::quiz {

struct QuizPool {
  std::vector<std::string> ids;  // quiz order; an id may repeat
  QuizConfig config;
  std::optional<std::string> subject;
  std::optional<std::string> topic;
};

// How a start ends before it has items.
enum class PoolEnd { NotFound, EmptyPool };

using PoolOutcome = std::variant<QuizPool, PoolEnd>;

// The subject passed in is the one the start settled (for practice on a topic, its own subject).
store::StoreResult<PoolOutcome> build_pool(store::Connection& connection,
                                            const QuizStartRequest& request,
                                            std::string_view exam_id,
                                            const std::optional<std::string>& subject,
                                            std::int64_t progress_reset_at, std::mt19937_64& rng);

using DrawCounts = std::unordered_map<std::string, std::int64_t>;
store::StoreResult<DrawCounts> random_draw_counts(store::Connection& connection,
                                                   std::string_view exam_id,
                                                   std::string_view subject_id,
                                                   std::int64_t progress_reset_at);

// A value in [0, 1) from one 64-bit output: (output >> 11) * 2^-53.
double unit_interval(std::mt19937_64& rng);
// Fisher-Yates from the end: for i = n..2, j = floor(u * i), swap(i - 1, j).
std::vector<std::string> shuffled(const std::vector<std::string>& list, std::mt19937_64& rng);

std::vector<std::string> pick_mock(const std::vector<std::string>& ids, std::uint64_t length,
                                   std::mt19937_64& rng);
std::vector<std::string> pick_least_drawn(const std::vector<std::string>& ids,
                                          const DrawCounts& counts, std::uint64_t length,
                                          std::mt19937_64& rng);
std::vector<std::string> fill_practice(const std::vector<std::string>& ids, std::uint64_t length,
                                       std::mt19937_64& rng);
std::vector<std::string> take_mistakes_slice(const std::vector<std::string>& ids,
                                             bool longest_untouched, std::uint64_t length,
                                             std::mt19937_64& rng);

std::unordered_set<std::string> wrong_question_ids(const std::vector<LatestAnswer>& list,
                                                   const std::optional<std::string>& subject);
std::vector<std::string> filter_pool_items(const std::vector<LatestAnswer>& list,
                                           const std::optional<std::string>& subject,
                                           const std::unordered_set<std::string>& topics);
std::vector<std::string> retain_subject_ids(const std::vector<std::string>& ids,
                                            const content::QuestionMap& questions,
                                            std::string_view subject);
std::vector<std::string> collect_question_ids(const std::vector<json::object>& rows);
bool is_guided_pre_phase(const json::object& session_row);
// At most 250 missed questions of the exam that can still be asked, in answer order.
std::vector<std::string> collect_mistake_ids(const std::vector<json::object>& answer_rows,
                                             const content::QuestionMap& questions,
                                             std::string_view exam_id);

}  // namespace vexa::quiz
