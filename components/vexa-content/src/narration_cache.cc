/*
 * Keeps handout audio in sealed files below an exam's handouts folder. Episodes lie directly in
 * "audio" under their digest and are shared by users, while a folder for each user holds the
 * metas, which name an episode by digest, and one index. The path builders check digests and ids
 * before these become file names, and the read and write functions go through them.
 * lookup_cached_episode brings meta, episode and index together for one handout. write_audio_index
 * replaces an index and then clears away what it made obsolete.
 */
#include "vexa/content/narration_cache.h"

#include "vexa/base/json_access.h"
#include "vexa/content/member_name.h"
#include "vexa/vault/sealed_file.h"

#include <set>
#include <system_error>

namespace vexa::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAudioFolder = "audio";
constexpr std::string_view kEpisodeSuffix = ".opus";
constexpr std::string_view kMetaSuffix = ".meta.json";
constexpr std::string_view kIndexFile = "index.json";

// Accepts just 64 lowercase hex digits. Refusing capitals gives a digest a single spelling and so
// a single file name, and no separator or dot can get into the path.
bool is_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(const vault::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Makes the parent folders first, so the first episode of an exam or the first meta of a user
// needs no setup beforehand.
bool write_file(KeyView key, const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  return vault::write_sealed(key, path, bytes).has_value();
}

// A file that cannot be opened and one that is not valid JSON both give none, so callers treat a
// damaged index like an absent one.
std::optional<json::value> read_json_file(KeyView key, const fs::path& path) {
  auto bytes = read_content_file(key, path);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse_json(text_of(*bytes));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The parser may hold a non-negative number as signed or unsigned, so both are accepted. Negative
// numbers, fractions and other types give none.
std::optional<std::uint64_t> unsigned_integer(const json::value& v) {
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  return std::nullopt;
}

using MetaList = std::vector<std::pair<std::string, std::optional<AudioMeta>>>;

// (handout id, meta or none) for every "<id>.meta.json" of a folder; none when it cannot be listed.
std::optional<MetaList> list_audio_metas(
    const fs::path& root, KeyView key, std::string_view exam_code, std::string_view folder) {
  auto dir = narration_folder(root, exam_code, folder);
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return std::nullopt;
  MetaList out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The name must be longer than the suffix, so the id is not empty. "h1.meta.json" gives "h1",
    // while "index.json" in the same folder lacks the suffix and is passed over.
    if (name.size() <= kMetaSuffix.size() || !name.ends_with(kMetaSuffix)) continue;
    std::string handout = name.substr(0, name.size() - kMetaSuffix.size());
    auto meta = read_audio_meta(root, key, exam_code, folder, handout);
    // A meta that cannot be read stays in the list as none. write_audio_index needs to see it,
    // because it must not remove episodes while such a meta might name one.
    out.emplace_back(std::move(handout), std::move(meta));
  }
  return out;
}

}  // namespace

std::string audio_meta_json(const AudioMeta& meta) {
  json::object o;
  o["sha256"] = meta.sha256;
  o["durationMs"] = meta.duration_ms;
  o["cues"] = meta.cues;
  o["sourceDocHash"] = meta.source_doc_hash;
  return json::write_json(o);
}

// Accepts an object with named fields or an array with the same values by position: digest,
// duration, cues and an optional document hash. audio_meta_json writes the object form. Repeated
// keys are refused, so no field can have two values.
std::optional<AudioMeta> parse_audio_meta(std::string_view text) {
  auto parsed = json::parse_json(text, {.reject_duplicate_keys = true});
  if (!parsed) return std::nullopt;
  const json::value* sha = nullptr;
  const json::value* duration = nullptr;
  const json::value* cues = nullptr;
  const json::value* doc = nullptr;
  if (parsed->is_object()) {
    const json::object& o = parsed->get_object();
    sha = o.if_contains("sha256");
    duration = o.if_contains("durationMs");
    cues = o.if_contains("cues");
    doc = o.if_contains("sourceDocHash");
  } else if (parsed->is_array()) {
    const json::array& a = parsed->get_array();
    // An array of three has no document hash, so doc stays null and the field ends up empty.
    if (a.size() < 3 || a.size() > 4) return std::nullopt;
    sha = &a[0];
    duration = &a[1];
    cues = &a[2];
    if (a.size() == 4) doc = &a[3];
  } else {
    return std::nullopt;
  }
  // The digest just has to be a string here. A malformed one is refused later by episode_path, so
  // lookup_cached_episode then drops the meta as having no episode.
  if (sha == nullptr || !sha->is_string() || duration == nullptr || cues == nullptr) return std::nullopt;
  auto ms = unsigned_integer(*duration);
  // The document hash may be missing, but if it is there it must be text; another type rejects the
  // whole meta.
  if (!ms || (doc != nullptr && !doc->is_string())) return std::nullopt;
  return AudioMeta{std::string(sha->get_string()), *ms, *cues, doc ? std::string(doc->get_string()) : std::string()};
}

// Writes two lowercase digits for a byte, high half first: 0xAF gives 10 and 15, so "af", and 0x05
// keeps its leading zero as "05".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<fs::path> narration_dir(const fs::path& root, std::string_view exam_code) {
  auto dir = handouts_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / kAudioFolder;
}

// Takes no user id, because one episode file serves all users of the exam who have the same
// digest.
std::optional<fs::path> episode_path(const fs::path& root, std::string_view exam_code, std::string_view sha256) {
  if (!is_digest(sha256)) return std::nullopt;
  auto dir = narration_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / (std::string(sha256) + std::string(kEpisodeSuffix));
}

// The user id becomes a folder name, so it must be one plain segment; an id with a slash or a
// leading dot gives none.
std::optional<fs::path> narration_folder(const fs::path& root, std::string_view exam_code, std::string_view user_id) {
  if (!is_safe_path_segment(user_id)) return std::nullopt;
  auto dir = narration_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / user_id;
}

std::optional<fs::path> audio_meta_path(const fs::path& root, std::string_view exam_code, std::string_view user_id,
                                        std::string_view handout_id) {
  // The id is expected without a ".json" ending: "h1" leads to "h1.meta.json", while "h1.json" is
  // refused.
  if (!is_safe_path_segment(handout_id) || handout_id.ends_with(".json")) return std::nullopt;
  auto dir = narration_folder(root, exam_code, user_id);
  if (!dir) return std::nullopt;
  return *dir / (std::string(handout_id) + std::string(kMetaSuffix));
}

bool episode_exists(const fs::path& root, std::string_view exam_code, std::string_view sha256) {
  auto path = episode_path(root, exam_code, sha256);
  std::error_code ec;
  // The path is tested before it is dereferenced. The error code form makes a file system error
  // count as false instead of throwing.
  return path && fs::is_regular_file(*path, ec);
}

std::optional<std::vector<std::uint8_t>> read_episode(const fs::path& root, KeyView key, std::string_view exam_code,
                                                      std::string_view sha256) {
  auto path = episode_path(root, exam_code, sha256);
  if (!path) return std::nullopt;
  auto bytes = read_content_file(key, *path);
  if (!bytes) return std::nullopt;
  // Copies the opened bytes into an ordinary vector, because the buffer they were opened into ends
  // with this call.
  return std::vector<std::uint8_t>(bytes->data(), bytes->data() + bytes->size());
}

bool write_episode(const fs::path& root, KeyView key, std::string_view exam_code, std::string_view sha256,
                   std::span<const std::uint8_t> bytes) {
  auto path = episode_path(root, exam_code, sha256);
  // False covers both a digest or exam code that gives no path and a write that failed.
  return path && write_file(key, *path, bytes);
}

std::optional<AudioMeta> read_audio_meta(const fs::path& root, KeyView key, std::string_view exam_code,
                                         std::string_view user_id, std::string_view handout_id) {
  auto path = audio_meta_path(root, exam_code, user_id, handout_id);
  if (!path) return std::nullopt;
  auto bytes = read_content_file(key, *path);
  if (!bytes) return std::nullopt;
  return parse_audio_meta(text_of(*bytes));
}

bool write_audio_meta(const fs::path& root, KeyView key, std::string_view exam_code, std::string_view user_id,
                      std::string_view handout_id, const AudioMeta& meta) {
  auto path = audio_meta_path(root, exam_code, user_id, handout_id);
  if (!path) return false;
  const std::string text = audio_meta_json(meta);
  return write_file(key, *path, bytes_of(text));
}

std::optional<json::value> read_narration_index(const fs::path& root, KeyView key, std::string_view exam_code,
                                                std::string_view user_id) {
  auto dir = narration_folder(root, exam_code, user_id);
  if (!dir) return std::nullopt;
  return read_json_file(key, *dir / kIndexFile);
}

// Returns two independent facts: the meta that can be served from disk and the digest the index
// lists. load_handout_audio compares them to choose between the cached copy and a fetch.
CachedEpisode lookup_cached_episode(const fs::path& root, KeyView key, std::string_view exam_code,
                                    std::string_view user_id, std::string_view handout_id) {
  CachedEpisode found;
  found.meta = read_audio_meta(root, key, exam_code, user_id, handout_id);
  // A meta without its episode file is useless, so it is dropped and the caller fetches the audio
  // again.
  if (found.meta && !episode_exists(root, exam_code, found.meta->sha256)) found.meta.reset();
  auto index = read_narration_index(root, key, exam_code, user_id);
  if (index && index->is_array()) {
    for (const json::value& item : index->get_array()) {
      auto id = base::json_text(base::json_member(item, "handoutId"));
      if (!item.is_object() || !id || *id != handout_id) continue;
      // The first entry with this handout id decides, and the search ends there even if it has no
      // digest. index_digest then stays unset, which the caller takes as no objection to the
      // cached copy.
      if (auto sha = base::json_text(base::json_member(item, "sha256"))) found.index_digest = std::string(*sha);
      break;
    }
  }
  return found;
}

// Works in a fixed order: write the index, remove this user's outdated metas, then remove episodes
// that no meta names. Episodes come last because removing the metas is what frees them.
void write_audio_index(const fs::path& root, KeyView key, std::string_view exam_code, std::string_view user_id,
                       const std::vector<account::AudioIndexItem>& items) {
  std::map<std::string, std::string, std::less<>> digests;
  json::array list;
  for (const account::AudioIndexItem& item : items) {
    digests[item.handout_id] = item.sha256;
    json::object o;
    o["handoutId"] = item.handout_id;
    o["sha256"] = item.sha256;
    o["durationMs"] = item.duration_ms;
    o["stale"] = item.stale;
    list.push_back(std::move(o));
  }
  auto folder = narration_folder(root, exam_code, user_id);
  if (!folder) return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return;
  const std::string text = json::write_json(list);
  // If the new index cannot be stored, nothing is removed, and the files on disk stay as they
  // were.
  if (!vault::write_sealed(key, *folder / kIndexFile, bytes_of(text))) return;

  // The user's descriptions that the new index makes obsolete.
  for (auto& [handout, meta] : list_audio_metas(root, key, exam_code, user_id).value_or(MetaList{})) {
    auto listed = digests.find(handout);
    // A meta survives only when it is readable and the index lists the same digest. If the index
    // has digest A for "h1" and the meta has B, the meta goes; so does one whose handout is no
    // longer listed.
    if (meta && listed != digests.end() && listed->second == meta->sha256) continue;
    if (auto path = audio_meta_path(root, exam_code, user_id, handout)) fs::remove(*path, ec);
  }

  // Episode files that no readable description of any user names.
  auto audio = narration_dir(root, exam_code);
  if (!audio) return;
  fs::directory_iterator it(*audio, ec);
  if (ec) return;
  // Gathers references from the folders of all users, because an episode this user has dropped may
  // still be named by another. Files are collected and not removed at once, since a folder that
  // names them can come later in the listing.
  std::set<std::string, std::less<>> referenced;
  std::vector<std::pair<std::string, fs::path>> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    // A separate error code, so the type test cannot overwrite the result of the directory
    // iterator.
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      for (auto& [handout, meta] : list_audio_metas(root, key, exam_code, name).value_or(MetaList{})) {
        if (!meta) return;  // an unreadable description might still name an episode: remove none
        referenced.insert(meta->sha256);
      }
    } else {
      files.emplace_back(std::move(name), it->path());
    }
  }
  for (const auto& [name, path] : files) {
    // The suffix test comes first, so the subtraction below cannot wrap on a short name. Files
    // without the suffix count as unreferenced and are removed as well.
    const bool episode = name.ends_with(kEpisodeSuffix) &&
                         referenced.contains(std::string_view(name).substr(0, name.size() - kEpisodeSuffix.size()));
    if (!episode) fs::remove(path, ec);
  }
}

// Merges the user's stored indexes of the installed exams into one object keyed by handout id. If
// two exams list the same id, the one later in exam code order replaces the other.
json::object narration_listing(const fs::path& root, KeyView key, std::string_view user_id,
                               const std::map<std::string, std::int64_t>& installed) {
  json::object audio;
  for (const auto& [exam_code, version] : installed) {
    auto index = read_narration_index(root, key, exam_code, user_id);
    // An exam without a readable index adds nothing and does not stop the others.
    if (!index || !index->is_array()) continue;
    for (const json::value& item : index->get_array()) {
      auto id = base::json_text(base::json_member(item, "handoutId"));
      auto duration = base::json_integer(base::json_member(item, "durationMs"));
      // An entry needs both an id and an integer duration to be listed; one bad entry is skipped
      // without losing the rest.
      if (!item.is_object() || !id || !duration) continue;
      const json::value* stale = base::json_member(item, "stale");
      json::object entry;
      entry["durationMs"] = *duration;
      // A missing or non-boolean value counts as not stale.
      entry["stale"] = stale != nullptr && stale->is_bool() && stale->get_bool();
      audio[*id] = std::move(entry);
    }
  }
  return audio;
}

}  // namespace vexa::content
