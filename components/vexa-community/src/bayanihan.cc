/*
 * Turns typed catalogue requests into backend paths and JSON bodies, without state and without
 * sending anything. The tab of a read picks the endpoint, and on the browse tab the presence of a
 * filter decides between shelves and a search. Values are copied in as they come, so lengths and
 * allowed values must have been checked before. Optional members are left out of a body when
 * absent, but sent when present and empty.
 */
#include "vexa/community/bayanihan.h"

#include "vexa/account/api_paths.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"


namespace vexa::community {

namespace api = account::api;

// Without a default label the compiler can warn when a new tab is not handled here.
std::string_view tab_name(CatalogTab tab) {
  switch (tab) {
    case CatalogTab::Library: return "library";
    case CatalogTab::Mine: return "mine";
    case CatalogTab::Browse: break;
  }
  return "browse";
}

// Search fields count only on the browse tab; the other two tabs ignore them.
std::optional<std::string> catalog_path(const CatalogQuery& query, std::string_view exam_id,
                                        const std::vector<HeldListing>& held) {
  const std::string exam(exam_id);
  switch (query.tab) {
    case CatalogTab::Mine:
      return std::string(api::kCommunityMyListings);
    case CatalogTab::Library: {
      std::string ids;
      std::size_t taken = 0;
      for (const HeldListing& h : held) {
        // The limit counts ids taken, not rows looked at, so a skipped id uses up no place: one
        // malformed id followed by 70 good ones still sends 50.
        if (taken == kLibraryTabIds) break;
        if (!base::is_uuid_text(h.listing_id)) continue;
        if (taken++ > 0) ids += ',';
        ids += h.listing_id;
      }
      // Also reached when listings are held but none of their ids is a UUID.
      if (taken == 0) return std::nullopt;
      // The limit "50" repeats kLibraryTabIds as text; the two must change together, or the answer
      // could be shorter than the ids asked for.
      return api::path_with_query(api::kCommunityCatalog,
                                  {{"exam_id", exam}, {"ids", ids}, {"limit", "50"}, {"packs", "1"}});
    }
    case CatalogTab::Browse:
      break;
  }
  // Tests presence, not content: an empty but present text would start a search, so blanks must
  // arrive as absent. A cursor alone is enough to leave the shelves.
  if (!query.q && !query.subject && !query.type && !query.cursor) {
    return api::path_with_query(api::kCommunityShelves, {{"exam_id", exam}, {"packs", "1"}});
  }
  api::QueryPairs pairs{{"exam_id", exam}};
  auto add_if = [&](std::string key, const std::optional<std::string>& value) {
    if (value) pairs.emplace_back(std::move(key), *value);
  };
  add_if("q", query.q);
  add_if("subject_name", query.subject);
  add_if("listing_type", query.type);
  pairs.emplace_back("sort", "most_downloaded");
  add_if("cursor", query.cursor);
  pairs.emplace_back("limit", "24");
  pairs.emplace_back("packs", "1");
  return api::path_with_query(api::kCommunityCatalog, pairs);
}

json::value empty_library_data() {
  json::object data;
  data["items"] = json::array();
  data["next_cursor"] = nullptr;
  return data;
}

// The id is appended without escaping, which works because a UUID text holds only hex digits and
// hyphens.
std::string listing_path(const ListingRequest& request) {
  return std::string(api::kCommunityListingPrefix) + request.id;
}

json::object get_body(const GetRequest& request) {
  json::object out;
  out["listingId"] = request.listing_id;
  out["update"] = request.update;
  return out;
}

json::object publish_body(const PublishRequest& request) {
  json::object out;
  out["kind"] = request.kind;
  out["id"] = request.id;
  if (request.description) out["description"] = *request.description;
  if (request.exam_code) out["examCode"] = *request.exam_code;
  return out;
}

json::object unpublish_body(const UnpublishRequest& request) {
  json::object out;
  out["listingId"] = request.listing_id;
  return out;
}

json::object report_body(const ListingReport& report) {
  json::object out;
  // Spelled listing_id here but listingId in the other change bodies; the backend's names differ,
  // so they cannot share one helper.
  out["listing_id"] = report.listing_id;
  out["reason"] = report.reason;
  if (report.comment) out["comment"] = *report.comment;
  return out;
}

// An answer without a status text gives false, and so does "update_available", which reports a
// newer version but no change to the rows.
bool get_changed_library(const json::value& answer) {
  auto status = base::json_text(base::json_member(answer, "status"));
  return status && (*status == "added" || *status == "updated");
}

}  // namespace vexa::community
