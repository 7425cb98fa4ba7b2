// Bayanihan, the community catalogue: how the screen's reads become the backend's catalogue
// requests, and the bodies of the catalogue's changes (add to library, publish, unpublish,
// report). Every field of the UI is checked here; what the catalogue's data mean is the
// backend's.
#pragma once

#include "vexa/base/json.h"
#include "vexa/community/held_listings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::community {

// At most this many held listings are asked about on the library tab.
inline constexpr std::size_t kLibraryTabIds = 50;

enum class CatalogTab { Browse, Library, Mine };

std::string_view tab_name(CatalogTab tab);

// The screen's read: each text trimmed and cut (q, subject, cursor 120 characters; type 20 and
// then one of "flashcard", "deck_pack", "quiz", "mock_exam"); blank counts as absent.
struct CatalogQuery {
  CatalogTab tab = CatalogTab::Browse;
  std::optional<std::string> q, subject, type, cursor;
};

CatalogQuery catalog_query(const json::value& body);

// The backend path (with its query) of the read; none for a library tab with nothing held,
// which is answered with `empty_library_data` without a request.
std::optional<std::string> catalog_path(const CatalogQuery& query, std::string_view exam_id,
                                        const std::vector<HeldListing>& held);
json::value empty_library_data();

// The listing read's path; none when the id is not a UUID text.
std::optional<std::string> listing_path(const json::value& body);

// The change bodies, as the backend takes them; none when a field is invalid.
struct GetRequest {
  json::object body;  // {"listingId", "update"}
};
std::optional<GetRequest> get_request(const json::value& body);
std::optional<json::object> publish_body(const json::value& body);
std::optional<json::object> unpublish_body(const json::value& body);
std::optional<json::object> report_body(const json::value& body);

// A get whose answer says rows were added or updated on the backend (they arrive by sync).
bool get_changed_library(const json::value& answer);

}  // namespace vexa::community
