#include "vexa/community/bayanihan.h"

#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/unicode.h"
#include "vexa/net/url.h"

#include <algorithm>

namespace vexa::community {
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

// "key=value" pairs, form-encoded and joined with "&".
class Query {
 public:
  Query& add(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_ += '&';
    text_ += net::form_encode(key);
    text_ += '=';
    text_ += net::form_encode(value);
    return *this;
  }
  Query& add_if(std::string_view key, const std::optional<std::string>& value) {
    return value ? add(key, *value) : *this;
  }
  std::string after(std::string_view endpoint) const { return std::string(endpoint) + "?" + text_; }

 private:
  std::string text_;
};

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
      return std::string("/v1/community-my-listings");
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
      return Query().add("exam_id", exam).add("ids", ids).add("limit", "50").add("packs", "1")
          .after("/v1/community-catalog");
    }
    case CatalogTab::Browse:
      break;
  }
  if (!query.q && !query.subject && !query.type && !query.cursor) {
    return Query().add("exam_id", exam).add("packs", "1").after("/v1/community-shelves");
  }
  return Query()
      .add("exam_id", exam)
      .add_if("q", query.q)
      .add_if("subject_name", query.subject)
      .add_if("listing_type", query.type)
      .add("sort", "most_downloaded")
      .add_if("cursor", query.cursor)
      .add("limit", "24")
      .add("packs", "1")
      .after("/v1/community-catalog");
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
  return std::string(kListingEndpoint) + *id;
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
