// Page bookmarks: handoutMarks rows of kind "bookmark" on one block of a handout, added,
// relabelled and removed (soft) in the caller's immediate transaction. At most 500 live
// bookmarks per handout; highlights and text boxes do not count.
#pragma once

#include "vexa/handouts/document_source.h"
#include "vexa/handouts/marks.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexa::handouts {

inline constexpr std::size_t kBookmarkLabelLimit = 80;
inline constexpr std::size_t kBookmarkHeadingLimit = 200;
inline constexpr std::size_t kMaxBookmarkRemoveIds = 50;

// The operations of "/api/vexa/handout-bookmark". Ids are UUID texts, a block id 1 to 16 of
// a-z 0-9; labels and headings are as sent (clipped here).
struct AddBookmark {
  std::string handout_id;
  std::string block_id;
  std::optional<std::string> label;
  std::optional<std::string> heading;
};
struct LabelBookmark {
  std::string id;
  std::optional<std::string> label;  // none or blank: no label
};
struct RemoveBookmarks {
  std::string handout_id;
  std::vector<std::string> ids;  // 1 to 50
};
using BookmarkRequest = std::variant<AddBookmark, LabelBookmark, RemoveBookmarks>;

store::StoreResult<MarkOutcome> apply_bookmark_op(store::Connection& connection, const BookmarkRequest& request,
                                                  std::int64_t now, const DocumentSource& source);

}  // namespace vexa::handouts
