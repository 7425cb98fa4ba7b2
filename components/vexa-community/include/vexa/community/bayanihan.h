// Bayanihan, the community catalogue: how the screen's reads become the backend's catalogue
// requests, and the bodies of the catalogue's changes (add to library, publish, unpublish,
// report). The route layer checks every field of the UI into the typed requests below; what the
// catalogue's data mean is the backend's.
#pragma once

#include "vexa/base/json.h"
#include "vexa/community/held_listings.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::community {

// At most this many held listings are asked about on the library tab.
inline constexpr std::size_t kLibraryTabIds = 50;

// The screen's fields as the route layer's readers cut and check them.
inline constexpr std::size_t kSearchChars = 120;
inline constexpr std::size_t kTypeChars = 20;
inline constexpr std::size_t kPublishIdBytes = 100;
inline constexpr std::size_t kDescriptionChars = 2000;
inline constexpr std::size_t kExamCodeChars = 32;
inline constexpr std::size_t kCommentChars = 1000;
inline constexpr std::array<std::string_view, 4> kListingTypes = {"flashcard", "deck_pack", "quiz", "mock_exam"};
inline constexpr std::array<std::string_view, 6> kReportReasons = {"inappropriate", "copyright", "low_quality",
                                                                   "broken_content", "spam", "other"};

enum class CatalogTab { Browse, Library, Mine };

std::string_view tab_name(CatalogTab tab);

// The screen's read: each text trimmed and cut (q, subject, cursor 120 characters; type 20 and
// then one of `kListingTypes`); blank counts as absent.
struct CatalogQuery {
  CatalogTab tab = CatalogTab::Browse;
  std::optional<std::string> q, subject, type, cursor;
};

// The backend path (with its query) of the read; none for a library tab with nothing held,
// which is answered with `empty_library_data` without a request.
std::optional<std::string> catalog_path(const CatalogQuery& query, std::string_view exam_id,
                                        const std::vector<HeldListing>& held);
json::value empty_library_data();

// One listing's read: `id` is a UUID text.
struct ListingRequest {
  std::string id;
};
std::string listing_path(const ListingRequest& request);

// The changes, each with the body the backend takes. Listing ids are UUID texts.
struct GetRequest {
  std::string listing_id;
  bool update = false;
};
json::object get_body(const GetRequest& request);  // {"listingId", "update"}

struct PublishRequest {
  std::string kind;  // "test" or "deck"
  std::string id;    // 1 to `kPublishIdBytes` bytes
  std::optional<std::string> description;  // cut to `kDescriptionChars` characters
  std::optional<std::string> exam_code;    // cut to `kExamCodeChars` characters
};
json::object publish_body(const PublishRequest& request);  // {"kind", "id", "description"?, "examCode"?}

struct UnpublishRequest {
  std::string listing_id;
};
json::object unpublish_body(const UnpublishRequest& request);  // {"listingId"}

struct ListingReport {
  std::string listing_id;
  std::string reason;                  // one of `kReportReasons`
  std::optional<std::string> comment;  // cut to `kCommentChars` characters
};
json::object report_body(const ListingReport& report);  // {"listing_id", "reason", "comment"?}

// A get whose answer says rows were added or updated on the backend (they arrive by sync).
bool get_changed_library(const json::value& answer);

}  // namespace vexa::community
