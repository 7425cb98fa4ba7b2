// The content store as a document source: the handout documents one signed-in user can open,
// installed with an exam bundle or downloaded. Both the reader's routes and the narration's
// natural end read documents through it, so a listened-to handout is marked against the same
// copy the reader shows.
//
// The source reads files of the content store (decrypting and parsing a changed file); it is
// called on the store thread inside a job, like every source.
#pragma once

#include "vexa/content/content_store.h"
#include "vexa/handouts/document_source.h"

#include <memory>
#include <string>

namespace vexa::handouts {

// The handout documents of `store` for `user_id`; a store that is absent serves none.
DocumentSource content_documents(std::shared_ptr<const content::ContentStore> store, std::string user_id);

}  // namespace vexa::handouts
