#include "vexa/records/externalise.h"

#include "vexa/records/canonical.h"
#include "vexa/records/wire.h"

namespace vexa::records {

using vexa::json::object;
using vexa::json::value;

object internalise_blobs(const object& members, bool user_settings_row, const BlobTexts& texts) {
  object out;
  out.reserve(members.size());
  for (const auto& m : members) {
    const std::string_view key(m.key().data(), m.key().size());
    if (key == kFilesMember) continue;
    std::optional<std::string> sha = blob_ref_sha(m.value());
    if (!sha) {
      out.emplace(m.key(), m.value());
    } else if (user_settings_row && key == "avatarSha") {
      out.emplace(m.key(), vexa::json::string(*sha));
    } else if (auto it = texts.find(*sha); it != texts.end()) {
      out.emplace(m.key(), vexa::json::string(it->second));
    } else {
      out.emplace(m.key(), nullptr);
    }
  }
  return out;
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
