// The narration cache inside the content store: episode files named by their digest, shared by
// every user and handout of an exam, and per user the narration index of the exam and one
// `AudioMeta` per handout that ties the handout to the episode it currently uses.
//
//   <exam>/handouts/audio/<sha256>.opus                   sealed episode (the Opus bytes as downloaded)
//   <exam>/handouts/audio/<user>/index.json               sealed narration index of the exam
//   <exam>/handouts/audio/<user>/<handout>.meta.json      sealed `AudioMeta`
//
// Every file is sealed with the content key; a file that does not open with it counts as absent.
// Writes replace a file in one move (".vtmp" then rename); an episode is written before the meta
// that names it, so a reader that finds a meta finds its episode (unless the index refresh pruned
// it, which `lookup_cached_episode` notices). Nothing here reports an error text: failures are
// none or false and the caller decides.
//
// Blocking file work; any thread; no locks (episode loading holds the handout's named lock).
#pragma once

#include "vexa/account/narration.h"
#include "vexa/base/json.h"
#include "vexa/content/stored_handout.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::content {

struct AudioMeta {
  std::string sha256;
  std::uint64_t duration_ms = 0;
  json::value cues;  // the cue sheet exactly as the backend sent it
  std::string source_doc_hash;
  bool operator==(const AudioMeta&) const = default;
};

// Compact JSON {"sha256", "durationMs", "cues", "sourceDocHash"} in that order.
std::string audio_meta_json(const AudioMeta& meta);
// An object with the keys in any order ("sourceDocHash" may be missing), or an array of the values
// in key order; a repeated key, a wrong type or trailing text is none.
std::optional<AudioMeta> parse_audio_meta(std::string_view text);

// Two lower-case hex digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Path builders; none when a check fails.
std::optional<std::filesystem::path> narration_dir(const std::filesystem::path& root, std::string_view exam_code);
std::optional<std::filesystem::path> episode_path(const std::filesystem::path& root, std::string_view exam_code,
                                                  std::string_view sha256);
std::optional<std::filesystem::path> narration_folder(const std::filesystem::path& root, std::string_view exam_code,
                                                      std::string_view user_id);
std::optional<std::filesystem::path> audio_meta_path(const std::filesystem::path& root, std::string_view exam_code,
                                                     std::string_view user_id, std::string_view handout_id);

bool episode_exists(const std::filesystem::path& root, std::string_view exam_code, std::string_view sha256);
std::optional<std::vector<std::uint8_t>> read_episode(const std::filesystem::path& root, KeyView key,
                                                      std::string_view exam_code, std::string_view sha256);
bool write_episode(const std::filesystem::path& root, KeyView key, std::string_view exam_code, std::string_view sha256,
                   std::span<const std::uint8_t> bytes);
std::optional<AudioMeta> read_audio_meta(const std::filesystem::path& root, KeyView key, std::string_view exam_code,
                                         std::string_view user_id, std::string_view handout_id);
bool write_audio_meta(const std::filesystem::path& root, KeyView key, std::string_view exam_code,
                      std::string_view user_id, std::string_view handout_id, const AudioMeta& meta);
std::optional<json::value> read_narration_index(const std::filesystem::path& root, KeyView key,
                                                std::string_view exam_code, std::string_view user_id);

struct CachedEpisode {
  std::optional<AudioMeta> meta;             // only when its episode file exists
  std::optional<std::string> index_digest;   // what the user's index lists for the handout
};
CachedEpisode lookup_cached_episode(const std::filesystem::path& root, KeyView key, std::string_view exam_code,
                                    std::string_view user_id, std::string_view handout_id);

// Writes the user's "index.json" of the exam (compact, the backend's order) and prunes: the user's
// metas that the new index does not name with the same digest, then the exam's episode files that
// no readable meta of any user names (none at all when some user's meta is unreadable).
void write_audio_index(const std::filesystem::path& root, KeyView key, std::string_view exam_code,
                       std::string_view user_id, const std::vector<account::AudioIndexItem>& items);

// The handouts that have narration for the user, from the index files of the installed exams
// (ascending exam code, then index order; a later entry of a handout replaces its values and
// keeps its place): handout id -> {"durationMs", "stale"}.
json::object narration_listing(const std::filesystem::path& root, KeyView key, std::string_view user_id,
                               const std::map<std::string, std::int64_t>& installed);

}  // namespace vexa::content
