// The product API's endpoints: every path the desktop sends to its backend, named once, and the
// one way a query is added to them. A path goes out exactly as written here after the API base
// URL (backend_client.h); the report outbox also stores the report paths in its rows, so these
// texts never change.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::account::api {

// The account and this install.
inline constexpr std::string_view kAppConfig = "/v1/app-config";
inline constexpr std::string_view kRegisterDesktopInstall = "/v1/register-desktop-install";
inline constexpr std::string_view kPremiumDevicesRegister = "/v1/premium-devices-register";
inline constexpr std::string_view kPremiumDevicesRemove = "/v1/premium-devices-remove";
inline constexpr std::string_view kDeleteAccount = "/v1/delete-account";
inline constexpr std::string_view kAnnouncements = "/v1/announcements";
inline constexpr std::string_view kAiCredits = "/v1/ai-credits";

// Exam content: the catalogue, bundle tickets, handout documents and narration tickets.
inline constexpr std::string_view kListAvailableExams = "/v1/list-available-exams";
inline constexpr std::string_view kRequestBundleDownload = "/v1/request-bundle-download";
inline constexpr std::string_view kAppHandout = "/v1/app-handout";
inline constexpr std::string_view kAppHandoutAudio = "/v1/app-handout-audio";
inline constexpr std::string_view kAppHandoutAudioIndex = "/v1/app-handout-audio-index";

// Sync: rows and blobs.
inline constexpr std::string_view kPremiumSyncPull = "/v1/premium-sync-pull";
inline constexpr std::string_view kPremiumSyncPush = "/v1/premium-sync-push";
inline constexpr std::string_view kPremiumSyncFetch = "/v1/premium-sync-fetch";
inline constexpr std::string_view kPremiumBlobsHas = "/v1/premium-blobs-has";
inline constexpr std::string_view kPremiumBlobsUpload = "/v1/premium-blobs-upload";
inline constexpr std::string_view kPremiumBlobsConfirm = "/v1/premium-blobs-confirm";
inline constexpr std::string_view kPremiumBlobsDownload = "/v1/premium-blobs-download";

// Reports of a question or a handout.
inline constexpr std::string_view kReportQuestion = "/v1/report-question";
inline constexpr std::string_view kReportHandout = "/v1/report-handout";

// Guided quizzes.
inline constexpr std::string_view kWebQuiz = "/v1/web-quiz";
inline constexpr std::string_view kWebQuizAnswer = "/v1/web-quiz-answer";
inline constexpr std::string_view kWebQuizFinish = "/v1/web-quiz-finish";
inline constexpr std::string_view kWebQuizAbandon = "/v1/web-quiz-abandon";

// The tutor.
inline constexpr std::string_view kWebTutor = "/v1/web-tutor";
inline constexpr std::string_view kWebTutorTurn = "/v1/web-tutor-turn";
inline constexpr std::string_view kWebTutorConversation = "/v1/web-tutor-conversation";
inline constexpr std::string_view kWebTutorOp = "/v1/web-tutor-op";
inline constexpr std::string_view kWebTutorQuiz = "/v1/web-tutor-quiz";
inline constexpr std::string_view kWebTutorDiagram = "/v1/web-tutor-diagram";
inline constexpr std::string_view kWebTutorAttachment = "/v1/web-tutor-attachment";

// Duels.
inline constexpr std::string_view kWebPvp = "/v1/web-pvp";
inline constexpr std::string_view kWebPvpLadder = "/v1/web-pvp-ladder";
inline constexpr std::string_view kWebPvpQuestion = "/v1/web-pvp-question";
inline constexpr std::string_view kWebPvpAction = "/v1/web-pvp-action";
inline constexpr std::string_view kWebPvpEvents = "/v1/web-pvp-events";

// The community catalogue. A listing's path is this prefix followed by its id.
inline constexpr std::string_view kCommunityShelves = "/v1/community-shelves";
inline constexpr std::string_view kCommunityCatalog = "/v1/community-catalog";
inline constexpr std::string_view kCommunityMyListings = "/v1/community-my-listings";
inline constexpr std::string_view kCommunityListingPrefix = "/v1/community-listing/";
inline constexpr std::string_view kCommunityReport = "/v1/community-report";
inline constexpr std::string_view kWebBayanihanGet = "/v1/web-bayanihan-get";
inline constexpr std::string_view kWebBayanihanPublish = "/v1/web-bayanihan-publish";
inline constexpr std::string_view kWebBayanihanUnpublish = "/v1/web-bayanihan-unpublish";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// key=value pairs in form encoding (vexa/net/url.h), joined by "&"; empty for no pairs.
std::string form_query(const QueryPairs& pairs);

// `endpoint`, "?", then `form_query(pairs)`: the "?" stands even before no pairs.
std::string path_with_query(std::string_view endpoint, const QueryPairs& pairs);

}  // namespace vexa::account::api
