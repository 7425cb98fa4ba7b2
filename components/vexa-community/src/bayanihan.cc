#include "vexa/community/bayanihan.h"

#include "vexa/account/api_paths.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"

#include <algorithm>

namespace vexa::community {

namespace api = account::api;

namespace {

constexpr std::size_t kSearchChars = 120;
constexpr std::size_t kTypeChars = 20;
constexpr std::size_t kPublishIdBytes = 100;
constexpr std::size_t kDescriptionChars = 2000;
constexpr std::size_t kExamCodeChars = 32;
constexpr std::size_t kCommentChars = 1000;
constexpr std::string_view kListingTypes[] = {"flashcard", "deck_pack", "quiz", "mock_exam"};
constexpr std::string_view kReportReasons[] = {"inappropriate", "copyright", "low_quality",
                                               "broken_content", "spam", "other"};

std::optional<std::string_view> text_member(const json::value& body, std::string_view key) {
  return base::json_text(base::json_member(body, key));
}

// A search field: trimmed, then its first `chars` characters; blank counts as absent.
std::optional<std::string> search_field(const json::value& body, std::string_view key, std::size_t chars) {
  auto text = text_member(body, key);
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return base::truncate_scalars(trimmed, chars);
}

std::optional<std::string> listing_id(const json::value& body, std::string_view key) {
  auto id = text_member(body, key);
  if (!id || !base::is_uuid_text(*id)) return std::nullopt;
  return std::string(*id);
}

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), text) != std::end(words);
}

}  // namespace

std::string_view tab_name(CatalogTab tab) {
  switch (tab) {
    case CatalogTab::Library: return "library";
    case CatalogTab::Mine: return "mine";
    case CatalogTab::Browse: break;
  }
  return "browse";
}

CatalogQuery catalog_query(const json::value& body) {
  CatalogQuery query;
  if (auto tab = text_member(body, "tab")) {
    if (*tab == "library") query.tab = CatalogTab::Library;
    if (*tab == "mine") query.tab = CatalogTab::Mine;
  }
  query.q = search_field(body, "q", kSearchChars);
  query.subject = search_field(body, "subject", kSearchChars);
  query.type = search_field(body, "type", kTypeChars);
  if (query.type && !one_of(*query.type, kListingTypes)) query.type.reset();
  query.cursor = search_field(body, "cursor", kSearchChars);
  return query;
}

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
        if (taken == kLibraryTabIds) break;
        if (!base::is_uuid_text(h.listing_id)) continue;
        if (taken++ > 0) ids += ',';
        ids += h.listing_id;
      }
      if (taken == 0) return std::nullopt;
      return api::path_with_query(api::kCommunityCatalog,
                                  {{"exam_id", exam}, {"ids", ids}, {"limit", "50"}, {"packs", "1"}});
    }
    case CatalogTab::Browse:
      break;
  }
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

std::optional<std::string> listing_path(const json::value& body) {
  auto id = listing_id(body, "id");
  if (!id) return std::nullopt;
  return std::string(api::kCommunityListingPrefix) + *id;
}

std::optional<GetRequest> get_request(const json::value& body) {
  auto id = listing_id(body, "listingId");
  if (!id) return std::nullopt;
  const json::value* update = base::json_member(body, "update");
  GetRequest request;
  request.body["listingId"] = *id;
  request.body["update"] = update != nullptr && update->is_bool() && update->get_bool();
  return request;
}

std::optional<json::object> publish_body(const json::value& body) {
  auto kind = text_member(body, "kind");
  auto id = text_member(body, "id");
  if (!kind || (*kind != "test" && *kind != "deck")) return std::nullopt;
  if (!id || id->empty() || id->size() > kPublishIdBytes) return std::nullopt;
  json::object out;
  out["kind"] = *kind;
  out["id"] = *id;
  if (auto d = text_member(body, "description")) out["description"] = base::truncate_scalars(*d, kDescriptionChars);
  if (auto c = text_member(body, "examCode")) out["examCode"] = base::truncate_scalars(*c, kExamCodeChars);
  return out;
}

std::optional<json::object> unpublish_body(const json::value& body) {
  auto id = listing_id(body, "listingId");
  if (!id) return std::nullopt;
  json::object out;
  out["listingId"] = *id;
  return out;
}

std::optional<json::object> report_body(const json::value& body) {
  auto id = listing_id(body, "listingId");
  auto reason = text_member(body, "reason");
  if (!id || !reason || !one_of(*reason, kReportReasons)) return std::nullopt;
  json::object out;
  out["listing_id"] = *id;
  out["reason"] = *reason;
  if (auto c = text_member(body, "comment")) out["comment"] = base::truncate_scalars(*c, kCommentChars);
  return out;
}

bool get_changed_library(const json::value& answer) {
  auto status = text_member(answer, "status");
  return status && (*status == "added" || *status == "updated");
}

}  // namespace vexa::community
