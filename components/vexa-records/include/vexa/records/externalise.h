// Long texts of a row's data, moved out of the row for the wire and put back after a pull.
//
// Before a push, every top-level string longer than kExternaliseThreshold bytes is replaced by
// the BlobRef of its UTF-8 bytes and uploaded apart; after a pull, top-level BlobRefs are
// replaced by the texts fetched for them. Only top-level members take part: a reference nested
// deeper is plain data. In a userSettings row both apply to the members of data.row, where
// "avatarSha" is a picture reference rather than a text.
#pragma once

#include "vexa/base/json.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace vexa::records {

inline constexpr std::size_t kExternaliseThreshold = 65536;

// sha -> text.
using BlobTexts = std::map<std::string, std::string, std::less<>>;

// A new object from the members in order: "_files" left out; a BlobRef member becomes the
// text `texts` holds for it (null when unavailable), or, for avatarSha in a userSettings row,
// the plain sha string; anything else copied unchanged.
vexa::json::object internalise_blobs(const vexa::json::object& members, bool user_settings_row,
                                     const BlobTexts& texts);
// The same, reusing the members' storage: a pulled row's data is replaced in place.
vexa::json::object internalise_blobs(vexa::json::object&& members, bool user_settings_row, const BlobTexts& texts);

// A copy with every top-level string longer than the threshold replaced by its BlobRef; the
// texts moved out are added to `moved` under their sha.
vexa::json::object externalise_texts(const vexa::json::object& members, BlobTexts& moved);

}  // namespace vexa::records
