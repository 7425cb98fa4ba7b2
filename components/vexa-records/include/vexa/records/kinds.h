// The closed list of synced record kinds, how each is keyed and merged, and row ids.
//
// Every device computes a record's row id from its key members by the same text rule, so
// the texts here are exact (see `row_id`). The tables are static; lookups compare kind names
// byte for byte (case matters, nothing is trimmed). Pure functions, any thread.
#pragma once

#include "vexa/base/json.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::records {

// The pair that names one synced row.
struct RowKey {
  std::string kind;
  std::string id;
  friend auto operator<=>(const RowKey&, const RowKey&) = default;
};

// The synced record kinds. Code names a kind through these constants only (SQL texts, which
// must carry the literal for the planner to use a partial index, are the one exception).
inline constexpr std::string_view kUserSettingsKind = "userSettings";
inline constexpr std::string_view kDailyActivityLedgerKind = "dailyActivityLedger";
inline constexpr std::string_view kBookmarksKind = "bookmarks";
inline constexpr std::string_view kCurriculumProgressKind = "curriculumProgress";
inline constexpr std::string_view kGuidedPathStateKind = "guidedPathState";
inline constexpr std::string_view kLibraryFoldersKind = "libraryFolders";
inline constexpr std::string_view kAiQuizzesKind = "aiQuizzes";
inline constexpr std::string_view kSessionsKind = "sessions";
inline constexpr std::string_view kSessionAnswersKind = "sessionAnswers";
inline constexpr std::string_view kFlashcardDecksKind = "flashcardDecks";
inline constexpr std::string_view kFlashcardsKind = "flashcards";
inline constexpr std::string_view kTutorConversationsKind = "tutorConversations";
inline constexpr std::string_view kTutorMessagesKind = "tutorMessages";
inline constexpr std::string_view kTutorAttachmentsKind = "tutorAttachments";
inline constexpr std::string_view kTutorAttachmentPagesKind = "tutorAttachmentPages";
inline constexpr std::string_view kTutorAttachmentFiguresKind = "tutorAttachmentFigures";
inline constexpr std::string_view kAiQuizScratchKind = "aiQuizScratch";
inline constexpr std::string_view kSubjectTopicFiltersKind = "subjectTopicFilters";
inline constexpr std::string_view kGuidedQuizSeenKind = "guidedQuizSeen";
inline constexpr std::string_view kInProgressSessionKind = "inProgressSession";
inline constexpr std::string_view kHandoutMarksKind = "handoutMarks";
inline constexpr std::string_view kHandoutReadingKind = "handoutReading";
inline constexpr std::string_view kHandoutInkKind = "handoutInk";
// userSettings is one record per account under this id.
inline constexpr std::string_view kUserSettingsRowId = "1";

inline constexpr std::array<std::string_view, 23> KNOWN_KINDS = {
    kUserSettingsKind, kDailyActivityLedgerKind, kBookmarksKind,
    kCurriculumProgressKind, kGuidedPathStateKind, kLibraryFoldersKind,
    kAiQuizzesKind, kSessionsKind, kSessionAnswersKind,
    kFlashcardDecksKind, kFlashcardsKind, kTutorConversationsKind,
    kTutorMessagesKind, kTutorAttachmentsKind, kTutorAttachmentPagesKind,
    kTutorAttachmentFiguresKind, kAiQuizScratchKind, kSubjectTopicFiltersKind,
    kGuidedQuizSeenKind, kInProgressSessionKind, kHandoutMarksKind,
    kHandoutReadingKind, kHandoutInkKind,
};

enum class MergeStrategy : std::uint8_t {
  StatusRank = 0,
  LatestUpdatedAt = 1,
  Flashcard = 2,
  Ledger = 3,
  LatestShownAt = 4,
  DeletionWins = 5,
  HandoutReading = 6,
  HandoutInk = 7,
};

struct KindRule {
  std::string_view kind;
  MergeStrategy strategy;
  std::span<const std::string_view> key_fields;
};

namespace kind_keys {
inline constexpr std::array<std::string_view, 1> kId = {"id"};
inline constexpr std::array<std::string_view, 3> kLedger = {"date", "deviceId", "epoch"};
inline constexpr std::array<std::string_view, 1> kQuestionId = {"questionId"};
inline constexpr std::array<std::string_view, 1> kTopicId = {"topicId"};
inline constexpr std::array<std::string_view, 1> kExamId = {"examId"};
inline constexpr std::array<std::string_view, 2> kScratch = {"quizId", "questionIndex"};
inline constexpr std::array<std::string_view, 2> kTopicFilter = {"mode", "subjectId"};
inline constexpr std::array<std::string_view, 2> kQuizSeen = {"topicId", "questionId"};
inline constexpr std::array<std::string_view, 1> kSessionId = {"sessionId"};
inline constexpr std::array<std::string_view, 1> kHandoutId = {"handoutId"};
inline constexpr std::array<std::string_view, 2> kInk = {"handoutId", "surfaceId"};
}  // namespace kind_keys

// One record per kind except userSettings, in this fixed order.
inline constexpr std::array<KindRule, 22> KIND_RULES = {{
    {kDailyActivityLedgerKind, MergeStrategy::Ledger, kind_keys::kLedger},
    {kBookmarksKind, MergeStrategy::LatestUpdatedAt, kind_keys::kQuestionId},
    {kCurriculumProgressKind, MergeStrategy::LatestUpdatedAt, kind_keys::kTopicId},
    {kGuidedPathStateKind, MergeStrategy::LatestUpdatedAt, kind_keys::kExamId},
    {kLibraryFoldersKind, MergeStrategy::LatestUpdatedAt, kind_keys::kId},
    {kAiQuizzesKind, MergeStrategy::LatestUpdatedAt, kind_keys::kId},
    {kSessionsKind, MergeStrategy::LatestUpdatedAt, kind_keys::kId},
    {kSessionAnswersKind, MergeStrategy::LatestUpdatedAt, kind_keys::kId},
    {kFlashcardDecksKind, MergeStrategy::LatestUpdatedAt, kind_keys::kId},
    {kFlashcardsKind, MergeStrategy::Flashcard, kind_keys::kId},
    {kTutorConversationsKind, MergeStrategy::LatestUpdatedAt, kind_keys::kId},
    {kTutorMessagesKind, MergeStrategy::StatusRank, kind_keys::kId},
    {kTutorAttachmentsKind, MergeStrategy::StatusRank, kind_keys::kId},
    {kTutorAttachmentPagesKind, MergeStrategy::StatusRank, kind_keys::kId},
    {kTutorAttachmentFiguresKind, MergeStrategy::StatusRank, kind_keys::kId},
    {kAiQuizScratchKind, MergeStrategy::LatestUpdatedAt, kind_keys::kScratch},
    {kSubjectTopicFiltersKind, MergeStrategy::LatestUpdatedAt, kind_keys::kTopicFilter},
    {kGuidedQuizSeenKind, MergeStrategy::LatestShownAt, kind_keys::kQuizSeen},
    {kInProgressSessionKind, MergeStrategy::DeletionWins, kind_keys::kSessionId},
    {kHandoutMarksKind, MergeStrategy::DeletionWins, kind_keys::kId},
    {kHandoutReadingKind, MergeStrategy::HandoutReading, kind_keys::kHandoutId},
    {kHandoutInkKind, MergeStrategy::HandoutInk, kind_keys::kInk},
}};

struct KindVersion {
  std::uint32_t version;
  std::span<const std::string_view> kinds;
};

namespace kind_versions {
inline constexpr std::array<std::string_view, 3> kV2 = {kAiQuizScratchKind, kSubjectTopicFiltersKind,
                                                        kGuidedQuizSeenKind};
inline constexpr std::array<std::string_view, 1> kV3 = {kInProgressSessionKind};
inline constexpr std::array<std::string_view, 2> kV4 = {kHandoutMarksKind, kHandoutReadingKind};
inline constexpr std::array<std::string_view, 1> kV5 = {kHandoutInkKind};
}  // namespace kind_versions

// The kinds added after the first kinds version, by the version that added them.
inline constexpr std::array<KindVersion, 4> KIND_VERSIONS = {{
    {2, kind_versions::kV2},
    {3, kind_versions::kV3},
    {4, kind_versions::kV4},
    {5, kind_versions::kV5},
}};
inline constexpr std::uint32_t CURRENT_KINDS_VERSION = 5;

bool is_known_kind(std::string_view kind);

// Nothing for userSettings and for any name not in KIND_RULES.
std::optional<MergeStrategy> kind_strategy(std::string_view kind);
std::optional<std::span<const std::string_view>> kind_key_fields(std::string_view kind);

// The kinds introduced after `version`, in table order (0 and 1 give the same seven).
std::vector<std::string_view> kinds_newer_than(std::uint32_t version);

// The key members' `dart_to_string` texts (a missing member is "null") joined by single
// spaces, nothing escaped: id "q1" stays "q1", quizId q1 + questionIndex 3 give "q1 3".
std::string row_id(const vexa::json::object& data, std::span<const std::string_view> key_fields);

// dailyActivityLedger: like row_id, but epoch is a whole decimal number (0 when absent).
// Fails with number_field's text when epoch is not a number.
std::expected<std::string, std::string> ledger_key_text(
    const vexa::json::object& data, std::span<const std::string_view> key_fields);

// The row id of a dailyActivityLedger record, or nothing when a key member is unusable (an
// epoch that is not a safe integer; a date or deviceId missing, empty, holding a space, or
// neither text nor safe integer).
std::optional<std::string> ledger_row_id(const vexa::json::object& data);

// A JSON number whose double has no fraction and magnitude <= 2^53 - 1.
bool is_safe_integer(const vexa::json::value& v);

// A member read as a whole number: none for null or missing; a number truncated toward zero
// and saturated (NaN 0); anything else fails with "expected a number for <name>".
std::expected<std::optional<std::int64_t>, std::string> number_field(const vexa::json::value* v,
                                                                     std::string_view name);
std::expected<std::optional<std::int64_t>, std::string> number_field(
    const vexa::json::object& data, std::string_view name);

}  // namespace vexa::records
