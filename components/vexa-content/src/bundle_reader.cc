/*
 * Turns the bytes of a bundle archive into contents ready for import. The exam code is checked
 * first, then the members are read, then the code and version inside the data are compared with
 * the requested ones, and after that the image map is built.
 */
#include "vexa/content/bundle_reader.h"

#include "vexa/content/member_name.h"

#include <string>

namespace vexa::content {
namespace {

std::string bundle_label(std::string_view code, std::int64_t version) {
  std::string label(code);
  label += " v";
  label += std::to_string(version);
  return label;
}

}  // namespace

BundleResult<void> check_bundle_names(const json::value& data, std::string_view code, std::int64_t version) {
  const std::string_view found_code = json_text(data, "exam_code").value_or("");
  // An absent field becomes "" or -1 and so fails the comparison; data with neither field is
  // reported as found " v-1".
  const std::int64_t found_version = json_integer(data, "version").value_or(-1);
  if (found_code != code || found_version != version) {
    return std::unexpected(BundleError::wrong_bundle(bundle_label(code, version), bundle_label(found_code, found_version)));
  }
  return {};
}

void build_image_map(const std::vector<KeptMember>& kept, BundleContents& contents) {
  for (const KeptMember& member : kept) {
    if (!member.is_image) continue;
    // A later member with the same rel replaces the earlier file.
    contents.image_map.insert_or_assign(member.rel, member.file);
    ++contents.images;
  }
}

BundleResult<ReadBundle> read_bundle(std::span<const std::uint8_t> archive, std::string_view code,
                                     std::int64_t version, ArchiveLimits limits) {
  // The code must come back from safe_file_name unchanged; no result or an altered name is refused
  // before the archive is read.
  if (safe_file_name(code) != std::optional<std::string_view>(code)) {
    return std::unexpected(BundleError::invalid("exam code"));
  }
  auto members = read_archive_members(archive, limits);
  if (!members) return std::unexpected(std::move(members.error()));
  if (!members->data) return std::unexpected(BundleError::missing_data());

  if (auto named = check_bundle_names(*members->data, code, version); !named) {
    return std::unexpected(std::move(named.error()));
  }

  ReadBundle bundle;
  bundle.contents.data = std::move(*members->data);
  bundle.kept = std::move(members->kept);
  build_image_map(bundle.kept, bundle.contents);
  return bundle;
}

}  // namespace vexa::content
