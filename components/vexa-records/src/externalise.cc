/*
 * Swaps long string members of a record for references holding the SHA-256 of their text,
 * collecting the texts in a map, and swaps such references back by looking the hash up in a map of
 * the same type.
 */
#include "vexa/records/externalise.h"

#include "vexa/records/canonical.h"
#include "vexa/records/wire.h"

namespace vexa::records {

using vexa::json::object;
using vexa::json::value;

object internalise_blobs(const object& members, bool user_settings_row, const BlobTexts& texts) {
  return internalise_blobs(object(members), user_settings_row, texts);
}

object internalise_blobs(object&& members, bool user_settings_row, const BlobTexts& texts) {
  bool has_files = false;
  for (auto& m : members) {
    const std::string_view key(m.key().data(), m.key().size());
    if (key == kFilesMember) {
      // Erased after the loop, because erasing here would invalidate the iteration.
      has_files = true;
      continue;
    }
    std::optional<std::string> sha = blob_ref_sha(m.value());
    if (!sha) continue;
    // In a user settings row this member becomes the bare hash, and no text is looked up for it.
    if (user_settings_row && key == "avatarSha") {
      m.value() = vexa::json::string(*sha);
    } else if (auto it = texts.find(*sha); it != texts.end()) {
      m.value() = vexa::json::string(it->second);
    } else {
      // A reference whose text is not in the map becomes null instead of staying a reference.
      m.value() = nullptr;
    }
  }
  if (has_files) members.stable_erase(kFilesMember);
  return std::move(members);
}

object externalise_texts(const object& members, BlobTexts& moved) {
  object out;
  out.reserve(members.size());
  for (const auto& m : members) {
    if (m.value().is_string() && m.value().get_string().size() > kExternaliseThreshold) {
      const auto& s = m.value().get_string();
      std::string sha = sha256_hex(std::string_view(s.data(), s.size()));
      out.emplace(m.key(), blob_ref(sha));
      moved.emplace(std::move(sha), std::string(s.data(), s.size()));
    } else {
      out.emplace(m.key(), m.value());
    }
  }
  return out;
}

}  // namespace vexa::records
