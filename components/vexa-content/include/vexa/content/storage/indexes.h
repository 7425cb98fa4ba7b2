// The extra indexes the readers of installed content need, for the store's extra-index hook.
#pragma once

#include <span>
#include <string_view>

namespace vexa::content {

// The active questions of a topic, read from the index alone: a quiz start lists the candidates
// of a subject or topic, the questions without a topic of their own through the smaller partial
// index.
inline constexpr std::string_view kTopicQuestionsIndex =
    "CREATE INDEX IF NOT EXISTS questions_topic_active ON questions(topic_id, is_active, id)";
inline constexpr std::string_view kUntopicedQuestionsIndex =
    "CREATE INDEX IF NOT EXISTS questions_subtopic_untopiced ON questions(subtopic_id, is_active, id) "
    "WHERE topic_id IS NULL";

inline constexpr std::string_view kStorageIndexes[] = {kTopicQuestionsIndex, kUntopicedQuestionsIndex};

inline std::span<const std::string_view> storage_indexes() { return kStorageIndexes; }

}  // namespace vexa::content
