// The report routes' request bodies: pure readers that build the report outbox's typed reports
// (camelCase members in). Nothing (400 invalid_body) when a rule fails.
#pragma once

#include "vexa/base/json.h"
#include "vexa/sync/report_outbox.h"

#include <optional>

namespace vexa::routes {

// {questionId, examId, contentVersion, reason, comment?, topicId?, selectedOptionIds?, wasCorrect?}
std::optional<sync::QuestionReport> parse_question_report(const json::value& body);
// {handoutId, blockId, blockHash, docHash, contentVersion, online?, target, reason, comment?,
// pageLabel?, quote (a text target), anchor?}
std::optional<sync::HandoutReport> parse_handout_report(const json::value& body);

}  // namespace vexa::routes
