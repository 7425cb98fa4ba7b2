/*
 * Turns an update error into one line of text: the name of its kind, a colon and a space, then its
 * own text, so kind disk with text "full" gives "disk: full".
 */
#include "vexa/update/update_error.h"

namespace vexa::update {

std::string to_string(const UpdateError& error) {
  const char* kind = "config";
  switch (error.kind) {
    case UpdateError::Kind::config: kind = "config"; break;
    case UpdateError::Kind::offline: kind = "offline"; break;
    case UpdateError::Kind::http: kind = "http"; break;
    case UpdateError::Kind::manifest: kind = "manifest"; break;
    case UpdateError::Kind::signature: kind = "signature"; break;
    case UpdateError::Kind::package: kind = "package"; break;
    case UpdateError::Kind::disk: kind = "disk"; break;
  }
  return std::string(kind) + ": " + error.text;
}

}  // namespace vexa::update
