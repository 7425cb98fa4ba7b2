#include "vexa/sync/change_collection.h"

#include "vexa/base/try.h"
#include "vexa/records/canonical.h"
#include "vexa/sync/reply_readers.h"

#include <algorithm>

namespace vexa::sync {

const std::string& blob_sha(const ChangeBlob& blob) {
  return std::visit([](const auto& b) -> const std::string& { return b.sha; }, blob);
}

bool ShaSet::contains(std::string_view sha) const { return std::ranges::find(shas, sha) != shas.end(); }

bool ShaSet::add(std::string sha) {
  if (contains(sha)) return false;
  shas.push_back(std::move(sha));
  return true;
}

namespace {

bool is_lower_hex_sha(const json::value* v) {
  if (v == nullptr || !v->is_string()) return false;
  const json::string& s = v->get_string();
  return s.size() == 64 && std::ranges::all_of(s, [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// The outgoing form of a userSettings row: data.row externalised, its avatar sha as a BlobRef.
// No "_files": the avatar travels by reference only.
std::optional<json::object> outgoing_settings(const json::object& data, std::vector<ChangeBlob>& blobs) {
  const json::value* row = data.if_contains("row");
  if (row == nullptr || !row->is_object()) return std::nullopt;
  ShaSet shas;
  std::optional<json::object> out = externalise_strings(row->get_object(), blobs, shas);
  const json::object& current = out ? *out : row->get_object();
  if (is_lower_hex_sha(current.if_contains("avatarSha"))) {
    if (!out) out = current;
    json::value& avatar = (*out)["avatarSha"];
    const std::string sha(avatar.get_string().data(), avatar.get_string().size());
    avatar = records::blob_ref(sha);
  }
  if (!out) return std::nullopt;
  json::object copy = data;
  copy["row"] = std::move(*out);
  return copy;
}

// Any other kind: externalised strings plus "_files" for the store paths it names that have a
// file reference, while the row's distinct shas stay below the limit.
std::optional<json::object> outgoing_row(std::string_view kind, const json::object& data, const FileRefMap& refs,
                                         std::vector<ChangeBlob>& blobs) {
  ShaSet shas;
  auto paths = records::referenced_files(kind, data);
  std::optional<json::object> out = externalise_strings(data, blobs, shas);
  if (!paths) return out;
  const std::string_view store_name = records::file_store_name(paths->first);
  json::object files;
  for (const std::string& path : paths->second) {
    auto ref = refs.find(std::pair<std::string, std::string>(store_name, path));
    if (ref == refs.end()) continue;
    const FileRefEntry& e = ref->second;
    const bool known = shas.contains(e.sha);
    if (!known && shas.size() >= kMaxBlobsPerRow) continue;
    files[path] = records::blob_ref(e.sha);
    if (!known) {
      shas.add(e.sha);
      blobs.push_back(FileBlob{path, e.sha, e.size, paths->first});
    }
  }
  if (files.empty()) return out;
  if (!out) out = data;
  if (json::value* old = out->if_contains(records::kFilesMember)) {
    *old = std::move(files);  // keeps the member's place
  } else {
    out->emplace(records::kFilesMember, std::move(files));
  }
  return out;
}

// The hash and size from the change's canonical text (one text gives both), and what the change
// is: unchanged when the backend holds that hash, too large above the row limit, else a change
// (handout ink carrying the hash it was edited from).
BuiltChange::Outcome settle_change(Change& ch, std::string_view canonical, const std::optional<std::string>& premium_hash) {
  ch.hash = records::sha256_hex(canonical);
  if (premium_hash && *premium_hash == ch.hash) return BuiltChange::Outcome::unchanged;
  ch.size = canonical.size();
  if (ch.size > kMaxRowBytes) return BuiltChange::Outcome::too_large;
  if (ch.kind == records::kHandoutInkKind && premium_hash) ch.base = *premium_hash;
  return BuiltChange::Outcome::change;
}

}  // namespace

std::optional<json::object> externalise_strings(const json::object& in, std::vector<ChangeBlob>& blobs, ShaSet& shas) {
  std::optional<json::object> out;
  std::size_t index = 0;
  for (const auto& m : in) {
    const std::size_t at = index++;
    if (!m.value().is_string()) continue;
    const json::string& s = m.value().get_string();
    const std::string_view text(s.data(), s.size());
    const bool has_zero = text.find('\0') != std::string_view::npos;
    if (!has_zero && text.size() <= kInlineStringLimit) continue;
    std::string cleaned(text);
    if (has_zero) std::erase(cleaned, '\0');
    if (!out) out = in;
    json::value& target = (out->begin() + static_cast<std::ptrdiff_t>(at))->value();
    if (cleaned.size() > kInlineStringLimit) {
      std::string sha = records::sha256_hex(cleaned);
      target = records::blob_ref(sha);
      if (shas.add(sha)) blobs.push_back(TextBlob{std::move(sha), std::move(cleaned)});
    } else {
      target = std::string_view(cleaned);
    }
  }
  return out;
}

BuiltChange build_change(store::StoredRow row, const FileRefMap& files) {
  BuiltChange built;
  built.change.kind = std::move(row.kind);
  built.change.id = std::move(row.id);
  const std::string& kind = built.change.kind;
  if (!row.data.is_object()) return built;  // never pushed, nothing recorded
  json::object& data = row.data.get_object();
  if (kind == records::kDailyActivityLedgerKind) {
    const json::value* device = data.if_contains("deviceId");
    if (device != nullptr && device->is_string() && device->get_string().starts_with("web-")) return built;
  }
  Change& ch = built.change;
  std::optional<json::object> out = kind == records::kUserSettingsKind ? outgoing_settings(data, ch.blobs)
                                                                      : outgoing_row(kind, data, files, ch.blobs);
  ch.data = out ? std::move(*out) : std::move(data);

  thread_local std::string canonical;
  canonical.clear();
  records::write_canonical_json(canonical, ch.data);
  built.outcome = settle_change(ch, canonical, row.premium_hash);
  return built;
}

namespace {

// Kinds whose outgoing data is the stored data unless a top-level string leaves it.
bool plain_kind(std::string_view kind) {
  return kind != records::kUserSettingsKind && kind != records::kDailyActivityLedgerKind &&
         !records::file_store_of(kind, json::object()).has_value();
}

}  // namespace

store::StoreResult<BuiltChange> build_change_from_text(store::StoredRowText row, const FileRefMap& files) {
  // A text this short holds no string above the inline limit, and a zero byte in a string can
  // only be written as a \u escape, which the text reader leaves to the full read.
  if (plain_kind(row.kind) && row.data.size() <= kInlineStringLimit) {
    thread_local std::string canonical;
    canonical.clear();
    if (records::write_canonical_object_text(canonical, row.data)) {
      BuiltChange built;
      built.change.kind = std::move(row.kind);
      built.change.id = std::move(row.id);
      built.outcome = settle_change(built.change, canonical, row.premium_hash);
      if (built.outcome == BuiltChange::Outcome::change) built.change.data_text = std::move(row.data);
      return built;
    }
  }
  VEXA_TRY_ASSIGN(auto parsed,
                  store::stored_row_from_sql(std::move(row.kind), std::move(row.id), row.data, row.local_seq,
                                             std::move(row.premium_hash)));
  return build_change(std::move(parsed), files);
}

std::vector<records::RowKey> order_change_keys(std::vector<records::RowKey> keys) {
  // Most windows are already in kind order (often one kind): then only unknown kinds leave,
  // in place, and no key is moved around by a sort.
  bool in_order = true;
  std::size_t last = 0;
  for (const records::RowKey& k : keys) {
    auto at = kind_index(k.kind);
    if (!at) continue;
    if (*at < last) {
      in_order = false;
      break;
    }
    last = *at;
  }
  if (in_order) {
    std::erase_if(keys, [](const records::RowKey& k) { return !kind_index(k.kind); });
    return keys;
  }
  std::vector<std::pair<std::size_t, records::RowKey>> known;
  known.reserve(keys.size());
  for (records::RowKey& k : keys) {
    if (auto at = kind_index(k.kind)) known.emplace_back(*at, std::move(k));
  }
  std::ranges::stable_sort(known, {}, &std::pair<std::size_t, records::RowKey>::first);
  std::vector<records::RowKey> out;
  out.reserve(known.size());
  for (auto& [at, k] : known) out.push_back(std::move(k));
  return out;
}

store::StoreResult<std::vector<store::StoredRowText>> load_row_texts_for_keys(store::Connection& c,
                                                                              std::span<const records::RowKey> keys) {
  std::vector<store::StoredRowText> out;
  out.reserve(keys.size());
  for (const records::RowKey& k : keys) {
    VEXA_TRY_ASSIGN(auto row, store::get_row_text(c, k.kind, k.id));
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace vexa::sync
