// Community request bodies: texts are trimmed or cut as the catalogue takes them, listing ids
// must be UUID texts, and duel members pass as the UI sent them.
#include "community_bodies.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vexa::routes {

namespace {

// The view points into the body's own storage, so the readers below copy it into a std::string
// before it goes into a request.
std::optional<std::string_view> text_member(const json::value& body, std::string_view key) {
  return base::json_text(base::json_member(body, key));
}

// A search field: trimmed, then its first `chars` characters; blank counts as absent.
std::optional<std::string> search_field(const json::value& body, std::string_view key, std::size_t chars) {
  auto text = text_member(body, key);
  if (!text) return std::nullopt;
  // Trimming comes before the cut so that leading blanks do not use up the limit: with chars = 3,
  // "  abcd" gives "abc". The cut text is not trimmed again, so "ab cd" gives "ab " with its
  // blank.
  std::string_view trimmed = base::trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return base::truncate_scalars(trimmed, chars);
}

// Absent, not a text and not a UUID all give the same empty result. An accepted id is copied as it
// was sent, with no change of letter case.
std::optional<std::string> listing_id(const json::value& body, std::string_view key) {
  auto id = text_member(body, key);
  if (!id || !base::is_uuid_text(*id)) return std::nullopt;
  return std::string(*id);
}

// A text member cut to its first `chars` characters (blank kept); none when absent or no text.
std::optional<std::string> cut_member(const json::value& body, std::string_view key, std::size_t chars) {
  auto text = text_member(body, key);
  if (!text) return std::nullopt;
  return base::truncate_scalars(*text, chars);
}

// Compares whole texts exactly, so a different letter case or a stray blank does not match.
template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// The member as sent (null kept); none when absent.
std::optional<json::value> member_as_sent(const json::object* body, std::string_view key) {
  // The pointer is null when the body was not an object. The outer optional stands for presence
  // alone: a member sent as null comes back as a JSON null inside a filled optional.
  if (body == nullptr) return std::nullopt;
  const json::value* v = body->if_contains(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

}  // namespace

community::CatalogQuery parse_catalog_query(const json::value& body) {
  community::CatalogQuery query;
  // A tab that is missing or is neither of these two words leaves the query's default tab in
  // place.
  if (auto tab = text_member(body, "tab")) {
    if (*tab == "library") query.tab = community::CatalogTab::Library;
    if (*tab == "mine") query.tab = community::CatalogTab::Mine;
  }
  query.q = search_field(body, "q", community::kSearchChars);
  query.subject = search_field(body, "subject", community::kSearchChars);
  query.type = search_field(body, "type", community::kTypeChars);
  // Tested after search_field has trimmed the text, so blanks around a known type do no harm. An
  // unknown type is dropped and the query goes on without that filter.
  if (query.type && !one_of(*query.type, community::kListingTypes)) query.type.reset();
  query.cursor = search_field(body, "cursor", community::kSearchChars);
  return query;
}

std::optional<community::ListingRequest> parse_listing_request(const json::value& body) {
  auto id = listing_id(body, "id");
  if (!id) return std::nullopt;
  return community::ListingRequest{std::move(*id)};
}

std::optional<community::GetRequest> parse_get_request(const json::value& body) {
  auto id = listing_id(body, "listingId");
  if (!id) return std::nullopt;
  const json::value* update = base::json_member(body, "update");
  // Only a JSON true turns the update on. The text "true", the number 1 and null all read as
  // false, and none of them makes the request fail.
  return community::GetRequest{std::move(*id), update != nullptr && update->is_bool() && update->get_bool()};
}

// A bad kind or id refuses the whole request, while a description or exam code of the wrong type
// merely reads as absent and an overlong one is cut.
std::optional<community::PublishRequest> parse_publish_request(const json::value& body) {
  auto kind = text_member(body, "kind");
  auto id = text_member(body, "id");
  if (!kind || (*kind != "test" && *kind != "deck")) return std::nullopt;
  // This id is bounded in bytes and need not be a UUID, unlike the listing ids read elsewhere
  // here. It is refused when too long, never cut, because a shortened id would name something
  // else.
  if (!id || id->empty() || id->size() > community::kPublishIdBytes) return std::nullopt;
  community::PublishRequest request;
  request.kind = std::string(*kind);
  request.id = std::string(*id);
  request.description = cut_member(body, "description", community::kDescriptionChars);
  request.exam_code = cut_member(body, "examCode", community::kExamCodeChars);
  return request;
}

std::optional<community::UnpublishRequest> parse_unpublish_request(const json::value& body) {
  auto id = listing_id(body, "listingId");
  if (!id) return std::nullopt;
  return community::UnpublishRequest{std::move(*id)};
}

// The id and the reason must both fit, and the reason must be one of the fixed words. The comment
// cannot make the report fail: it is cut when long and left out when it is not a text.
std::optional<community::ListingReport> parse_listing_report(const json::value& body) {
  auto id = listing_id(body, "listingId");
  auto reason = text_member(body, "reason");
  if (!id || !reason || !one_of(*reason, community::kReportReasons)) return std::nullopt;
  community::ListingReport report;
  report.listing_id = std::move(*id);
  report.reason = std::string(*reason);
  report.comment = cut_member(body, "comment", community::kCommentChars);
  return report;
}

// Values are copied with whatever JSON type they have. An absent member leaves its field as
// default construction made it.
community::DuelQuestionRequest parse_duel_question(const json::value& body) {
  community::DuelQuestionRequest request;
  if (const json::value* v = base::json_member(body, "match_id")) request.match_id = *v;
  if (const json::value* v = base::json_member(body, "index")) request.index = *v;
  return request;
}

community::DuelActionRequest parse_duel_action(const json::value& body) {
  // A body that is not an object gives a null pointer here, which member_as_sent accepts, so the
  // result is a request with every one of these fields empty.
  const json::object* o = body.if_object();
  community::DuelActionRequest request;
  request.action = member_as_sent(o, "action");
  request.exam = member_as_sent(o, "exam");
  request.match_id = member_as_sent(o, "match_id");
  request.code = member_as_sent(o, "code");
  request.accept = member_as_sent(o, "accept");
  request.index = member_as_sent(o, "index");
  request.picks = member_as_sent(o, "picks");
  request.tz = member_as_sent(o, "tz");
  request.session_token = member_as_sent(o, "session_token");
  return request;
}

}  // namespace vexa::routes
