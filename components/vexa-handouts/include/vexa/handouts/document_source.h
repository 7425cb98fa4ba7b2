// Where handout documents come from. The jobs here read a handout's document through one
// function, so they know nothing of content keys, sealed files or downloads: the route layer and
// the audio side hand in the content store's reader for the signed-in account
// (`content_documents`), tests hand in their own.
//
// A source answers the document (any JSON value for a document of the installed bundle; an object
// with a "blocks" array for a downloaded one, with the content version its description states) or
// nothing when the document is not available for whatever reason. It is called on the store
// thread, at most once per job. Documents are shared and read-only: the content store hands out
// the value it keeps for an unchanged file, so a reader opening one handout again and again (a
// highlight, a bookmark, a reading report) neither decrypts nor parses it again.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vexa::handouts {

struct HandoutLocation {
  std::string handout_id;
  std::string exam_code;
  std::string doc_path;  // empty: the downloaded copy in the content store
};

struct LoadedDocument {
  std::shared_ptr<const json::value> doc;  // never null
  std::optional<std::int64_t> content_version;  // only for a downloaded document
};

using DocumentSource = std::function<std::optional<LoadedDocument>(const HandoutLocation&)>;

// The source's answer; nothing without a source or a document.
inline std::optional<LoadedDocument> read_document(const DocumentSource& source, const HandoutLocation& where) {
  if (!source) return std::nullopt;
  std::optional<LoadedDocument> document = source(where);
  if (!document || !document->doc) return std::nullopt;
  return document;
}

}  // namespace vexa::handouts
