// Where handout documents come from. The jobs here read a handout's document through one
// function, so they know nothing of content keys, sealed files or downloads: the route layer
// hands in the content store's reader for the signed-in account, tests hand in their own.
//
// A source answers the document (any JSON value for a document of the installed bundle; an object
// with a "blocks" array for a downloaded one, with the content version its description states) or
// nothing when the document is not available for whatever reason. It is called on the store
// thread, at most once per job.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexa::handouts {

struct HandoutLocation {
  std::string handout_id;
  std::string exam_code;
  std::string doc_path;  // empty: the downloaded copy in the content store
};

struct LoadedDocument {
  json::value doc;
  std::optional<std::int64_t> content_version;  // only for a downloaded document
};

using DocumentSource = std::function<std::optional<LoadedDocument>(const HandoutLocation&)>;

}  // namespace vexa::handouts
