// UpdateError: why a check or an install did not go through. The text is for the diagnostic
// line ("[vexa-update] check failed: ..."), never for the learner.
#pragma once

#include <string>

namespace vexa::update {

struct UpdateError {
  enum class Kind {
    config,     // the build's endpoint or public key cannot be used
    offline,    // no reply from the update host (connection, name, TLS, timeout)
    http,       // the update host answered a status that is no release and no manifest
    manifest,   // the manifest is not a release this program can use
    signature,  // the package does not carry the maker's signature for this release
    package,    // the package cannot be unpacked safely, or lacks the program
    disk,       // the install folder could not be written or switched
  };
  Kind kind = Kind::config;
  std::string text;

  bool is(Kind k) const { return kind == k; }
};

// "<kind>: <text>".
std::string to_string(const UpdateError& error);

}  // namespace vexa::update
