/*
 * Adapts a content store and one user id into the callable through which handout documents are
 * loaded. Each call looks the location up in the store; an installed or downloaded document
 * becomes a LoadedDocument, and any other outcome becomes nullopt.
 */
#include "vexa/handouts/content_documents.h"

#include "vexa/content/stored_handout.h"

#include <utility>
#include <variant>

namespace vexa::handouts {

DocumentSource content_documents(std::shared_ptr<const content::ContentStore> store, std::string user_id) {
  if (!store) return {};
  return [store = std::move(store), user = std::move(user_id)](const HandoutLocation& where) -> std::optional<LoadedDocument> {
    content::HandoutLocation location{where.handout_id, where.exam_code, where.doc_path, std::nullopt, 0};
    content::ContentDoc doc = content::read_content_doc(*store, user, location);
    if (auto* installed = std::get_if<content::ContentDocInstalled>(&doc)) {
      // An installed document is handed on without a version; only the downloaded case below fills
      // in content_version.
      return LoadedDocument{std::move(installed->doc), std::nullopt};
    }
    if (auto* downloaded = std::get_if<content::ContentDocDownloaded>(&doc)) {
      return LoadedDocument{std::move(downloaded->doc), downloaded->content_version};
    }
    return std::nullopt;
  };
}

}  // namespace vexa::handouts
