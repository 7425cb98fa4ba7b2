// The community routes' request bodies: pure readers that build the community component's typed
// requests (the catalogue's read and changes, a duel's question and action).
#pragma once

#include "vexa/base/json.h"
#include "vexa/community/bayanihan.h"
#include "vexa/community/duel.h"

#include <optional>

namespace vexa::routes {

// {tab?, q?, subject?, type?, cursor?}: every member is optional and one that does not fit is
// left out, so every body is a query (the browse tab's shelves at worst).
community::CatalogQuery parse_catalog_query(const json::value& body);

// Nothing (404 not_found in the read's body, 400 invalid_body for a change) when a member does
// not fit.
std::optional<community::ListingRequest> parse_listing_request(const json::value& body);  // {id}
std::optional<community::GetRequest> parse_get_request(const json::value& body);  // {listingId, update?}
// {kind, id, description?, examCode?}
std::optional<community::PublishRequest> parse_publish_request(const json::value& body);
std::optional<community::UnpublishRequest> parse_unpublish_request(const json::value& body);  // {listingId}
// {listingId, reason, comment?}
std::optional<community::ListingReport> parse_listing_report(const json::value& body);

// The duel's members are the backend's to judge: every body gives a request.
community::DuelQuestionRequest parse_duel_question(const json::value& body);
community::DuelActionRequest parse_duel_action(const json::value& body);

}  // namespace vexa::routes
